// The program's version, as `orvocli --version` and `orvocli version` print
// it: the program's name, the project version, the git commit of the sources
// when they were built from a checkout, and the build type. The values are
// fixed by the build (cmake/version_info.cmake). Safe from any thread.
#pragma once

#include <string>
#include <vector>

#include "cli/command.h"
#include "tools/error.h"

namespace orvo::cmd {

// "orvocli 0.1.0 (commit 1a2b3c4d5e6f, RelWithDebInfo)"; without a commit
// "orvocli 0.1.0 (RelWithDebInfo)".
std::string FormatVersionLine(const std::string& version, const std::string& commit, const std::string& buildType);
// The line of this build.
std::string VersionLine();
// The project version of this build ("0.1.0").
std::string Version();

// `orvocli version`: prints VersionLine() and a line end.
Error versionRun(cli::Command& cmd, const std::vector<std::string>& args);

}  // namespace orvo::cmd
