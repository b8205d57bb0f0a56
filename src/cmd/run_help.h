// `orvocli help [COMMAND...]`, and the manual page the build installs.
// Main thread only.
#pragma once

#include <string>
#include <vector>

#include "cli/command.h"
#include "tools/error.h"

namespace orvo::cmd {

// Prints what `COMMAND... --help` prints (the root's help for no command),
// on the same tree and streams; a word that names no command is refused as
// the parser refuses it on its own (the unknown-command error and the
// usage), and the command fails.
Error helpRun(cli::Command& cmd, const std::vector<std::string>& args);

// The manual page orvocli(1), in roff, made from the command table: every
// command with its flags, the environment variables, the files and the exit
// statuses.
std::string ManPage();

// A name and what it means, as the manual page lists them.
struct ManEntry {
  const char* name;
  const char* text;
};
// The environment variables orvocli reads (several names may share one entry).
const std::vector<ManEntry>& ManEnvironment();
// `orvocli __man`: prints ManPage().
Error manRun(cli::Command& cmd, const std::vector<std::string>& args);

}  // namespace orvo::cmd
