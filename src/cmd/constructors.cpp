// The constructors of the commands, each a view of its row of the command table.
#include "cmd/command_table.h"
#include "cmd/drive_cmd.h"
#include "cmd/linux_cmd.h"
#include "cmd/user_cmd.h"

namespace orvo::cmd {

// Builds commands by looking up a row of the command table by its path and handing it to
// NewCommandFromRow, so names, flags and help are changed in the table and not here. The functions
// that take a run function move it into the new command; the two groups, driveCmd and userCmd,
// take none. The caller owns the command returned.
std::unique_ptr<cli::Command> fileCpCmd(RunFunc run) { return NewCommandFromRow(Row("cp"), std::move(run)); }
std::unique_ptr<cli::Command> lsCmd(RunFunc run) { return NewCommandFromRow(Row("ls"), std::move(run)); }
std::unique_ptr<cli::Command> dfCmd(RunFunc run) { return NewCommandFromRow(Row("df"), std::move(run)); }
std::unique_ptr<cli::Command> catCmd(RunFunc run) { return NewCommandFromRow(Row("cat"), std::move(run)); }
std::unique_ptr<cli::Command> mvCmd(RunFunc run) { return NewCommandFromRow(Row("mv"), std::move(run)); }
std::unique_ptr<cli::Command> touchCmd(RunFunc run) { return NewCommandFromRow(Row("touch"), std::move(run)); }
std::unique_ptr<cli::Command> mkdirCmd(RunFunc run) { return NewCommandFromRow(Row("mkdir"), std::move(run)); }
std::unique_ptr<cli::Command> rmCmd(RunFunc run) { return NewCommandFromRow(Row("rm"), std::move(run)); }
std::unique_ptr<cli::Command> xxdCmd(RunFunc run) { return NewCommandFromRow(Row("xxd"), std::move(run)); }
std::unique_ptr<cli::Command> hexCmd(RunFunc run) { return NewCommandFromRow(Row("hex"), std::move(run)); }
std::unique_ptr<cli::Command> treeCmd(RunFunc run) { return NewCommandFromRow(Row("tree"), std::move(run)); }
std::unique_ptr<cli::Command> sha1Cmd(RunFunc run) { return NewCommandFromRow(Row("sha1"), std::move(run)); }
std::unique_ptr<cli::Command> llCmd(RunFunc run) { return NewCommandFromRow(Row("ll"), std::move(run)); }

// The key is the full path from the root, parted by one blank, as in ReadLineCommand's result, and
// not the subcommand's name alone.
std::unique_ptr<cli::Command> driveCreateCmd(RunFunc run) { return NewCommandFromRow(Row("d create"), std::move(run)); }
std::unique_ptr<cli::Command> driveListCmd(RunFunc run) { return NewCommandFromRow(Row("d list"), std::move(run)); }
std::unique_ptr<cli::Command> driveGetCmd(RunFunc run) { return NewCommandFromRow(Row("d get"), std::move(run)); }
std::unique_ptr<cli::Command> driveUpdateCmd(RunFunc run) { return NewCommandFromRow(Row("d update"), std::move(run)); }
std::unique_ptr<cli::Command> driveDeleteCmd(RunFunc run) { return NewCommandFromRow(Row("d delete"), std::move(run)); }
// Passes only the row, as a group has no action of its own to run.
std::unique_ptr<cli::Command> driveCmd() { return NewCommandFromRow(Row("d")); }

// These keys share their last word with drive rows, such as "user list" and "d list"; the group in
// front is what tells them apart.
std::unique_ptr<cli::Command> userCreateCmd(RunFunc run) { return NewCommandFromRow(Row("user create"), std::move(run)); }
std::unique_ptr<cli::Command> userListCmd(RunFunc run) { return NewCommandFromRow(Row("user list"), std::move(run)); }
std::unique_ptr<cli::Command> userGetCmd(RunFunc run) { return NewCommandFromRow(Row("user get"), std::move(run)); }
std::unique_ptr<cli::Command> userSearchCmd(RunFunc run) { return NewCommandFromRow(Row("user search"), std::move(run)); }
std::unique_ptr<cli::Command> userDeleteCmd(RunFunc run) { return NewCommandFromRow(Row("user delete"), std::move(run)); }
// Like driveCmd, this leaves the run function to NewCommandFromRow's default.
std::unique_ptr<cli::Command> userCmd() { return NewCommandFromRow(Row("user")); }

}  // namespace orvo::cmd
