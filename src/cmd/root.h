// The root of the command tree, the option maps filled from flags and the
// process entry into the parser.
//
// The process-wide tree (RootCmd) is built on first use and never freed;
// NewRootCmd builds an independent tree with fresh flag values (tests, or any
// caller that must not share flag state). The two slots (pre-run hook and root
// run) are process-wide and read each time a tree runs; set them before
// Execute, from the main thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cli/command.h"
#include "tools/error.h"

namespace orvo::cmd {

// A command's run operation: the command and its positional arguments.
using RunFunc = std::function<Error(cli::Command&, const std::vector<std::string>&)>;

// Option map handed to the drive layer: JSON names of request fields to values.
class SsMap : public std::map<std::string, std::string> {
 public:
  SsMap& Set(const std::string& k, const std::string& v) {
    (*this)[k] = v;
    return *this;
  }
};

// Stores the value text of each named flag of `fs` that has a non-empty default
// or was given on the command line. Names without a flag are skipped.
void paserFlagToMap(SsMap& fields, const std::vector<std::string>& flags, const cli::FlagSet& fs);
// Stores the value text of each named flag of `cmd` (own flags, then inherited
// persistent flags) that was given on the command line.
void paserFlagToMapV2(SsMap& fields, const std::vector<std::string>& flags, const cli::Command& cmd);

// Installs `run` as a command's run operation: an error it returns is printed
// as its line (drive::ErrorLine) on the command's output stream, unless it
// was shown already (drive::Reported) or printError is false (the copy
// command reports its own errors); either way the command is marked failed
// (cli::Command::MarkFailed), which makes a one-shot run end with status 1.
cli::RunFn RunWrapper(RunFunc run, bool printError = true);

// A leaf command with its usage line, description, positional rule (nullptr:
// any) and run operation installed through RunWrapper.
std::unique_ptr<cli::Command> NewCommand(const char* use, const char* shortDesc, cli::PositionalArgs rule,
                                         RunFunc run, bool printError = true);
// A command group that prints its help when run without a subcommand.
std::unique_ptr<cli::Command> NewGroup(const char* use, const char* shortDesc);

// The pre-run hook of the root: runs before every command's run operation,
// never for help requests or refused command lines. Empty by default.
void SetRootPreRun(cli::RunFn hook);
// Runs the pre-run hook for a command that takes no part in it by itself
// (the hidden completion mode connects only when it needs the service).
void RunServiceStartUp(cli::Command& cmd, const cli::ArgList& args);
// The run operation of the root when no subcommand is given (the interactive
// shell). Its error is printed like any command's, but is no failure: the
// shell ends that way (the interrupt key, end of input) and its lines have
// reported their own errors.
void SetRootRun(RunFunc run);

// A complete command tree from the command table: root "orvocli" with its
// persistent flags, and every command of the table but the shell's own.
std::unique_ptr<cli::Command> NewRootCmd();
// The process-wide tree.
cli::Command& RootCmd();

// Runs a command line (without the program name) on the process-wide tree and
// returns the exit status: 1 when the parser refused it, the command failed
// (it printed its error) or what it printed could not all be written (one
// line on standard error names the reason; none for a reader gone away),
// else 0.
int Execute(const std::vector<std::string>& args);
// The same on a given tree, with its streams as set on it.
int ExecuteTree(cli::Command& root, const std::vector<std::string>& args);

}  // namespace orvo::cmd
