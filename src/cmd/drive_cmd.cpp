// The drive group: flags of create, list, get, update and delete.
#include "cmd/drive_cmd.h"

#include "cmd/run_table.h"

namespace orvo::cmd {

using cli::Command;

// Builds the drive command group: each constructor makes one subcommand, declares its flags and
// stores the run operation it was given, and driveCmd joins the five under one group. No drive
// work happens here; the flag names are what the run operations read, so renaming a flag or
// changing its type has to be matched there. Required marks are set per command, so the same flag
// can be mandatory in one and optional in another.
std::unique_ptr<Command> driveCreateCmd(RunFunc run) {
  auto cmd = NewCommand("create", "create new drive", nullptr, std::move(run));
  cmd->Flags().String("drive_name", "n", "", "Drive name").SetRequired(true);
  cmd->Flags().String("owner", "o", "", "Drive owner").SetRequired(true);
  // The help text says that the size is in bytes and that -1, also the default, means no limit.
  cmd->Flags().Int64("total_size", "t", -1, "总大小,单位Byte [如果设置 -1 代表不限制]");
  return cmd;
}

// Takes -h for the size unit, so its own help flag is declared without a short form and help is
// reached by --help only.
std::unique_ptr<Command> driveListCmd(RunFunc run) {
  auto cmd = NewCommand("list", "show drives", nullptr, std::move(run));
  // Declared here so that -h is free for the size unit.
  cmd->Flags().Bool("help", "", false, "help");
  cmd->Flags().Int64("limit", "l", 20, "the number of one page");
  cmd->Flags().String("marker", "m", "", "marker next page");
  cmd->Flags().String("owner", "o", "", "drive owner id");
  // The flag may be given without a value, which then counts as "a", the same as leaving it out;
  // "-h" alone thus does not ask for help.
  cmd->Flags().String("human-readable", "h", "a", "size b[k,m,g,t][B,K,M,G,T]").SetNoOptDefVal("a");
  return cmd;
}

// The drive id is optional here, unlike in update and delete, so the run operation must cope with
// an empty one.
std::unique_ptr<Command> driveGetCmd(RunFunc run) {
  auto cmd = NewCommand("get", "drive info", nullptr, std::move(run));
  cmd->Flags().String("drive_id", "d", "", "Drive id");
  return cmd;
}

// Both the id and the name are required, so a change to only the status or description still has
// to repeat the drive name. The other flags have defaults of empty text and -1, which the run
// operation sees when they are not given.
std::unique_ptr<Command> driveUpdateCmd(RunFunc run) {
  auto cmd = NewCommand("update", "update drive info", nullptr, std::move(run));
  cmd->Flags().String("drive_name", "n", "", "drive name").SetRequired(true);
  cmd->Flags().String("drive_id", "d", "", "drive id").SetRequired(true);
  cmd->Flags().String("description", "p", "", "drive description");
  cmd->Flags().String("status", "s", "", "drive status[disabled, enabled]");
  cmd->Flags().Int64("total_size", "t", -1, "drive size");
  return cmd;
}

std::unique_ptr<Command> driveDeleteCmd(RunFunc run) {
  auto cmd = NewCommand("delete", "delete drive", nullptr, std::move(run));
  cmd->Flags().String("drive_id", "d", "", "drive id").SetRequired(true);
  return cmd;
}

// Each call builds a new group and new children, while the run operations are copied out of the
// shared run table, which stays unchanged. A new subcommand needs an entry in that table as well
// as a line here.
std::unique_ptr<Command> driveCmd() {
  auto group = NewGroup("d", "drvie op");
  const CommandRuns& runs = Runs();
  group->AddCommand(driveCreateCmd(runs.driveCreate));
  group->AddCommand(driveListCmd(runs.driveList));
  group->AddCommand(driveGetCmd(runs.driveGet));
  group->AddCommand(driveUpdateCmd(runs.driveUpdate));
  group->AddCommand(driveDeleteCmd(runs.driveDelete));
  return group;
}

}  // namespace orvo::cmd
