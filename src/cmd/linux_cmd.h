// Constructors of the file commands, each built from its row of the command
// table (cmd/command_table.h). Each call builds a new, unattached
// command with fresh flag values around the given run operation, so the
// one-shot tree and the interactive shell can build one per use.
#pragma once

#include <memory>

#include "cli/command.h"
#include "cmd/root.h"

namespace orvo::cmd {

std::unique_ptr<cli::Command> fileCpCmd(RunFunc run);
std::unique_ptr<cli::Command> lsCmd(RunFunc run);
std::unique_ptr<cli::Command> dfCmd(RunFunc run);
std::unique_ptr<cli::Command> catCmd(RunFunc run);
std::unique_ptr<cli::Command> mvCmd(RunFunc run);
std::unique_ptr<cli::Command> touchCmd(RunFunc run);
std::unique_ptr<cli::Command> mkdirCmd(RunFunc run);
std::unique_ptr<cli::Command> rmCmd(RunFunc run);
std::unique_ptr<cli::Command> xxdCmd(RunFunc run);
std::unique_ptr<cli::Command> hexCmd(RunFunc run);
std::unique_ptr<cli::Command> treeCmd(RunFunc run);
std::unique_ptr<cli::Command> sha1Cmd(RunFunc run);
std::unique_ptr<cli::Command> llCmd(RunFunc run);

}  // namespace orvo::cmd
