// The shell's command objects. Most run a fresh instance of the one-shot
// command of the same name (built by the constructors of linux_cmd.h,
// drive_cmd.h and user_cmd.h around the run table), so parser errors and
// help are printed as in one-shot mode and never end the shell; cd, pwd and
// exit are the shell's own. Main thread only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cmd/shell.h"
#include "cmd/shell_path_completion.h"

namespace orvo::cmd {

using CommandMaker = std::function<std::unique_ptr<cli::Command>()>;

// Builds a fresh command with `make` and runs it on `args` through the parser.
void runFresh(const CommandMaker& make, const std::vector<std::string>& args);

// How a file command completes its path arguments.
struct CompletionSettings {
  bool enabled = false;
  std::string fileType;  // "file", "folder", anything else: any type
  int count = 2;
  int where = kLocalAndRemote;
};

// A file command of the shell: runs a fresh one-shot command, completes its
// path arguments through the embedded PathCompletion.
class FileShell : public Shell {
 public:
  FileShell(std::string name, CommandMaker make, CompletionSettings completion);
  std::vector<std::string> Complete(const std::string& line) override;
  std::string Name() const override { return name_; }
  Error Run(const std::vector<std::string>& args) override;

  PathCompletion completion;

 protected:
  std::string name_;
  CommandMaker make_;
  CompletionSettings settings_;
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
  std::vector<std::string> Complete(const std::string& line) override;

  LsShell ls;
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
  TwoPathShell(std::string name, CommandMaker make, CompletionSettings completion);
  std::vector<std::string> Complete(const std::string& line) override;
  std::string Name() const override { return name_; }
  Error Run(const std::vector<std::string>& args) override;
  std::vector<CompleterFn> Completes() override;

  PathCompletion completion;

 private:
  std::string name_;
  CommandMaker make_;
  CompletionSettings settings_;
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
  GroupChildShell(std::string shortName, CommandMaker make) : short_(std::move(shortName)), make_(std::move(make)) {}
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
class GroupShell : public ShellChildren {
 public:
  std::vector<std::string> Complete(const std::string&) override { return {}; }
  std::vector<ShellShortName*> Children() override;
  Error Run(const std::vector<std::string>& args) override;

  std::map<std::string, ShellShortName*> shellm;

 protected:
  // The five children, built once, in their fixed order.
  virtual std::vector<std::unique_ptr<ShellShortName>> makeChildren() const = 0;
  // The heading printed after an unknown child's line.
  virtual std::string listHeading() const = 0;
  // What the group does without a word.
  virtual void runEmpty() = 0;
  // Prints each child's name and a tab, then a newline.
  void printNames();

 private:
  std::vector<std::unique_ptr<ShellShortName>> children_;
};

// "d": the drive group; alone it does nothing.
class DriveopsShell : public GroupShell {
 public:
  std::string Name() const override { return "d"; }
  std::string ShortName() const override { return "d"; }

 protected:
  std::vector<std::unique_ptr<ShellShortName>> makeChildren() const override;
  std::string listHeading() const override { return "Command list:"; }
  void runEmpty() override {}
};

// "user": the user group; alone it prints its command list.
class UseropsShell : public GroupShell {
 public:
  std::string Name() const override { return "user"; }
  std::string ShortName() const override { return "user"; }

 protected:
  std::vector<std::unique_ptr<ShellShortName>> makeChildren() const override;
  std::string listHeading() const override { return "user command list:"; }
  void runEmpty() override;
};

}  // namespace orvo::cmd
