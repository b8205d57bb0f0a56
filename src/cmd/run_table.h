// The run operation of the root without a subcommand: the interactive shell.
// Every other command's run operation is in its row of the command table
// (cmd/command_table.h).
#pragma once

#include "cmd/root.h"

namespace orvo::cmd {

struct CommandRuns {
  RunFunc shell;  // the root without a subcommand
};

const CommandRuns& Runs();

}  // namespace orvo::cmd
