// Run operations of the drive group (d create|list|get|update|delete) and the
// user group (user create|list|get|search|delete): flags become an option
// map, one operation of DefaultDrive or DefaultUser runs, and its answer is
// printed as indented JSON or as a table. Each prints its error once, before
// its timing line, and returns it as drive::Reported; d list, d get and the
// user list, get and search print one document when asked for JSON
// (cmd/run_json.h). Main thread only.
#pragma once

#include <string>
#include <vector>

#include "cmd/root.h"

namespace orvo::cmd {

Error driveCreateRun(cli::Command& cmd, const std::vector<std::string>& args);
Error driveListRun(cli::Command& cmd, const std::vector<std::string>& args);
Error driveGetRun(cli::Command& cmd, const std::vector<std::string>& args);
Error driveUpdateRun(cli::Command& cmd, const std::vector<std::string>& args);
Error driveDeleteRun(cli::Command& cmd, const std::vector<std::string>& args);

Error userCreateRun(cli::Command& cmd, const std::vector<std::string>& args);
Error userListRun(cli::Command& cmd, const std::vector<std::string>& args);
Error userGetRun(cli::Command& cmd, const std::vector<std::string>& args);
Error userSearchRun(cli::Command& cmd, const std::vector<std::string>& args);
Error userDeleteRun(cli::Command& cmd, const std::vector<std::string>& args);

// The drive d get shows: that of the first argument read as a remote path,
// else the drive_id flag's value, else the current remote drive.
std::string DriveIdArgument(const cli::Command& cmd, const std::vector<std::string>& args);

// The option map of user search: every filter flag, and limit.
SsMap UserSearchFields(const cli::Command& cmd);

// The value text of one of the command's own flags; empty when it has none.
std::string FlagText(const cli::Command& cmd, const std::string& name);

// Writes a text of the service's answer and a line end to standard output:
// the values of link secrets masked (tools::HideLinkSecrets) and control
// characters escaped, line ends kept (tools::EscapeControlsInLines).
void PrintJsonText(const std::string& text);
// Writes a record's indented JSON form (its String()) so, and a line end.
template <class Record>
void PrintJson(const Record& r) {
  PrintJsonText(r.String());
}

}  // namespace orvo::cmd
