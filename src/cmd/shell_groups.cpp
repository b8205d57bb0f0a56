// The shell's drive and user groups and their children.
#include <iostream>

#include "cmd/shell_commands.h"
#include "drive/context.h"

namespace orvo::cmd {

Error GroupChildShell::Run(const std::vector<std::string>& args) {
  runFresh(make_, args);
  return {};
}

DriveShell::DriveShell() : GroupChildShell(Row("d get")) {}
DriveaddShell::DriveaddShell() : GroupChildShell(Row("d create")) {}
DrivedelShell::DrivedelShell() : GroupChildShell(Row("d delete")) {}
DrivesShell::DrivesShell() : GroupChildShell(Row("d list")) {}
DriveupdateShell::DriveupdateShell() : GroupChildShell(Row("d update")) {}

UserShell::UserShell() : GroupChildShell(Row("user get")) {}
UseraddShell::UseraddShell() : GroupChildShell(Row("user create")) {}
UserdelShell::UserdelShell() : GroupChildShell(Row("user delete")) {}
UsersShell::UsersShell() : GroupChildShell(Row("user list")) {}
UserSearchShell::UserSearchShell() : GroupChildShell(Row("user search")) {}

DriveopsShell::DriveopsShell() : GroupShell(Row("d")) {}
UseropsShell::UseropsShell() : GroupShell(Row("user")) {}

std::vector<ShellShortName*> GroupShell::Children() {
  if (children_.empty()) {
    for (const CommandRow* row : ChildRows(row_.path)) {
      Shell* sh = row->newShell != nullptr ? row->newShell() : nullptr;
      auto* child = dynamic_cast<ShellShortName*>(sh);
      if (child == nullptr) {
        delete sh;
        child = new GroupChildShell(*row);
      }
      children_.emplace_back(child);
    }
  }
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
  if (shellm.empty()) Children();
  if (args.empty()) {
    runEmpty();
    return {};
  }
  auto it = shellm.find(args.front());
  if (it == shellm.end()) {
    std::cout << "Unknown " << args.front() << " cmd.\n" << listHeading() << "\n";
    printNames();
    return {};
  }
  if (Error err = it->second->Run(std::vector<std::string>(args.begin() + 1, args.end()))) {
    std::cout << drive::ErrorLine(err);
  }
  return {};
}

void UseropsShell::runEmpty() {
  std::cout << "Command list:\t";
  for (const auto& [name, child] : shellm) std::cout << child->ShortName() << "\t";
  std::cout << "\n";
}

}  // namespace orvo::cmd
