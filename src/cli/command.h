// Commands of the command-line parser: a tree of commands, each with its
// flags, positional-argument rule, optional custom help and run operation.
//
// A command owns its children. The parser finds the command a command line
// names, parses its flags (its own, then the persistent flags of it and its
// ancestors), answers help requests, checks the positional and required-flag
// rules, runs the nearest persistent pre-run hook and then the run operation.
// Output goes to the streams set on the command or its nearest ancestor
// (standard output and standard error by default), so a command tree can be
// executed with any argument list and captured streams. A tree is used by one
// thread at a time.
//
// A hidden command runs like any other but is left out of its parent's help,
// command list and suggestions; unlisted flags are parsed like own flags but
// are left out of the help, so a page can stay as it was before they came.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "cli/flag.h"
#include "tools/error.h"

namespace orvo::cli {

class Command;

using ArgList = std::vector<std::string>;
// Checks the positional arguments; an error ends the command line.
using PositionalArgs = std::function<Error(const Command&, const ArgList&)>;
using RunFn = std::function<void(Command&, const ArgList&)>;
using HelpFn = std::function<void(Command&)>;

// Positional rules with the parser's messages.
PositionalArgs ExactArgs(int n);         // "accepts %d arg(s), received %d"
PositionalArgs MinimumNArgs(int n);      // "requires at least %d arg(s), only received %d"
PositionalArgs ArbitraryArgs();

// The parts of a flag's help text: the value's name (the back-quoted word
// of the text, "`file`", else the type's name; none for a boolean) and the
// text without the quotes.
struct UsageParts {
  std::string varname, usage;
};
UsageParts UnquoteUsage(const std::string& usage, const std::string& typeName);
// The flag lines of a help page: one per flag, sorted by name, the help
// texts in one column, each line ending in a line end.
std::string FlagUsages(const FlagSet& fs);

class Command {
 public:
  Command() = default;
  Command(std::string use, std::string shortDesc) : Use(std::move(use)), Short(std::move(shortDesc)) {}
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  // Usage line; its first word is the command's name ("mv [flags] src ... dst").
  std::string Use;
  std::string Short;
  // The help page's description (Short when empty) and its examples, shown
  // after the flags (none when empty).
  std::string Long;
  std::string Example;
  // Positional rule; when unset, any arguments are accepted except that a
  // root with children refuses a word that names no child ("unknown command").
  PositionalArgs Args;
  // Run operation; a command without one prints its help.
  RunFn Run;
  // Runs before the run operation of this command and of every descendant
  // (the nearest one up the tree wins); never for help requests.
  RunFn PersistentPreRun;
  // Set before AddCommand: see the file comment.
  bool Hidden = false;
  // On the root: the line "--version" prints (then nothing else runs, as
  // for help). Empty: no such flag.
  std::string Version;

  // Own flags (the default help flag is added to them when the command runs).
  FlagSet& Flags() { return flags_; }
  const FlagSet& Flags() const { return flags_; }
  // Flags this command shares with all its descendants.
  FlagSet& PersistentFlags() { return persistent_; }
  const FlagSet& PersistentFlags() const { return persistent_; }
  // Own flags left out of the help (see the file comment).
  FlagSet& UnlistedFlags() { return unlisted_; }
  const FlagSet& UnlistedFlags() const { return unlisted_; }
  // A flag by long name: own flags (unlisted ones too), own persistent flags,
  // then the persistent flags of the ancestors, nearest first. nullptr when
  // there is none.
  Flag* LookupFlag(const std::string& name) const;
  // Marks flags as required: they must be given on the command line.
  void MarkFlagRequired(const std::string& name);

  // Typed reads through LookupFlag.
  Result<std::string> GetString(const std::string& name) const;
  Result<bool> GetBool(const std::string& name) const;
  Result<int64_t> GetInt64(const std::string& name) const;

  Command& AddCommand(std::unique_ptr<Command> child);
  // The children shown in the help; hidden ones are in HiddenCommands.
  const std::vector<std::unique_ptr<Command>>& Commands() const { return children_; }
  const std::vector<std::unique_ptr<Command>>& HiddenCommands() const { return hidden_; }
  Command* Parent() const { return parent_; }
  // The descendant named by blank-separated command names ("d create"); this
  // command for ""; nullptr when a name is not a child.
  Command* Find(const std::string& path);
  Command& Root();

  std::string Name() const;         // first word of Use
  std::string CommandPath() const;  // "orvocli d create"
  std::string UseLine() const;      // "orvocli mv [flags] src ... dst"

  // Output streams; unset ones are taken from the parent, then stdout/stderr.
  void SetOut(std::ostream& out) { out_ = &out; }
  void SetErr(std::ostream& err) { err_ = &err; }
  std::ostream& Out() const;
  std::ostream& Err() const;

  // Replaces the help output of this command (and of descendants without their own).
  void SetHelpFunc(HelpFn fn) { help_ = std::move(fn); }
  void Help();
  // The usage part of the help: Usage, Available Commands, Flags, Global Flags.
  std::string UsageString();
  // The generated help page: short description, blank line, usage.
  std::string HelpString();

  // Runs a command line (without the program name) from the root of this
  // command's tree. Every flag of the tree starts from its default, so a tree
  // can be executed again and again. Parser errors are printed ("Error: " + message on the
  // error stream, then the usage) and returned; errors never come from the
  // run operation itself (it reports a failure with MarkFailed).
  Error Execute(const ArgList& args);

  // For a run operation whose command failed (its error shown already): the
  // mark is kept on the root of the tree until the next Execute clears it.
  void MarkFailed() { Root().failed_ = true; }
  // Whether the last command line run on this tree failed so.
  bool Failed() const;

 private:
  void initHelpFlag();
  void resetFlags();
  // Own flags, own persistent flags and inherited persistent flags.
  FlagSet mergedFlags() const;
  FlagSet inheritedFlags() const;
  Command* findChild(const std::string& name) const;
  Result<Command*> find(ArgList& args);
  Error executeFound(ArgList args);
  Error validateRequired() const;

  FlagSet flags_;
  FlagSet persistent_;
  FlagSet unlisted_;
  std::vector<std::unique_ptr<Command>> children_;
  std::vector<std::unique_ptr<Command>> hidden_;
  Command* parent_ = nullptr;
  std::ostream* out_ = nullptr;
  std::ostream* err_ = nullptr;
  HelpFn help_;
  bool failed_ = false;  // on the root only
};

}  // namespace orvo::cli
