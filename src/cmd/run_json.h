// The JSON forms of the listing and administration commands (--json): each
// prints one document (cmd/json_output.h) and returns its error as
// drive::Reported. Listings follow every page unless --limit or --marker
// ask for one page; then the document carries "next_marker". Only remote
// paths are listed. Main thread only.
#pragma once

#include <string>
#include <vector>

#include "cli/command.h"
#include "tools/error.h"

namespace orvo::cmd {

// ls: {"items": the records of every folder argument's entries, or of the
// file an argument names}; --limit and --marker page a single folder.
Error lsJsonRun(cli::Command& cmd, const std::vector<std::string>& args);
// ll: {"items": ...} of every argument, every page.
Error llJsonRun(cli::Command& cmd, const std::vector<std::string>& args);
// tree: the record of the first argument's folder (or file) with its
// "children", each folder's own children nested in it.
Error treeJsonRun(cli::Command& cmd, const std::vector<std::string>& args);
// df and d list: {"items": drives}.
Error drivesJsonRun(cli::Command& cmd, const std::vector<std::string>& args);
// d get: the drive record.
Error driveGetJsonRun(cli::Command& cmd, const std::vector<std::string>& args);
// user list and user search: {"items": users}.
Error usersJsonRun(cli::Command& cmd, const std::vector<std::string>& args);
// user get: the user record (null for an answer without one).
Error userGetJsonRun(cli::Command& cmd, const std::vector<std::string>& args);

}  // namespace orvo::cmd
