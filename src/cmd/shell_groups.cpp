// The shell's drive and user groups and their children.
#include <iostream>

#include "cmd/drive_cmd.h"
#include "cmd/run_table.h"
#include "cmd/shell_commands.h"
#include "cmd/user_cmd.h"
#include "drive/context.h"

namespace orvo::cmd {

// The child's own failure is not passed up, so the group sees success and prints no second
// message.
Error GroupChildShell::Run(const std::vector<std::string>& args) {
  runFresh(make_, args);
  return {};
}

// The lambda runs only when a line is executed, so Runs() is read at that moment and not while the
// group is built. "get" also names a child of the user group; the two do not clash because each
// group has its own map.
DriveShell::DriveShell() : GroupChildShell("get", [] { return driveGetCmd(Runs().driveGet); }) {}
DriveaddShell::DriveaddShell() : GroupChildShell("create", [] { return driveCreateCmd(Runs().driveCreate); }) {}
DrivedelShell::DrivedelShell() : GroupChildShell("delete", [] { return driveDeleteCmd(Runs().driveDelete); }) {}
DrivesShell::DrivesShell() : GroupChildShell("list", [] { return driveListCmd(Runs().driveList); }) {}
DriveupdateShell::DriveupdateShell()
    : GroupChildShell("update", [] { return driveUpdateCmd(Runs().driveUpdate); }) {}

UserShell::UserShell() : GroupChildShell("get", [] { return userGetCmd(Runs().userGet); }) {}
UseraddShell::UseraddShell() : GroupChildShell("create", [] { return userCreateCmd(Runs().userCreate); }) {}
UserdelShell::UserdelShell() : GroupChildShell("delete", [] { return userDeleteCmd(Runs().userDelete); }) {}
UsersShell::UsersShell() : GroupChildShell("list", [] { return userListCmd(Runs().userList); }) {}
UserSearchShell::UserSearchShell() : GroupChildShell("search", [] { return userSearchCmd(Runs().userSearch); }) {}

// The children are made once and owned by children_, so pointers handed out earlier stay valid
// when this is called again. Only the map is refilled. The returned list keeps the order of
// makeChildren(), while shellm is sorted by short name.
std::vector<ShellShortName*> GroupShell::Children() {
  if (children_.empty()) children_ = makeChildren();
  shellm.clear();
  std::vector<ShellShortName*> out;
  for (const auto& c : children_) {
    shellm[c->ShortName()] = c.get();
    out.push_back(c.get());
  }
  return out;
}

void GroupShell::printNames() {
  for (const auto& [name, child] : shellm) std::cout << child->Name() << "\t";
  std::cout << "\n";
}

Error GroupShell::Run(const std::vector<std::string>& args) {
  // A line may be run before anything has asked for the children, so the map is filled here on
  // demand. runEmpty() and the lookup below both rely on it.
  if (shellm.empty()) Children();
  if (args.empty()) {
    runEmpty();
    return {};
  }
  auto it = shellm.find(args.front());
  if (it == shellm.end()) {
    // An unknown word is answered with text and still counts as success. printNames() walks the
    // map, so the names come out in alphabetical order.
    std::cout << "Unknown " << args.front() << " cmd.\n" << listHeading() << "\n";
    printNames();
    return {};
  }
  // The child gets the words after its own name: "d get 1" arrives here as "get", "1", and the
  // child runs with "1" alone.
  if (Error err = it->second->Run(std::vector<std::string>(args.begin() + 1, args.end()))) {
    std::cout << drive::ErrorLine(err);
  }
  return {};
}

std::vector<std::unique_ptr<ShellShortName>> DriveopsShell::makeChildren() const {
  std::vector<std::unique_ptr<ShellShortName>> c;
  c.push_back(std::make_unique<DriveShell>());
  c.push_back(std::make_unique<DriveaddShell>());
  c.push_back(std::make_unique<DrivedelShell>());
  c.push_back(std::make_unique<DrivesShell>());
  c.push_back(std::make_unique<DriveupdateShell>());
  return c;
}

// Same shape as the drive group, with search in the place of update.
std::vector<std::unique_ptr<ShellShortName>> UseropsShell::makeChildren() const {
  std::vector<std::unique_ptr<ShellShortName>> c;
  c.push_back(std::make_unique<UserShell>());
  c.push_back(std::make_unique<UseraddShell>());
  c.push_back(std::make_unique<UserdelShell>());
  c.push_back(std::make_unique<UsersShell>());
  c.push_back(std::make_unique<UserSearchShell>());
  return c;
}

// Run() has filled shellm by now. The names follow the heading on the same line, sorted: create,
// delete, get, list, search.
void UseropsShell::runEmpty() {
  std::cout << "Command list:\t";
  for (const auto& [name, child] : shellm) std::cout << child->ShortName() << "\t";
  std::cout << "\n";
}

}  // namespace orvo::cmd
