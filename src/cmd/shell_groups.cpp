// The shell's drive and user groups and their children.
#include <iostream>

#include "cmd/shell_commands.h"
#include "drive/context.h"

namespace orvo::cmd {

// The outcome of the fresh command is dropped in runFresh, so this reports success even when the
// command failed.
Error GroupChildShell::Run(const std::vector<std::string>& args) {
  runFresh(make_, args);
  return {};
}

std::vector<ShellShortName*> GroupShell::Children() {
  if (children_.empty()) {
    // Built once only: the raw pointers given out here and kept in shellm point into children_,
    // and must stay valid over later calls.
    for (const CommandRow* row : ChildRows(row_.path)) children_.push_back(std::make_unique<GroupChildShell>(*row));
  }
  shellm.clear();
  std::vector<ShellShortName*> out;
  for (const auto& c : children_) {
    shellm[c->ShortName()] = c.get();
    out.push_back(c.get());
  }
  return out;
}

Error GroupShell::Run(const std::vector<std::string>& args) {
  // Covers a group that is run before initShell has asked for its children.
  if (shellm.empty()) Children();
  if (args.empty()) {
    if (row_.alone == GroupAlone::ListChildren) {
      std::cout << "Command list:\t";
      for (const auto& [name, child] : shellm) std::cout << child->ShortName() << "\t";
      std::cout << "\n";
    }
    return {};
  }
  // For the line "user get x" runShell has removed "user"; "get" picks the child here and "x" is
  // passed on.
  auto it = shellm.find(args.front());
  if (it == shellm.end()) {
    std::cout << "Unknown " << args.front() << " cmd.\n" << row_.listHeading << "\n";
    for (const auto& [name, child] : shellm) std::cout << child->Name() << "\t";
    std::cout << "\n";
    return {};
  }
  if (Error err = it->second->Run(std::vector<std::string>(args.begin() + 1, args.end()))) {
    // Printed here and not returned, so runShell does not print it again.
    std::cout << drive::ErrorLine(err);
  }
  return {};
}

}  // namespace orvo::cmd
