/*
 * Starts and watches real programs for tests through POSIX calls. RunProcess sets up pipes, or a
 * pseudo-terminal or file in their place, spawns the child with the block from BuildEnvironment,
 * feeds its input and collects its output in one poll loop, and finally reaps it. Daemon instead
 * leaves its child running until the object is destroyed. A program that cannot be started is
 * reported through spawn_error or started(), not by an exception.
 */
#include "support/process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ftw.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace orvo::testsupport {

// Binding to port 0 makes the kernel choose a free port, which getsockname reads back. The socket
// is closed before the return, so nothing reserves the number; -1 means that a socket call failed.
int FreeLoopbackPort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t len = sizeof a;
  int port = -1;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  close(fd);
  return port;
}

// Makes up to 200 attempts with a 50 ms pause after each failure, 200 * 50 ms = 10 s of waiting.
// Each attempt takes a new socket, because the state of one whose connect failed is unspecified.
bool WaitForLoopbackPort(int port) {
  for (int i = 0; i < 200; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (fd >= 0) close(fd);
    if (ok) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

Daemon::Daemon(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  if (posix_spawnp(&pid_, args[0], nullptr, nullptr, args.data(), environ) != 0) pid_ = -1;
}

Daemon::~Daemon() {
  // The guard matters: kill with -1 would signal every process this user may signal. waitpid
  // blocks until the daemon has gone, so no zombie is left.
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

std::string MakeTempDir(const std::string& prefix) {
  const char* base = getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/" + prefix + "XXXXXX";
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed: " + std::string(strerror(errno)));
  return tmpl;
}

void RemoveTree(const std::string& path) {
  if (path.empty() || path == "/") return;
  // FTW_DEPTH visits a folder's contents before the folder, since remove fails on one that is not
  // empty, and FTW_PHYS keeps the walk from following symbolic links out of the tree. The callback
  // returns 0 whether or not remove worked, because any other value would stop the walk.
  nftw(
      path.c_str(),
      [](const char* p, const struct stat*, int, struct FTW*) { return remove(p) == 0 ? 0 : 0; }, 32,
      FTW_DEPTH | FTW_PHYS);
}

void AddSanitizerOptions(std::map<std::string, std::string>& env) {
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"}) {
    const char* v = getenv(name);
    if (v && *v) env.emplace(name, v);
  }
}

std::vector<std::string> BuildEnvironment(const ProcessOptions& opts) {
  std::map<std::string, std::string> vars;
  if (opts.inherit_env) {
    for (char** e = environ; e && *e; ++e) {
      std::string kv = *e;
      auto eq = kv.find('=');
      if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
  } else {
    AddSanitizerOptions(vars);
  }
  // The order decides who wins: with A=1 inherited, A in unset_env and A=2 in opts.env, the name
  // is first erased and then set, so the child gets A=2.
  for (const auto& n : opts.unset_env) vars.erase(n);
  for (const auto& [k, v] : opts.env) vars[k] = v;
  std::vector<std::string> out;
  for (const auto& [k, v] : vars) out.push_back(k + "=" + v);
  return out;
}

ProcessResult RunProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                         const std::string& stdin_text, std::chrono::milliseconds timeout) {
  ProcessOptions o;
  o.env = env;
  o.stdin_text = stdin_text;
  o.timeout = timeout;
  return RunProcess(argv, o);
}

ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& opts) {
  ProcessResult r;
  // A child that closes its input early must not end the test with SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  if (argv.empty()) {
    r.spawn_error = "no program given";
    return r;
  }
  int in[2], out[2], err[2];
  // Every end is close-on-exec, so the child keeps only the copies that dup2 makes on 0, 1 and 2.
  // A stray copy of in[1] in the child would keep its input from ever reaching end of file.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    r.spawn_error = strerror(errno);
    return r;
  }
  if (opts.stderr_tty) {
    // The read side becomes the terminal's master, the child's side its slave.
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
      r.spawn_error = std::string("pseudo-terminal: ") + strerror(errno);
      return r;
    }
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) {
      r.spawn_error = std::string("pseudo-terminal: ") + strerror(errno);
      return r;
    }
    winsize ws{};
    ws.ws_row = 50;
    ws.ws_col = 200;
    ioctl(master, TIOCSWINSZ, &ws);
    close(err[0]);
    close(err[1]);
    err[0] = master;
    err[1] = slave;
  }
  int outFile = -1;
  if (!opts.stdout_path.empty()) {
    outFile = open(opts.stdout_path.c_str(), O_WRONLY | O_CLOEXEC);
    if (outFile < 0) {
      r.spawn_error = opts.stdout_path + ": " + strerror(errno);
      return r;
    }
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, outFile >= 0 ? outFile : out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  if (!opts.cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, opts.cwd.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  // Blocked and ignored signals survive exec. Resetting them lets a SIGINT or SIGTERM sent by a
  // test act on the child even when this process blocks or ignores it.
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t dflt;
  sigemptyset(&dflt);
  if (!opts.sigpipe_ignored) sigaddset(&dflt, SIGPIPE);  // else this process's SIG_IGN is inherited
  sigaddset(&dflt, SIGINT);
  sigaddset(&dflt, SIGTERM);
  posix_spawnattr_setsigdefault(&attr, &dflt);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> envs = BuildEnvironment(opts);
  std::vector<char*> cargv, cenv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  for (const auto& e : envs) cenv.push_back(const_cast<char*>(e.c_str()));
  cenv.push_back(nullptr);
  bool out_open = outFile < 0;
  if (opts.stdout_keep == 0) {  // no reader from the start
    close(out[0]);
    out[0] = -1;
    out_open = false;
  }
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argv[0].c_str(), &fa, &attr, cargv.data(), cenv.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  // The parent must drop its copies of the child's ends: while a write end stayed open here, read
  // would never report end of file and the loop would run into the deadline.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (outFile >= 0) close(outFile);
  if (rc != 0) {
    r.spawn_error = strerror(rc);
    close(in[1]);
    if (out[0] >= 0) close(out[0]);
    close(err[0]);
    return r;
  }

  if (opts.on_start) opts.on_start(pid);
  // Non-blocking input avoids a deadlock: a child stuck on a full output pipe stops reading, and a
  // blocking write here would then keep the loop from emptying that pipe.
  fcntl(in[1], F_SETFL, O_NONBLOCK);
  size_t written = 0;
  if (opts.stdin_text.empty()) {
    close(in[1]);
    in[1] = -1;
  }
  auto deadline = std::chrono::steady_clock::now() + opts.timeout;
  bool err_open = true;
  char buf[65536];
  // The end of both streams, not the child's exit, ends the loop, so a descendant that still holds
  // one of them keeps it going until the deadline.
  while (out_open || err_open) {
    pollfd fds[3];
    int n = 0;
    int oi = -1, ei = -1, ii = -1;
    if (out_open) oi = n, fds[n++] = {out[0], POLLIN, 0};
    if (err_open) ei = n, fds[n++] = {err[0], POLLIN, 0};
    if (in[1] >= 0) ii = n, fds[n++] = {in[1], POLLOUT, 0};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      r.timed_out = true;
      kill(pid, SIGKILL);
      break;
    }
    int pr = poll(fds, static_cast<nfds_t>(n), static_cast<int>(std::min<int64_t>(left.count(), 1000)));
    if (pr < 0 && errno != EINTR) break;
    if (pr <= 0) continue;
    auto drain = [&](int idx, int fd, std::string& dst, bool& open) {
      if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
      ssize_t got = read(fd, buf, sizeof buf);
      if (got > 0) {
        dst.append(buf, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        // Zero is end of file. An error counts as the end too: on Linux the terminal's master
        // fails with EIO once every slave side is closed.
        open = false;
      }
    };
    drain(oi, out[0], r.out, out_open);
    if (out_open && opts.stdout_keep > 0 && static_cast<int64_t>(r.out.size()) >= opts.stdout_keep) {
      close(out[0]);  // the reader goes away
      out[0] = -1;
      out_open = false;
    }
    drain(ei, err[0], r.err, err_open);
    if (ii >= 0 && (fds[ii].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t w = write(in[1], opts.stdin_text.data() + written, opts.stdin_text.size() - written);
      if (w > 0) written += static_cast<size_t>(w);
      // A child that closed its input gives EPIPE here; the rest of the text is then counted as
      // written, so that the pipe is closed below.
      if (w < 0 && errno != EAGAIN && errno != EINTR) written = opts.stdin_text.size();
      if (written >= opts.stdin_text.size()) {
        close(in[1]);
        in[1] = -1;
      }
    }
  }
  if (in[1] >= 0) close(in[1]);
  if (out[0] >= 0) close(out[0]);
  close(err[0]);
  int st = 0;
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  // A child killed at the deadline ends up with 128 + 9 = 137, SIGKILL being signal 9.
  if (WIFEXITED(st)) r.status = WEXITSTATUS(st);
  else if (WIFSIGNALED(st)) r.status = 128 + WTERMSIG(st);
  return r;
}

}  // namespace orvo::testsupport
