// The run operation of every command, in one table: the tree, the groups and
// the shell take their operations from here.
#pragma once

#include "cmd/root.h"

namespace orvo::cmd {

struct CommandRuns {
  RunFunc shell;  // the root without a subcommand
  RunFunc cp, ls, df, cat, mv, touch, mkdir, rm, xxd, tree, sha1, ll;  // hex runs xxd
  RunFunc driveCreate, driveList, driveGet, driveUpdate, driveDelete;
  RunFunc userCreate, userList, userGet, userSearch, userDelete;
};

const CommandRuns& Runs();

}  // namespace orvo::cmd
