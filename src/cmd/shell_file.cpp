// The file commands of the shell and the three registries, from the command table.
#include <iostream>

#include "cmd/session.h"
#include "cmd/shell_commands.h"

namespace orvo::cmd {

// The command object lives for one call, so nothing it parsed from one line is still in it for the
// next.
void runFresh(const CommandMaker& make, const std::vector<std::string>& args) {
  std::unique_ptr<cli::Command> cmd = make();
  // Parser errors and help are printed by the parser, a failure by the
  // command; the shell goes on, and the program's exit status is not touched.
  (void)cmd->Execute(args);
  // Pushes out what the command left in the buffer before control goes back to the shell.
  std::cout.flush();
}

CommandMaker MakerOf(const CommandRow& row) {
  const CommandRow& built = row.shellRuns != nullptr ? Row(row.shellRuns) : row;
  return [&built] { return NewCommandFromRow(built); };
}

FileShell::FileShell(const CommandRow& row)
    : name_(row.Name()), make_(MakerOf(row)), settings_(row.complete), noArgs_(row.shellNoArgs) {}

std::vector<std::string> FileShell::Complete(const std::string& line) {
  if (settings_.kind != CompleteKind::Paths) return {};
  return completion.completeWithCountWhere(name_, line, settings_.fileType, settings_.count, settings_.where);
}

Error FileShell::Run(const std::vector<std::string>& args) {
  if (args.empty() && noArgs_ == ShellNoArgs::CurrentFolder) {
    runFresh(make_, {CurRemoteDrive + ":" + CurRemotePath});
  } else {
    runFresh(make_, args);
  }
  return {};
}

// One function serves both positions because completion works on the last word of the whole line.
// It captures this, so the object must outlive the returned functions; the registry keeps its
// entries for the life of the process.
std::vector<ShellCompletes::CompleterFn> TwoPathShell::Completes() {
  CompleterFn fn = [this](const std::string& line) { return Complete(line); };
  return {fn, fn};
}

// ---- registries ----

// The registries hold the shell objects of the table's rows, by their use,
// in table order: the generic object of the use, or the shell's own command.
namespace {

template <class T>
std::vector<T*> registry(ShellUse use, T* (*generic)(const CommandRow&)) {
  std::vector<T*> r;
  r.reserve(20);
  for (const CommandRow* row : ChildRows("")) {
    bool wanted = row->shell == use || (use == ShellUse::File && row->shell == ShellUse::ShellOnly);
    if (!wanted) continue;
    T* sh = row->newShell != nullptr ? dynamic_cast<T*>(row->newShell()) : generic(*row);
    if (sh != nullptr) r.push_back(sh);  // process-wide, never freed
  }
  return r;
}

}  // namespace

const std::vector<Shell*>& rootShell() {
  // Never destroyed: the entries are process-wide and stay reachable through it at exit.
  static const std::vector<Shell*>& reg = *new std::vector<Shell*>(
      registry<Shell>(ShellUse::File, [](const CommandRow& row) -> Shell* { return new FileShell(row); }));
  return reg;
}

const std::vector<ShellCompletes*>& rootShellCompletes() {
  // Never destroyed: the entries are process-wide and stay reachable through it at exit.
  static const std::vector<ShellCompletes*>& reg = *new std::vector<ShellCompletes*>(registry<ShellCompletes>(
      ShellUse::TwoPaths, [](const CommandRow& row) -> ShellCompletes* { return new TwoPathShell(row); }));
  return reg;
}

const std::vector<ShellChildren*>& rootShellChildren() {
  // Never destroyed: the entries are process-wide and stay reachable through it at exit.
  static const std::vector<ShellChildren*>& reg = *new std::vector<ShellChildren*>(registry<ShellChildren>(
      ShellUse::Group, [](const CommandRow& row) -> ShellChildren* { return new GroupShell(row); }));
  return reg;
}

}  // namespace orvo::cmd
