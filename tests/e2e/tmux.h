// A terminal for end-to-end tests: a private tmux server with one window
// running a program; keys are sent with send-keys and the screen is polled
// with capture-pane until the awaited text shows (every wait is bounded).
#pragma once

#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"

namespace orvo::e2e {

// text as one word for sh -c.
inline std::string ShellQuoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// One tmux server of its own (private socket) with one window running a program.
class Tmux {
 public:
  Tmux() : sock_("orvo_shell_" + std::to_string(getpid()) + "_" + std::to_string(counter_++)) {}
  ~Tmux() { tmux({"kill-server"}); }

  // Starts `argv` with exactly `env`, in `cwd`; when it ends the window
  // shows "[exit N]".
  bool Start(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
             const std::string& cwd) {
    // The interrupt key signals the whole foreground group: the wrapping
    // shell catches it (a caught signal is not inherited) and goes on waiting.
    std::string cmd = "trap : INT; env -i";
    for (const auto& [k, v] : env) cmd += " " + ShellQuoted(k + "=" + v);
    for (const auto& a : argv) cmd += " " + ShellQuoted(a);
    cmd += "; echo \"[exit $?]\"; sleep 600";
    auto r = tmux({"new-session", "-d", "-s", "t", "-x", "180", "-y", "50", "-c", cwd, "sh", "-c", cmd});
    return r.status == 0;
  }
  void Type(const std::string& text) { tmux({"send-keys", "-t", "t", "-l", text}); }
  void Key(const std::string& key) { tmux({"send-keys", "-t", "t", key}); }
  void Line(const std::string& text) {
    Type(text);
    Key("Enter");
  }
  // The whole scroll-back and screen, wrapped lines joined, trailing blanks dropped.
  std::string Screen() {
    return tmux({"capture-pane", "-p", "-J", "-t", "t", "-S", "-3000"}).out;
  }
  // Waits until `text` occurs `times` times on the screen (at most 20 s).
  bool WaitFor(const std::string& text, int times = 1) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      if (count(Screen(), text) >= times) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  static int count(const std::string& hay, const std::string& needle) {
    int n = 0;
    for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + needle.size())) ++n;
    return n;
  }

 private:
  testsupport::ProcessResult tmux(std::vector<std::string> args) {
    args.insert(args.begin(), {"tmux", "-L", sock_, "-f", "/dev/null"});
    return testsupport::RunProcess(args, {}, "", std::chrono::milliseconds(10000));
  }
  std::string sock_;
  static inline int counter_ = 0;
};

}  // namespace orvo::e2e
