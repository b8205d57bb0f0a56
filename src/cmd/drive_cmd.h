// The drive group "d" and constructors of its five subcommands. Each
// constructor builds a new, unattached command (the shell builds one per line).
#pragma once

#include <memory>

#include "cli/command.h"
#include "cmd/root.h"

namespace orvo::cmd {

std::unique_ptr<cli::Command> driveCreateCmd(RunFunc run);
std::unique_ptr<cli::Command> driveListCmd(RunFunc run);
std::unique_ptr<cli::Command> driveGetCmd(RunFunc run);
std::unique_ptr<cli::Command> driveUpdateCmd(RunFunc run);
std::unique_ptr<cli::Command> driveDeleteCmd(RunFunc run);

// The group with its five children, all from the command table;
// run alone it prints its help.
std::unique_ptr<cli::Command> driveCmd();

}  // namespace orvo::cmd
