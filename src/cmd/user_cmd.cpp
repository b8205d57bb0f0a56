// The user group: flags of create, list, get, search and delete.
#include "cmd/user_cmd.h"

#include "cmd/run_table.h"

namespace orvo::cmd {

using cli::Command;

namespace {

// Shared by the create and search commands. These texts are help only: the constructors here check
// no value against the listed names.
const char* kRoleUsage = "user role, enum (superadmin, admin, user)";
const char* kStatusUsage = "user status, enum (enabled, disabled)";

}  // namespace

// Only user_id is marked required. A call that leaves out role and status still carries "user" and
// "enabled", since the flags start with those values.
std::unique_ptr<Command> userCreateCmd(RunFunc run) {
  auto cmd = NewCommand("create ", "user create", nullptr, std::move(run));
  cmd->Flags().String("user_id", "d", "", "user ID").SetRequired(true);
  cmd->Flags().String("user_name", "n", "", "user name");
  cmd->Flags().String("email", "e", "", "user email");
  cmd->Flags().String("nick_name", "k", "", "user nick name");
  cmd->Flags().String("phone", "p", "", "user phone");
  cmd->Flags().String("role", "r", "user", kRoleUsage);
  cmd->Flags().String("status", "s", "enabled", kStatusUsage);
  return cmd;
}

// Paging is driven by two flags: limit sets the page size and marker says where the next page
// starts, empty for the first. The limit is an Int64 here but an Int32 in userSearchCmd, so code
// shared by both run functions must allow for the two types.
std::unique_ptr<Command> userListCmd(RunFunc run) {
  auto cmd = NewCommand("list", "users list", nullptr, std::move(run));
  cmd->Flags().Int64("limit", "l", 20, "the number of one page");
  cmd->Flags().String("marker", "m", "", "page turn for users list");
  return cmd;
}

std::unique_ptr<Command> userGetCmd(RunFunc run) {
  auto cmd = NewCommand("get", "get user info", nullptr, std::move(run));
  // Required although it has a default: the default only shows in the help.
  cmd->Flags().String("user_id", "d", "superadmin", "user ID").SetRequired(true);
  return cmd;
}

// No flag is required, yet role and status start as "user" and "enabled", so the run function
// finds those values even when the caller typed neither.
std::unique_ptr<Command> userSearchCmd(RunFunc run) {
  auto cmd = NewCommand("search", "search users", nullptr, std::move(run));
  cmd->Flags().String("email", "e", "", "user email");
  cmd->Flags().String("marker", "m", "", "marker next page");
  cmd->Flags().String("nick_name", "k", "", "user nick name");
  cmd->Flags().String("phone", "p", "", "user phone");
  cmd->Flags().String("role", "r", "user", kRoleUsage);
  // Has no short letter because "s" belongs to spec in this command, whereas in userCreateCmd "s"
  // means status.
  cmd->Flags().String("status", "", "enabled", kStatusUsage);
  cmd->Flags().String("user_name", "n", "", "user name");
  cmd->Flags().Int32("limit", "l", 20, "the number of one page");
  cmd->Flags().String("spec", "s", "", "merge flags");
  return cmd;
}

std::unique_ptr<Command> userDeleteCmd(RunFunc run) {
  auto cmd = NewCommand("delete", "delete user", nullptr, std::move(run));
  cmd->Flags().String("user_id", "d", "", "user ID").SetRequired(true);
  return cmd;
}

// Each run function is copied out of the const run table, so the table can serve later groups, and
// AddCommand takes ownership of the new child.
std::unique_ptr<Command> userCmd() {
  auto group = NewGroup("user op", "user CRUD op");
  const CommandRuns& runs = Runs();
  group->AddCommand(userCreateCmd(runs.userCreate));
  group->AddCommand(userListCmd(runs.userList));
  group->AddCommand(userGetCmd(runs.userGet));
  group->AddCommand(userSearchCmd(runs.userSearch));
  group->AddCommand(userDeleteCmd(runs.userDelete));
  return group;
}

}  // namespace orvo::cmd
