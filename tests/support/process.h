// Running real programs from tests: a free loopback port, temporary folders, and
// RunProcess, which starts a binary (no shell) with arguments, environment and
// standard input, and captures its output and exit status.
// All functions are safe to call from several threads.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace orvo::testsupport {

// A TCP port on 127.0.0.1 that was free a moment ago (bound to port 0 and released).
int FreeLoopbackPort();

// Waits until something accepts connections on the loopback port (at most
// about ten seconds); false when nothing ever does.
bool WaitForLoopbackPort(int port);

// A daemon run in the foreground for one test (tinyproxy, danted), started
// with the test's environment and stopped by its own pid when the object goes.
class Daemon {
 public:
  explicit Daemon(std::vector<std::string> argv);
  ~Daemon();
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

// A fresh folder under $TMPDIR (or /tmp) whose name begins with `prefix`.
std::string MakeTempDir(const std::string& prefix);
// Removes a folder and everything below it; missing paths are fine.
void RemoveTree(const std::string& path);

// Adds this process's sanitizer runtime settings (ASAN_OPTIONS, UBSAN_OPTIONS,
// LSAN_OPTIONS, TSAN_OPTIONS) to `env` where `env` has none of its own, so a child of a
// sanitizer build writes its reports where the test run collects them even when it is
// started with an environment of its own.
void AddSanitizerOptions(std::map<std::string, std::string>& env);

struct ProcessResult {
  std::string out;         // everything written to standard output
  std::string err;         // everything written to standard error
  int status = -1;         // exit status; 128 + signal number when killed by a signal
  bool timed_out = false;  // killed because the time limit passed
  std::string spawn_error; // set when the program could not be started
};

struct ProcessOptions {
  std::map<std::string, std::string> env;  // added to (or replacing in) the environment
  bool inherit_env = true;                 // false: the program sees only `env` (and the
                                           // sanitizer settings, see AddSanitizerOptions)
  std::vector<std::string> unset_env;      // names removed from the inherited environment
  std::string stdin_text;                  // written to standard input, then closed
  std::chrono::milliseconds timeout{60000};
  std::string cwd;                         // working folder; empty keeps the current one
  // Standard error is a pseudo-terminal (200 columns) instead of a pipe; what
  // the program draws on it is collected into `err`.
  bool stderr_tty = false;
  // Called with the child's process id once it runs (for example to signal
  // it from another thread); the output is collected meanwhile.
  std::function<void(pid_t)> on_start;
  // Standard output is this file (opened for writing, e.g. "/dev/full")
  // instead of a pipe; `out` stays empty.
  std::string stdout_path;
  // Standard output is a pipe whose reader goes away once it has read this
  // many bytes (as `| head -c N` does); 0: the reader is gone before the
  // program starts. Negative: everything is read.
  int64_t stdout_keep = -1;
  // The program starts with SIGPIPE ignored, as a parent that ignores it
  // leaves it; otherwise with its default.
  bool sigpipe_ignored = false;
};

// Runs argv[0] (a path, or a name looked up in PATH) and waits for it.
ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& opts = {});
// Shorthand for the common case.
ProcessResult RunProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                         const std::string& stdin_text = "",
                         std::chrono::milliseconds timeout = std::chrono::milliseconds(60000));

// Builds the environment block: the current one (unless !inherit) with `env` applied.
std::vector<std::string> BuildEnvironment(const ProcessOptions& opts);

}  // namespace orvo::testsupport
