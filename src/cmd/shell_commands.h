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

// A file command of the shell: runs a fresh one-shot command, completes its
// path arguments through the embedded PathCompletion.
class FileShell : public Shell {
 public:
  explicit FileShell(const CommandRow& row);
  std::vector<std::string> Complete(const std::string& line) override;
  std::string Name() const override { return name_; }
  Error Run(const std::vector<std::string>& args) override;

  PathCompletion completion;

 protected:
  std::string name_;
  CommandMaker make_;
  CompletionRow settings_;
};

class CatShell : public FileShell {
 public:
  CatShell();
  // With no argument: the current remote folder.
  Error Run(const std::vector<std::string>& args) override;
};
class DfShell : public FileShell {
 public:
  DfShell();
};
class HexShell : public FileShell {
 public:
  HexShell();
};
class LsShell : public FileShell {
 public:
  LsShell();
};
// Runs ll; completes like ls.
class LlShell : public FileShell {
 public:
  LlShell();
};
class MkdirShell : public FileShell {
 public:
  MkdirShell();
};
class RmShell : public FileShell {
 public:
  RmShell();
};
class Sha1Shell : public FileShell {
 public:
  Sha1Shell();
};
class TouchShell : public FileShell {
 public:
  TouchShell();
};
class TreeShell : public FileShell {
 public:
  TreeShell();
};
class XxdShell : public FileShell {
 public:
  XxdShell();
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

// A command with two path positions (cp, mv), both completed alike.
class TwoPathShell : public ShellCompletes {
 public:
  explicit TwoPathShell(const CommandRow& row);
  std::vector<std::string> Complete(const std::string& line) override;
  std::string Name() const override { return name_; }
  Error Run(const std::vector<std::string>& args) override;
  std::vector<CompleterFn> Completes() override;

  PathCompletion completion;

 private:
  std::string name_;
  CommandMaker make_;
  CompletionRow settings_;
};

class CpShell : public TwoPathShell {
 public:
  CpShell();
};
class MvShell : public TwoPathShell {
 public:
  MvShell();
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

class DriveShell : public GroupChildShell {
 public:
  DriveShell();
};
class DriveaddShell : public GroupChildShell {
 public:
  DriveaddShell();
};
class DrivedelShell : public GroupChildShell {
 public:
  DrivedelShell();
};
class DrivesShell : public GroupChildShell {
 public:
  DrivesShell();
};
class DriveupdateShell : public GroupChildShell {
 public:
  DriveupdateShell();
};
class UserShell : public GroupChildShell {
 public:
  UserShell();
};
class UseraddShell : public GroupChildShell {
 public:
  UseraddShell();
};
class UserdelShell : public GroupChildShell {
 public:
  UserdelShell();
};
class UsersShell : public GroupChildShell {
 public:
  UsersShell();
};
class UserSearchShell : public GroupChildShell {
 public:
  UserSearchShell();
};

// A group: its children by short name in shellm (built by Children()).
// Alone it does nothing; after an unknown child's line it prints the
// heading "Command list:" and the children's names.
class GroupShell : public ShellChildren {
 public:
  explicit GroupShell(const CommandRow& row) : row_(row) {}
  std::vector<std::string> Complete(const std::string&) override { return {}; }
  std::string Name() const override { return row_.Name(); }
  std::string ShortName() const override { return row_.Name(); }
  std::vector<ShellShortName*> Children() override;
  Error Run(const std::vector<std::string>& args) override;

  std::map<std::string, ShellShortName*> shellm;

 protected:
  // The heading printed after an unknown child's line.
  virtual std::string listHeading() const { return "Command list:"; }
  // What the group does without a word.
  virtual void runEmpty() {}
  // Prints each child's name and a tab, then a newline.
  void printNames();

 private:
  const CommandRow& row_;
  // The children of the group's rows, built once, in table order.
  std::vector<std::unique_ptr<ShellShortName>> children_;
};

// "d": the drive group.
class DriveopsShell : public GroupShell {
 public:
  DriveopsShell();
};

// "user": the user group; alone it prints its command list.
class UseropsShell : public GroupShell {
 public:
  UseropsShell();

 protected:
  std::string listHeading() const override { return "user command list:"; }
  void runEmpty() override;
};

}  // namespace orvo::cmd
