// The user group "user" and constructors of its five subcommands. Each
// constructor builds a new, unattached command (the shell builds one per line).
#pragma once

#include <memory>

#include "cli/command.h"
#include "cmd/root.h"

namespace orvo::cmd {

std::unique_ptr<cli::Command> userCreateCmd(RunFunc run);
std::unique_ptr<cli::Command> userListCmd(RunFunc run);
std::unique_ptr<cli::Command> userGetCmd(RunFunc run);
std::unique_ptr<cli::Command> userSearchCmd(RunFunc run);
std::unique_ptr<cli::Command> userDeleteCmd(RunFunc run);

// The group with its five children, all from the command table;
// run alone it prints its help.
std::unique_ptr<cli::Command> userCmd();

}  // namespace orvo::cmd
