// The shell's line handling: runShell's split into words (a line without
// quotes or backslashes: blanks trimmed, runs of blanks made one, words
// split; any other as a shell splits words) in front of a recording
// command, and the completion walk (lineedit::CompleteLine) over a tree
// shaped like the shell's: fixed command words, a group with children, a
// command with one completer per argument position.
//
// Input: the line; the completion walk gets the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "cmd/lineedit.h"
#include "cmd/shell.h"
#include "cmd/shell_words.h"

namespace {

using orvo::Error;
using orvo::cmd::lineedit::Completer;

void check(bool ok) {
  if (!ok) std::abort();
}

// A shell command that keeps the words it was given.
class Recorder : public orvo::cmd::Shell {
 public:
  explicit Recorder(std::string name) : name_(std::move(name)) {}
  std::vector<std::string> Complete(const std::string&) override { return {}; }
  std::string Name() const override { return name_; }
  Error Run(const std::vector<std::string>& args) override {
    ++runs;
    last = args;
    return args.size() == 3 ? Error::New("three words") : Error();
  }
  int runs = 0;
  std::vector<std::string> last;

 private:
  std::string name_;
};

std::vector<std::string> fixedWords(const std::string&) { return {"docs", "docs/2024", "photo 1.jpg", "数据", "a"}; }

const Completer& tree() {
  static const std::shared_ptr<Completer> root = [] {
    auto pos1 = Completer::Dynamic(fixedWords, {Completer::Dynamic(fixedWords)});
    auto group = Completer::Word("d ", {Completer::Word("ls ", {Completer::Dynamic(fixedWords)}),
                                        Completer::Word("create ", {}), Completer::Word("lsx ", {})});
    return Completer::Word(" ", {group, Completer::Word("ls ", {Completer::Dynamic(fixedWords)}),
                                 Completer::Word("cp ", {pos1}), Completer::Word("cd ", {})});
  }();
  return *root;
}

// The text after the line's last blank.
std::string lastWord(const std::string& line) {
  size_t sp = line.rfind(' ');
  return sp == std::string::npos ? line : line.substr(sp + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string line(reinterpret_cast<const char*>(data), size);

  static Recorder ls("ls"), cp("cp"), cn("数据");
  static const orvo::cmd::ShellMap shellm{{"ls", &ls}, {"cp", &cp}, {"数据", &cn}};
  static std::ostringstream sink;
  std::streambuf* saved = std::cout.rdbuf(sink.rdbuf());
  int before = ls.runs + cp.runs + cn.runs;
  ls.last.clear(), cp.last.clear(), cn.last.clear();
  orvo::cmd::runShell(shellm, line);
  std::cout.rdbuf(saved);
  sink.str("");
  const bool quoting = orvo::cmd::HasQuoting(line);
  const orvo::cmd::ShellWords split = orvo::cmd::SplitShellWords(line);
  if (ls.runs + cp.runs + cn.runs != before) {
    for (const Recorder* r : {&ls, &cp, &cn}) {
      if (!quoting) {
        // Split at blanks: the words a command gets are never empty and hold no blank.
        for (const std::string& w : r->last) check(!w.empty() && w.find(' ') == std::string::npos);
      } else if (!r->last.empty()) {
        // Otherwise they are the shell's words after the command's name, and no quote was left open.
        check(split.openQuote == '\0');
        check(r->last == std::vector<std::string>(split.words.begin() + 1, split.words.end()));
      }
    }
  }

  // Every offered word may replace the line's last word: it begins with it
  // (with quoting, with the word the shell's split ends in).
  const std::string typed = !quoting ? lastWord(line) : split.endsInBlank ? "" : split.words.back();
  for (const std::string& w : orvo::cmd::lineedit::CompleteLine(tree(), line)) {
    check(w.starts_with(typed));
  }
  return 0;
}
