// The root command, the option maps and the entry into the parser.
#include "cmd/root.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ostream>

#include "cmd/command_table.h"
#include "cmd/first_listing.h"
#include "cmd/run_table.h"
#include "cmd/shell.h"
#include "cmd/stdout_redirect.h"
#include "cmd/version.h"
#include "drive/context.h"
#include "drive/listing_ahead.h"
#include "orvolog/log.h"
#include "tools/stdout_watch.h"

namespace orvo::cmd {

using cli::Command;

namespace {

// The two slots; read when a tree runs, so they may be set after it is built.
cli::RunFn& preRunSlot() {
  static cli::RunFn hook;
  return hook;
}

RunFunc& rootRunSlot() {
  // Starts as a copy of the shell entry of Runs(), taken on the first call; SetRootRun replaces
  // the whole function, and the next run of any tree sees it.
  static RunFunc run = Runs().shell;
  return run;
}

}  // namespace

const CommandRuns& Runs() {
  static const CommandRuns runs{
      .shell = [](cli::Command&, const std::vector<std::string>&) { return Run(); },
  };
  return runs;
}

void paserFlagToMap(SsMap& fields, const std::vector<std::string>& flags, const cli::FlagSet& fs) {
  for (const std::string& name : flags) {
    cli::Flag* f = fs.Lookup(name);
    // An unset flag with an empty default leaves no key, so a missing key means there is no value
    // to send. A flag given as empty text still stores an empty string.
    if (f != nullptr && (!f->DefValue().empty() || f->Changed())) fields[name] = f->ValueString();
  }
}

void paserFlagToMapV2(SsMap& fields, const std::vector<std::string>& flags, const Command& cmd) {
  for (const std::string& name : flags) {
    cli::Flag* f = cmd.LookupFlag(name);
    // Defaults are left out here: a key in the map proves that the user gave the flag.
    if (f != nullptr && f->Changed()) fields[name] = f->ValueString();
  }
}

cli::RunFn RunWrapper(RunFunc run, bool printError) {
  return [run = std::move(run), printError](Command& cmd, const cli::ArgList& args) {
    Error err = run(cmd, args);
    if (!err) return;
    // Only the printing depends on printError and Reported; MarkFailed below runs for every error,
    // so a silent failure still reaches the exit status through Failed().
    if (printError && !err.as<drive::Reported>()) cmd.Out() << drive::ErrorLine(err);
    cmd.MarkFailed();
  };
}

std::unique_ptr<Command> NewCommand(const char* use, const char* shortDesc, cli::PositionalArgs rule, RunFunc run,
                                    bool printError) {
  auto cmd = std::make_unique<Command>(use, shortDesc);
  cmd->Args = std::move(rule);
  cmd->Run = RunWrapper(std::move(run), printError);
  return cmd;
}

std::unique_ptr<Command> NewGroup(const char* use, const char* shortDesc) {
  auto group = std::make_unique<Command>(use, shortDesc);
  group->Run = [](Command& cmd, const cli::ArgList&) { cmd.Help(); };
  return group;
}

void SetRootPreRun(cli::RunFn hook) { preRunSlot() = std::move(hook); }

void RunServiceStartUp(cli::Command& cmd, const cli::ArgList& args) {
  if (preRunSlot()) preRunSlot()(cmd, args);
}

void SetRootRun(RunFunc run) { rootRunSlot() = std::move(run); }

std::unique_ptr<Command> NewRootCmd() {
  const CommandRow& row = Row("");
  auto root = std::make_unique<Command>(row.use, row.shortDesc);
  AddFlags(root->PersistentFlags(), row.flags);
  root->Version = VersionLine();
  root->PersistentPreRun = [](Command& cmd, const cli::ArgList& args) {
    if (!preRunSlot()) return;
    // The start-up sends the command's first listing, when it knows it, beside its own look-ups.
    ListFirstRootAhead(cmd, args);
    if (!JsonRequested(cmd)) {
      preRunSlot()(cmd, args);
      return;
    }
    // The document is all standard output carries: what the start-up prints
    // (warnings, the token host, log records before the log is open) goes to
    // standard error.
    orvolog::ConsoleToStandardError(true);
    StdoutRedirect toErr(STDERR_FILENO);
    preRunSlot()(cmd, args);
  };
  root->Run = [](Command& cmd, const cli::ArgList& args) {
    if (Error err = rootRunSlot()(cmd, args)) cmd.Out() << drive::ErrorLine(err);
  };
  for (const CommandRow* child : ChildRows("")) {
    if (child->shell != ShellUse::ShellOnly) root->AddCommand(NewCommandFromRow(*child));
  }
  return root;
}

Command& RootCmd() {
  static Command* root = NewRootCmd().release();  // process-wide, never freed
  return *root;
}

int Execute(const std::vector<std::string>& args) { return ExecuteTree(RootCmd(), args); }

int ExecuteTree(Command& root, const std::vector<std::string>& args) {
  Error refused = root.Execute(args);
  drive::EndListingsAhead();
  int status = refused || root.Failed() ? 1 : 0;
  // Output that could not be written is a failure of the command, whatever
  // else it did; a reader gone away ended it already, as SIGPIPE would,
  // and wants no word (the process ends with that signal's status).
  if (int failure = tools::StdoutError()) {
    if (failure != EPIPE) std::fputs(tools::StdoutErrorLine(failure).c_str(), stderr);
    status = 1;
  }
  return status;
}

}  // namespace orvo::cmd
