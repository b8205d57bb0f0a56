// A real orvo-emulator process for a test: started on loopback with a fresh data
// folder, waited for until it serves, stopped with SIGTERM. Its settings (the
// variables of DIR/emulator.env) are read into a map for pointing a client at it.
// One object per emulator; not for use from several threads at once.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace orvo::testsupport {

// The path of the orvo-emulator binary: $ORVO_EMULATOR_BIN when set, else the one
// built beside the tests.
std::string EmulatorBinary();

// Reads a KEY=VALUE file as written by the emulator (single-quoted values allowed).
std::map<std::string, std::string> ReadEnvFile(const std::string& path);

class Emulator {
 public:
  Emulator() = default;
  ~Emulator();
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  // Starts on a fresh data folder with the given extra options (for example
  // {"--page-size", "5"}); `tls` adds a TLS listener. Returns false on failure
  // (see error()). Waits up to 15 s for the emulator to serve.
  bool Start(const std::vector<std::string>& extra_args = {}, bool tls = false);
  // Stops (SIGTERM) and starts again on the same data folder, ports and options.
  bool Restart();
  // Sends SIGTERM and waits; returns the exit status (128 + signal when killed), -1 when not running.
  int Stop();
  // Environment variables added for the next starts (Start and Restart); an empty
  // value removes the variable from what the emulator sees.
  void SetEnv(const std::map<std::string, std::string>& env) { extra_env_ = env; }

  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  const std::string& dir() const { return dir_; }
  const std::string& error() const { return error_; }
  // The variables of emulator.env (ORVO_ENDPOINT, ORVO_ACCESS_KEY_ID, ...).
  const std::map<std::string, std::string>& env() const { return env_; }
  std::string Var(const std::string& name) const;
  std::string endpoint() const { return Var("ORVO_ENDPOINT"); }  // "127.0.0.1:PORT"
  std::string base_url() const { return "http://" + endpoint(); }
  int port() const { return port_; }
  // What the emulator printed so far (standard output and error).
  std::string Output() const;

 private:
  bool Launch();
  std::vector<std::string> args_;
  std::string dir_, error_;
  std::map<std::string, std::string> env_, extra_env_;
  pid_t pid_ = -1;
  int port_ = 0, tls_port_ = -1;
  bool keep_ = false;
};

}  // namespace orvo::testsupport
