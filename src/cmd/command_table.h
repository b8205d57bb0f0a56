// The command table: every command of orvocli, one row each. The one-shot
// command tree (NewRootCmd), the interactive shell's registries and dispatch,
// the completion scripts and the hidden completion mode, the help pages, the
// manual page and the README's command reference are all made from these
// rows; nothing else lists commands, their flags or their arguments.
//
// Adding a command is adding one row to the table in command_table.cpp, e.g.
//
//   {.path = "sync", .use = "sync src dst", .shortDesc = "make dst hold what src holds",
//    .args = {ArgRule::Exact, 2},
//    .flags = {{"c", "c", FlagKind::Int, "8", nullptr, "how many files move at once"}},
//    .run = syncRun,
//    .shell = ShellUse::TwoPaths,
//    .complete = {CompleteKind::Paths, "", 2, kLocalAndRemote},
//    .json = JsonFlag::Listed,
//    .summary = "makes a folder identical to another",
//    .example = "orvocli sync @./photos 1:/backup/photos"},
//
// and nothing else: the parser, the shell, the help, the manual page and the
// completion scripts (its name, flags and path arguments) pick it up, and a
// test holds the README's command table to the rows. The columns:
// - path: the name, after the group's name for a group's child ("d list");
//   "" is the root, whose flags are the persistent ones;
// - use, shortDesc: usage line (its first word is the name) and the one-line
//   description of the help; help: a fixed page printed instead of the
//   generated one (nullptr: generated);
// - args: the positional rule; flags: in declaration order, each with its
//   shorthand, kind, default, bare value (taken when written without a
//   value), help text, whether it must be given, and what it does in plain
//   words where the help text is a fixed one that says little; a row with a
//   fixed page marks every flag the page does not show as unlisted, and the
//   page is followed by a block listing those (a test holds the two to each
//   other);
// - run: the run operation (nullptr for a group, which prints its help);
//   printError: whether a returned error is printed by the command's wrapper;
//   service: whether the service connection start-up runs before it;
// - shell: whether and how the interactive shell runs it (newShell makes the
//   object of a command of the shell's own; the others are the generic
//   objects of their use), shellRuns the row whose command the shell builds
//   (nullptr: this one), shellNoArgs what it is given for a line without
//   arguments; a group's listHeading and alone say what it prints after an
//   unknown child's line and for a line without a child;
// - complete: what its arguments complete to, in the shell and in the
//   completion scripts;
// - json: whether --json is accepted; the run operation reads JsonRequested.
//   Unlisted keeps the flag out of the help page (the pages of the commands
//   that had one before stay as they were); new commands use Listed;
// - shown: Listed commands are in the parent's help, the completion scripts,
//   the manual page and the README; Internal ones nowhere;
// - summary, example: the command's line of the README's command table and
//   of the manual page (what it does, and one command line).
// The shell registers its commands in table order, a group's children too.
//
// The table is built on first use and never changed; rows live for the process.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cmd/root.h"
#include "cmd/shell_path_completion.h"

namespace orvo::cmd {

class Shell;

enum class ArgRule { Any, Exact, AtLeast };
struct ArgCount {
  ArgRule rule = ArgRule::Any;
  int n = 0;
};

// TextList: a flag that may be given several times (cli::FlagType::StringList).
enum class FlagKind { Text, Bool, Int, Int32, Int64, TextList };
struct FlagRow {
  const char* name;
  const char* shorthand;  // "" for none
  FlagKind kind;
  const char* def;        // the default as text ("", "false", "20")
  const char* bare;       // the bare value; nullptr for none
  const char* usage;
  bool required = false;
  // Parsed like the others but kept out of a help page that must stay as it
  // is (a fixed page, or one of the pages other programs read).
  bool unlisted = false;
  // What the flag does in plain words, for the manual page and the block
  // after a fixed page, where usage is a fixed text that says little
  // (nullptr: usage says it).
  const char* about = nullptr;
  // A rule the value texts must pass (cli::Flag::SetCheck); nullptr: the type's only.
  cli::Flag::Check check = nullptr;

  // about, else usage.
  const char* Explained() const { return about != nullptr ? about : usage; }
};

// How the interactive shell has a command.
enum class ShellUse {
  None,      // not in the shell
  File,      // a command of its own (the rootShell registry)
  TwoPaths,  // a command completing two path positions alike (rootShellCompletes)
  Group,     // a group dispatching its second word (rootShellChildren)
  Child,     // a child of a group
  ShellOnly  // the shell's own (cd, pwd, exit); no one-shot command
};

// Commands: the names of the top-level commands (help's arguments).
enum class CompleteKind { None, Paths, Words, Commands };
struct CompletionRow {
  CompleteKind kind = CompleteKind::None;
  const char* fileType = "";  // Paths: "file", "folder", anything else any type
  int count = 2;              // Paths: argument words completed (-1: no limit)
  int where = kLocalAndRemote;
  const char* words = "";     // Words: the candidates, blank-separated
};

// What the shell runs a command with when its line has no argument.
enum class ShellNoArgs {
  None,          // nothing
  CurrentFolder  // the current remote folder, as drive:path
};
// What a group does when its line names no child.
enum class GroupAlone {
  Nothing,
  ListChildren  // "Command list:", a tab, each child's name and a tab
};

enum class JsonFlag { None, Unlisted, Listed };
enum class Shown { Listed, Internal };

using RunOp = Error (*)(cli::Command&, const std::vector<std::string>&);

struct CommandRow {
  const char* path;
  const char* use;
  const char* shortDesc;
  ArgCount args{};
  std::vector<FlagRow> flags{};
  RunOp run = nullptr;
  const char* help = nullptr;
  // A generated help page's description (shortDesc when nullptr) and examples.
  const char* longHelp = nullptr;
  const char* examples = nullptr;
  bool printError = true;
  bool service = true;
  ShellUse shell = ShellUse::File;
  Shell* (*newShell)() = nullptr;
  const char* shellRuns = nullptr;
  ShellNoArgs shellNoArgs = ShellNoArgs::None;
  const char* listHeading = "Command list:";
  GroupAlone alone = GroupAlone::Nothing;
  CompletionRow complete{};
  JsonFlag json = JsonFlag::None;
  Shown shown = Shown::Listed;
  const char* summary = "";
  const char* example = "";

  // The last word of path (the root's is "orvocli").
  std::string Name() const;
  // The path of the group a child belongs to ("" for top-level commands).
  std::string Group() const;
};

// Every row, in table order.
const std::vector<CommandRow>& CommandRows();
// The row of a path ("d list"); aborts for a path that has none (the callers
// name rows of the table itself).
const CommandRow& Row(const std::string& path);
// The children of a group's row (top-level rows for ""), in table order.
std::vector<const CommandRow*> ChildRows(const std::string& group);

// Declares the flags of a row on a flag set (the root's go to its persistent set).
void AddFlags(cli::FlagSet& set, const std::vector<FlagRow>& flags);

// A command of the one-shot tree built from its row around `run` (the row's
// own run operation when run is empty), with fresh flag values; a group
// gets its children.
std::unique_ptr<cli::Command> NewCommandFromRow(const CommandRow& row, RunFunc run = nullptr);

// The text of --json's help.
inline constexpr const char* kJsonUsage = "print the result as one JSON document on standard output (errors too)";

// Whether the command was asked for its result as JSON (--json).
bool JsonRequested(const cli::Command& cmd);

template <class T>
Shell* MakeShell() {
  return new T;  // process-wide, never freed (see the registries)
}

}  // namespace orvo::cmd
