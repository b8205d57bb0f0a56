// The file commands of the shell and the three registries.
#include <iostream>

#include "cmd/linux_cmd.h"
#include "cmd/run_table.h"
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

FileShell::FileShell(std::string name, CommandMaker make, CompletionSettings completion)
    : name_(std::move(name)), make_(std::move(make)), settings_(std::move(completion)) {}

// name_ is passed along because the completer uses its length to cut the command off the front of
// the line.
std::vector<std::string> FileShell::Complete(const std::string& line) {
  if (!settings_.enabled) return {};
  return completion.completeWithCountWhere(name_, line, settings_.fileType, settings_.count, settings_.where);
}

// Reports success even when the command failed: the failure has been printed by then, and
// returning it would make the shell print it again.
Error FileShell::Run(const std::vector<std::string>& args) {
  runFresh(make_, args);
  return {};
}

namespace {

// The values are enabled, file type, word limit and place, in the order of the struct's fields. A
// file type other than "file" or "folder" filters nothing.
CompletionSettings anyPath() { return {true, "", 2, kLocalAndRemote}; }
// The defaults leave enabled false, so Complete() returns before any folder is listed.
CompletionSettings noCompletion() { return {}; }

}  // namespace

CatShell::CatShell() : FileShell("cat", [] { return catCmd(Runs().cat); }, anyPath()) {}

Error CatShell::Run(const std::vector<std::string>& args) {
  // Drive "1" and folder "/docs" give the single argument "1:/docs". It is handed over as one
  // element, so a blank in the folder name does not split it.
  if (args.empty()) return FileShell::Run({CurRemoteDrive + ":" + CurRemotePath});
  return FileShell::Run(args);
}

DfShell::DfShell() : FileShell("df", [] { return dfCmd(Runs().df); }, noCompletion()) {}
// Builds the same one-shot command as xxd, with the same run entry; only the shell name differs.
// The type "0" is neither "file" nor "folder", so entries of both kinds are offered.
HexShell::HexShell() : FileShell("hex", [] { return xxdCmd(Runs().xxd); }, {true, "0", 2, kLocalAndRemote}) {}
LsShell::LsShell() : FileShell("ls", [] { return lsCmd(Runs().ls); }, anyPath()) {}
LlShell::LlShell() : FileShell("ll", [] { return llCmd(Runs().ll); }, anyPath()) {}
std::vector<std::string> LlShell::Complete(const std::string& line) {
  // Uses the completer inside the embedded ls object, but passes this command's own name, since
  // that is what the edited line begins with.
  return ls.completion.completeWithCountWhere(name_, line, "", 2, kLocalAndRemote);
}
MkdirShell::MkdirShell()
    : FileShell("mkdir", [] { return mkdirCmd(Runs().mkdir); }, {true, "folder", 2, kLocalAndRemote}) {}
RmShell::RmShell() : FileShell("rm", [] { return rmCmd(Runs().rm); }, anyPath()) {}
// With kLocalOnly a word that parses as a remote path gets no candidates.
Sha1Shell::Sha1Shell() : FileShell("sha1", [] { return sha1Cmd(Runs().sha1); }, {true, "0", 2, kLocalOnly}) {}
TouchShell::TouchShell() : FileShell("touch", [] { return touchCmd(Runs().touch); }, anyPath()) {}
TreeShell::TreeShell() : FileShell("tree", [] { return treeCmd(Runs().tree); }, anyPath()) {}
XxdShell::XxdShell() : FileShell("xxd", [] { return xxdCmd(Runs().xxd); }, {true, "0", 2, kLocalAndRemote}) {}

TwoPathShell::TwoPathShell(std::string name, CommandMaker make, CompletionSettings completion)
    : name_(std::move(name)), make_(std::move(make)), settings_(std::move(completion)) {}

// Unlike FileShell::Complete, this does not look at settings_.enabled; both commands built on it
// complete paths.
std::vector<std::string> TwoPathShell::Complete(const std::string& line) {
  return completion.completeWithCountWhere(name_, line, settings_.fileType, settings_.count, settings_.where);
}

Error TwoPathShell::Run(const std::vector<std::string>& args) {
  runFresh(make_, args);
  return {};
}

// One function serves both positions because completion works on the last word of the whole line.
// It captures this, so the object must outlive the returned functions; the registry keeps its
// entries for the life of the process.
std::vector<ShellCompletes::CompleterFn> TwoPathShell::Completes() {
  CompleterFn fn = [this](const std::string& line) { return Complete(line); };
  return {fn, fn};
}

CpShell::CpShell() : TwoPathShell("cp", [] { return fileCpCmd(Runs().cp); }, anyPath()) {}
// With kRemoteOnly, an empty word lists only the current remote folder, and a local word gets no
// candidates.
MvShell::MvShell() : TwoPathShell("mv", [] { return mvCmd(Runs().mv); }, {true, "0", 2, kRemoteOnly}) {}

// ---- registries ----

const std::vector<Shell*>& rootShell() {
  // Never destroyed: the entries are process-wide and stay reachable through it at exit.
  static const std::vector<Shell*>& reg = *new std::vector<Shell*>([] {
    std::vector<Shell*> r;
    r.reserve(20);
    // The order written here is the registration order that callers of rootShell() see. The
    // static's initialiser runs once, so each command is created a single time and later calls
    // return the same pointers.
    for (Shell* s : std::initializer_list<Shell*>{
             new CatShell, new CdShell, new DfShell, new ExitShell, new HexShell, new LlShell, new LsShell,
             new MkdirShell, new PwdShell, new RmShell, new Sha1Shell, new TouchShell, new TreeShell, new XxdShell}) {
      r.push_back(s);  // process-wide, never freed
    }
    return r;
  }());
  return reg;
}

const std::vector<ShellCompletes*>& rootShellCompletes() {
  // Never destroyed: the entries are process-wide and stay reachable through it at exit.
  static const std::vector<ShellCompletes*>& reg = *new std::vector<ShellCompletes*>([] {
    std::vector<ShellCompletes*> r;
    r.reserve(20);
    // These two are kept apart from rootShell() because they offer one completer per argument
    // position.
    r.push_back(new CpShell);
    r.push_back(new MvShell);
    return r;
  }());
  return reg;
}

const std::vector<ShellChildren*>& rootShellChildren() {
  // Never destroyed: the entries are process-wide and stay reachable through it at exit.
  static const std::vector<ShellChildren*>& reg = *new std::vector<ShellChildren*>([] {
    std::vector<ShellChildren*> r;
    r.reserve(20);
    // Creating a group does not create its children; they are made on the first call of Children()
    // or Run().
    r.push_back(new DriveopsShell);
    r.push_back(new UseropsShell);
    return r;
  }());
  return reg;
}

}  // namespace orvo::cmd
