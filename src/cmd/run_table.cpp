// Run operations by command. The operations of this build that do not reach
// the service yet answer with one line, "<command>: not available in this
// build", and change nothing; each entry is replaced by the real operation
// as it arrives.
#include "cmd/run_table.h"

#include <ostream>

#include "cmd/run_change.h"
#include "cmd/run_content.h"
#include "cmd/run_admin.h"
#include "cmd/run_listing.h"
#include "cmd/shell.h"

namespace orvo::cmd {

namespace {

// `group` prefixes the name of a group's subcommand ("d create").
RunFunc unavailable(const std::string& group = "") {
  return [group](cli::Command& cmd, const std::vector<std::string>&) -> Error {
    cmd.Out() << (group.empty() ? "" : group + " ") << cmd.Name() << ": not available in this build\n";
    return {};
  };
}

}  // namespace

const CommandRuns& Runs() {
  static const CommandRuns runs{
      .shell = [](cli::Command&, const std::vector<std::string>&) { return Run(); },
      .cp = unavailable(),
      .ls = lsRun,
      .df = dfRun,
      .cat = catRun,
      .mv = mvRun,
      .touch = touchRun,
      .mkdir = mkdirRun,
      .rm = rmRun,
      .xxd = xxdRun,
      .tree = treeRun,
      .sha1 = sha1Run,
      .ll = llRun,
      .driveCreate = driveCreateRun,
      .driveList = driveListRun,
      .driveGet = driveGetRun,
      .driveUpdate = driveUpdateRun,
      .driveDelete = driveDeleteRun,
      .userCreate = userCreateRun,
      .userList = userListRun,
      .userGet = userGetRun,
      .userSearch = userSearchRun,
      .userDelete = userDeleteRun,
  };
  return runs;
}

}  // namespace orvo::cmd
