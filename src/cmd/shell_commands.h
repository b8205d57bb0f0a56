// The shell's command objects. Most run a fresh instance of the one-shot
// command of the same name (built from its row of the command table), so
// parser errors and help are printed as in one-shot mode and never end the
// shell; cd, pwd and exit are the shell's own. Each object takes its name,
// the command it builds and its completion from its row. Main thread only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cmd/command_table.h"
#include "cmd/shell.h"
#include "cmd/shell_path_completion.h"

namespace orvo::cmd {

using CommandMaker = std::function<std::unique_ptr<cli::Command>()>;

// Builds a fresh command with `make` and runs it on `args` through the parser.
void runFresh(const CommandMaker& make, const std::vector<std::string>& args);

// The fresh one-shot command of a row (the row named by its shellRuns, if any).
CommandMaker MakerOf(const CommandRow& row);

// A file command of the shell: runs a fresh one-shot command (for a line
// without arguments, with what its row's shellNoArgs says), completes its
// path arguments through the embedded PathCompletion.
class FileShell : public Shell {
 public:
  explicit FileShell(const CommandRow& row);
  std::vector<std::string> Complete(const std::string& line) override;
  std::string Name() const override { return name_; }
  Error Run(const std::vector<std::string>& args) override;

  PathCompletion completion;

 private:
  std::string name_;
  CommandMaker make_;
  CompletionRow settings_;
  ShellNoArgs noArgs_;
};

// cd: changes the current remote folder and drive, or the current local folder.
class CdShell : public Shell {
 public:
  std::vector<std::string> Complete(const std::string& line) override;
  std::string Name() const override { return "cd"; }
  Error Run(const std::vector<std::string>& args) override;

  PathCompletion completion;
};

// pwd: the current remote and local folders.
class PwdShell : public Shell {
 public:
  std::vector<std::string> Complete(const std::string&) override { return {}; }
  std::string Name() const override { return "pwd"; }
  Error Run(const std::vector<std::string>& args) override;
};

// exit: ends the process at once, status 0.
class ExitShell : public Shell {
 public:
  std::vector<std::string> Complete(const std::string&) override { return {}; }
  std::string Name() const override { return "exit"; }
  Error Run(const std::vector<std::string>& args) override;
};

// A command with two path positions (cp, mv, sync), both completed alike:
// a file command with one completer per position.
class TwoPathShell : public ShellCompletes {
 public:
  explicit TwoPathShell(const CommandRow& row) : file_(row) {}
  std::vector<std::string> Complete(const std::string& line) override { return file_.Complete(line); }
  std::string Name() const override { return file_.Name(); }
  Error Run(const std::vector<std::string>& args) override { return file_.Run(args); }
  std::vector<CompleterFn> Completes() override;

 private:
  FileShell file_;
};

// A child of a group: runs a fresh subcommand; completes nothing.
class GroupChildShell : public ShellShortName {
 public:
  explicit GroupChildShell(const CommandRow& row) : short_(row.Name()), make_(MakerOf(row)) {}
  std::vector<std::string> Complete(const std::string&) override { return {}; }
  std::string Name() const override { return short_; }
  std::string ShortName() const override { return short_; }
  Error Run(const std::vector<std::string>& args) override;

 private:
  std::string short_;
  CommandMaker make_;
};

// A group: its children by short name in shellm (built by Children()).
// After an unknown child's line it prints its row's listHeading and the
// children's names; alone it does what its row's alone says.
class GroupShell : public ShellChildren {
 public:
  explicit GroupShell(const CommandRow& row) : row_(row) {}
  std::vector<std::string> Complete(const std::string&) override { return {}; }
  std::string Name() const override { return row_.Name(); }
  std::string ShortName() const override { return row_.Name(); }
  std::vector<ShellShortName*> Children() override;
  Error Run(const std::vector<std::string>& args) override;

  std::map<std::string, ShellShortName*> shellm;

 private:
  const CommandRow& row_;
  // The children of the group's rows, built once, in table order.
  std::vector<std::unique_ptr<ShellShortName>> children_;
};

}  // namespace orvo::cmd
