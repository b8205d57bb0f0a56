// The interactive shell: `orvocli` without a subcommand. A prompt built from
// the front end's session state, a line editor with a persistent history and
// tab completion, and one shell command per line chosen by the line's first
// word.
//
// The shell command objects and the three registries are process-wide, built
// on first use and never changed; everything runs on the main thread, one
// line at a time.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cmd/lineedit.h"
#include "tools/error.h"

namespace orvo::cmd {

// A command of the shell.
class Shell {
 public:
  virtual ~Shell() = default;
  // Candidate words for the edited line (which begins with this command).
  virtual std::vector<std::string> Complete(const std::string& line) = 0;
  virtual std::string Name() const = 0;
  // Runs with the words after the command's name.
  virtual Error Run(const std::vector<std::string>& args) = 0;
};

// A child of a group, found by its short name.
class ShellShortName : public Shell {
 public:
  virtual std::string ShortName() const = 0;
};

// A group command ("d", "user") dispatching its second word to a child.
class ShellChildren : public ShellShortName {
 public:
  // Builds the children (and the group's map by short name) and returns them in their fixed order.
  virtual std::vector<ShellShortName*> Children() = 0;
};

// A command with one completer per argument position (cp, mv).
class ShellCompletes : public Shell {
 public:
  using CompleterFn = std::function<std::vector<std::string>(const std::string& line)>;
  virtual std::vector<CompleterFn> Completes() = 0;
};

// Command name -> shell command (not owned).
using ShellMap = std::map<std::string, Shell*>;

// The registries, in registration order.
const std::vector<Shell*>& rootShell();
const std::vector<ShellCompletes*>& rootShellCompletes();
const std::vector<ShellChildren*>& rootShellChildren();

// Fills the session state from the drive layer's and sets CurPath to the
// absolute working folder.
void Init();

// " ➜  @<local folder> <drive>:<remote folder> " (colour texts around the
// arrow and the folders; blank after start-up).
std::string cmdPrefixPrompt();

// The completer nodes and the dispatch map of the three registries.
struct ShellSetup {
  std::vector<std::shared_ptr<lineedit::Completer>> completers;
  ShellMap shellm;
};
ShellSetup initShell();
std::vector<std::shared_ptr<lineedit::Completer>> initShellCmdComplete(const std::vector<Shell*>& shells,
                                                                       ShellMap& shellm);
std::vector<std::shared_ptr<lineedit::Completer>> initShellChildrenCmdComplete(
    const std::vector<ShellCompletes*>& shells, ShellMap& shellm);
std::vector<std::shared_ptr<lineedit::Completer>> initShellChildrencmd(const std::vector<ShellChildren*>& groups,
                                                                       ShellMap& shellm);
std::vector<std::shared_ptr<lineedit::Completer>> initShellCmdShortName(const std::vector<ShellShortName*>& children);
// sh2's shells stored into sh1 by Name(); an absent side gives the other.
std::optional<ShellMap> mergeShellm(std::optional<ShellMap> sh1, std::optional<ShellMap> sh2);

// Runs one line: split into words as a shell does (cmd/shell_words.h; a
// line without quotes or backslashes has its blanks trimmed and runs of
// blanks made one), the first word looked up; an unknown word prints the
// "Unknown ... cmd." line and the command list, a quote left open a line
// saying so. A command's error is printed as one line.
void runShell(const ShellMap& shellm, const std::string& line);

// The shell; returns only when reading a line fails (the interrupt key, end
// of input, an editor failure).
Error Run();

}  // namespace orvo::cmd
