// Run operations by command: the one table the command tree and the shell
// take their run operations from.
#include "cmd/run_table.h"

#include "cmd/run_change.h"
#include "cmd/run_content.h"
#include "cmd/run_admin.h"
#include "cmd/run_cp.h"
#include "cmd/run_listing.h"
#include "cmd/shell.h"

namespace orvo::cmd {

const CommandRuns& Runs() {
  static const CommandRuns runs{
      .shell = [](cli::Command&, const std::vector<std::string>&) { return Run(); },
      .cp = fileCpRun,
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
