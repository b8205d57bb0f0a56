// The change commands: touch (files, empty or filled with a repeated
// pattern), mkdir, rm (by path or by file id) and mv, and the local forms of
// touch, mkdir and rm. Main thread only.
#pragma once

#include <string>
#include <vector>

#include "cli/command.h"
#include "tools/error.h"

namespace orvo::cmd {

// The folder a new remote item goes into: the parent by the "/" rules, "/"
// for a path without a folder or one not beginning with "/".
std::string RemoteParentOf(const std::string& path);

// Local forms (paths resolved like every local argument): create or empty a
// file; create a folder with its missing parents (0755); remove a path with
// everything below it (a missing path is no error).
Error touchLocal(const std::string& path);
Error mkdirLocal(const std::string& path);
Error rmLocal(const std::string& path);

Error touchRun(cli::Command& cmd, const std::vector<std::string>& args);
Error mkdirRun(cli::Command& cmd, const std::vector<std::string>& args);
Error rmRun(cli::Command& cmd, const std::vector<std::string>& args);
Error mvRun(cli::Command& cmd, const std::vector<std::string>& args);

}  // namespace orvo::cmd
