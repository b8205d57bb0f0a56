// The interactive shell's line editor: a small layer over GNU readline with
// a prompt that can be replaced, a persistent history file and tab
// completion through a tree of fixed-word and callback nodes.
//
// Only one editor reads at a time (readline is process-wide state); all of
// it runs on the main thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tools/error.h"

namespace orvo::cmd::lineedit {

// A node of the completer tree. A fixed-word node offers its word (which
// carries its trailing blank, "ls "); a dynamic node asks its callback for
// words, given the line being edited, and offers each with one blank added.
// Where exactly one word of a level matches the line in full, completion goes
// on with that node's children for the next word.
struct Completer {
  using Callback = std::function<std::vector<std::string>(const std::string& line)>;

  std::string word;   // fixed-word nodes
  Callback dynamic;   // dynamic nodes (word unused)
  std::vector<std::shared_ptr<Completer>> children;

  static std::shared_ptr<Completer> Word(std::string w, std::vector<std::shared_ptr<Completer>> kids = {});
  static std::shared_ptr<Completer> Dynamic(Callback cb, std::vector<std::shared_ptr<Completer>> kids = {});
};

// The words the tree offers for `line` (the text before the cursor): whole
// words that may replace the line's last word, each beginning with it. The
// line's words are those of the shell (cmd/shell_words.h): quoted, a word
// may hold blanks; the words offered are plain text, not written for the
// shell. Callbacks are handed the line with its leading blanks dropped.
std::vector<std::string> CompleteLine(const Completer& root, const std::string& line);

// What the editor puts in place of `text`, the end of the line's last word
// it completes, for each word offered: the rest of the word written for the
// shell (blanks and quotes escaped, or inside the quote the word opened),
// after what was typed as it was typed (escape: EscapeForShell when null).
// Words that do not begin with the typed word are dropped.
// escape writes a text for the shell inside a quote (cmd/shell_words.h).
using Escaper = std::string (*)(std::string_view text, char quote);
std::vector<std::string> CompletionReplacements(const std::string& line, const std::string& text,
                                                const std::vector<std::string>& words, Escaper escape = nullptr);

struct Config {
  std::string historyFile;  // empty: no persistent history
  std::string prompt;
  std::shared_ptr<Completer> completer;  // root node; its own word is not matched
  int historyLimit = 500;
};

// The error texts a read ends with.
inline constexpr const char* kInterrupt = "Interrupt";
inline constexpr const char* kEndOfInput = "EOF";

// The entries of a history file as the editor keeps them: blank lines
// skipped, a line equal to the one before it kept once, the last `limit` kept.
std::vector<std::string> LoadHistory(const std::string& path, int limit);

class Editor {
 public:
  // Loads the history file (an unreadable or unwritable one leaves the editor
  // without persistent history, silently).
  static Result<std::unique_ptr<Editor>> New(const Config& cfg);
  ~Editor();
  Editor(const Editor&) = delete;
  Editor& operator=(const Editor&) = delete;

  // Reads one line. The interrupt key prints "^C" and fails with kInterrupt;
  // end of input on an empty line prints "^D" and fails with kEndOfInput.
  // Every non-blank line is added to the history (not when equal to the last
  // entry) and appended to the history file.
  Result<std::string> Readline();
  void SetPrompt(const std::string& prompt) { cfg_.prompt = prompt; }
  const std::vector<std::string>& History() const { return history_; }

 private:
  explicit Editor(Config cfg) : cfg_(std::move(cfg)) {}
  void remember(const std::string& line);
  void rewriteHistoryFile();

  Config cfg_;
  std::vector<std::string> history_;
  size_t fileEntries_ = 0;  // lines in the history file
  bool persist_ = false;
};

// Prints one line of text. While the tab key is being handled, the text goes
// on a line of its own below the edited line, which is then drawn again;
// otherwise it is written with a newline to standard output.
void PrintLine(const std::string& text);

}  // namespace orvo::cmd::lineedit
