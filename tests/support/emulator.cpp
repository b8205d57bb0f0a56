/*
 * Runs an emulator binary as a child process and turns the settings file it writes into a map.
 * Start chooses the folder, options and requested ports, Launch spawns the child and polls until
 * the settings file appears, and Stop ends and reaps it. Launch stores the ports it reads back,
 * which is how Restart asks for the same ones again. pid_ ties the methods together: it is
 * positive while a child is held and -1 otherwise.
 */
#include "support/emulator.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/process.h"

namespace orvo::testsupport {

std::string EmulatorBinary() {
  if (const char* e = getenv("ORVO_EMULATOR_BIN"); e && *e) return e;
#ifdef ORVO_EMULATOR_BINARY
  return ORVO_EMULATOR_BINARY;
#else
  return "orvo-emulator";
#endif
}

std::map<std::string, std::string> ReadEnvFile(const std::string& path) {
  std::map<std::string, std::string> out;
  std::ifstream f(path);
  std::string line;
  while (std::getline(f, line)) {
    // Only the first '=' splits the line, so A=b=c gives key A and value b=c.
    auto eq = line.find('=');
    if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
    std::string k = line.substr(0, eq), v = line.substr(eq + 1), val;
    if (!v.empty() && v[0] == '\'') {
      // 'a'\''b' -> a'b
      for (size_t i = 1; i < v.size(); ++i) {
        if (v.compare(i, 4, "'\\''") == 0) {
          val.push_back('\'');
          i += 3;
        } else if (v[i] != '\'') {
          val.push_back(v[i]);
        }
      }
    } else {
      val = v;
    }
    out[k] = val;
  }
  return out;
}

Emulator::~Emulator() {
  // The child has to be gone before its folder is removed, or it could still be writing there.
  Stop();
  const char* keep = getenv("ORVO_KEEP_TEST_DATA");
  if (!dir_.empty() && !(keep && *keep)) RemoveTree(dir_);
}

std::string Emulator::Var(const std::string& name) const {
  auto it = env_.find(name);
  return it == env_.end() ? "" : it->second;
}

std::string Emulator::Output() const {
  std::ifstream f(dir_ + "/emulator.out");
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

bool Emulator::Start(const std::vector<std::string>& extra_args, bool tls) {
  // This holds for the whole test process: writing to a socket the emulator has closed then fails
  // with an error instead of killing the test.
  signal(SIGPIPE, SIG_IGN);
  Stop();
  if (dir_.empty()) dir_ = MakeTempDir("orvo-emu-");
  args_ = extra_args;
  // Port 0 lets the system pick a free port; Launch replaces it with the real one. For TLS, -1
  // means no listener at all.
  port_ = 0;
  tls_port_ = tls ? 0 : -1;
  return Launch();
}

bool Emulator::Restart() {
  if (dir_.empty()) return Start();
  Stop();
  return Launch();
}

bool Emulator::Launch() {
  error_.clear();
  env_.clear();
  std::string data = dir_ + "/data";
  std::string env_file = data + "/emulator.env";
  // The file's appearance is the ready signal, so one left by an earlier run would end the wait
  // too soon.
  unlink(env_file.c_str());
  std::vector<std::string> argv = {EmulatorBinary(), "--data", data, "--listen",
                                   "127.0.0.1:" + std::to_string(port_)};
  if (tls_port_ >= 0) {
    argv.push_back("--tls-listen");
    argv.push_back("127.0.0.1:" + std::to_string(tls_port_));
  }
  argv.insert(argv.end(), args_.begin(), args_.end());

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  std::string log = dir_ + "/emulator.out";
  posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, dflt;
  sigemptyset(&none);
  sigemptyset(&dflt);
  // Ignored signals stay ignored across exec, so without this reset the child would inherit the
  // SIGPIPE setting made in Start.
  sigaddset(&dflt, SIGPIPE);
  sigaddset(&dflt, SIGTERM);
  sigaddset(&dflt, SIGINT);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &dflt);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::vector<char*> cargv;
  // These pointers lead into the strings of argv, which must stay unchanged until the spawn.
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  ProcessOptions env_opts;
  for (const auto& [k, v] : extra_env_) {
    if (v.empty()) {
      env_opts.unset_env.push_back(k);
    } else {
      env_opts.env[k] = v;
    }
  }
  std::vector<std::string> env_block = BuildEnvironment(env_opts);
  std::vector<char*> cenv;
  for (auto& e : env_block) cenv.push_back(e.data());
  cenv.push_back(nullptr);
  int rc = posix_spawn(&pid_, argv[0].c_str(), &fa, &attr, cargv.data(), cenv.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number itself, hence strerror(rc) and not errno.
  if (rc != 0) {
    pid_ = -1;
    error_ = "cannot start " + argv[0] + ": " + strerror(rc);
    return false;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (std::chrono::steady_clock::now() < deadline) {
    int st = 0;
    if (waitpid(pid_, &st, WNOHANG) == pid_) {
      // The child is already reaped here, so its pid must be forgotten before Stop could signal an
      // unrelated process.
      pid_ = -1;
      error_ = "the emulator ended early: " + Output();
      return false;
    }
    if (access(env_file.c_str(), R_OK) == 0) {
      env_ = ReadEnvFile(env_file);
      std::string ep = Var("ORVO_ENDPOINT");
      auto colon = ep.rfind(':');
      if (colon != std::string::npos) port_ = std::stoi(ep.substr(colon + 1));
      std::string auth = Var("ORVO_AUTH_HOST");
      colon = auth.rfind(':');
      if (colon != std::string::npos) tls_port_ = std::stoi(auth.substr(colon + 1));
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  error_ = "the emulator did not get ready in 15 s: " + Output();
  Stop();
  return false;
}

int Emulator::Stop() {
  if (pid_ <= 0) return -1;
  kill(pid_, SIGTERM);
  int st = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // A result of 0 means the child is still running; after 20 s it is killed and reaped with a
  // blocking wait.
  while (waitpid(pid_, &st, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &st, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  pid_ = -1;
  if (WIFEXITED(st)) return WEXITSTATUS(st);
  // A child that had to be killed with SIGKILL (9) gives 137.
  if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
  return -1;
}

}  // namespace orvo::testsupport
