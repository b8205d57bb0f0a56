/*
 * Joins the three registries of shell commands into one dispatch map and one completion tree, then
 * reads and runs lines in a loop. The session values feed the prompt, which is built again after
 * each line because a command may have changed them. Commands are looked up by the first word and
 * print or return their errors, and neither ends the loop. Cancel and output-failure state is
 * process-wide, so it is cleared between lines to keep one command's trouble from reaching the
 * next.
 */
#include "cmd/shell.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "cmd/session.h"
#include "cmd/shell_words.h"
#include "config/config.h"
#include "drive/context.h"
#include "orvolog/log.h"
#include "tools/cancel.h"
#include "tools/linux.h"
#include "tools/stdout_watch.h"
#include "tools/terminal.h"
#include "tools/tools.h"

namespace orvo::cmd {

namespace {

// The last element of a "/"-separated path; "/" for the root.
std::string baseName(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  // An empty path gives ".", so the prompt shows "@." when workingFolder failed and left CurPath
  // empty.
  if (p.empty()) return ".";
  if (p == "/") return p;
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

// Doubles the buffer for as long as getcwd says the path does not fit (ERANGE), for example 4096,
// then 8192. Other failures, such as a deleted working folder, give an empty string.
std::string workingFolder() {
  std::vector<char> buf(4096);
  while (getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) return "";
    buf.resize(buf.size() * 2);
  }
  return buf.data();
}

// Trims the space character only; a tab at either end stays. A line of nothing but spaces gives
// "", which runShell takes as nothing to do.
std::string trimBlanks(const std::string& s) {
  size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(' ');
  return s.substr(b, e - b + 1);
}

}  // namespace

void Init() {
  // Must come first: the copy sets CurPath as well and would overwrite the working folder stored
  // on the next line.
  CopySessionFromStartUp();
  CurPath = workingFolder();
  orvolog::Infov("CurPath", CurPath);
}

// With CurPath "/home/docs", drive "1" and remote folder "/a/b/" the visible text is "@docs 1:b".
// Only last elements are shown; pwd prints the full paths.
std::string cmdPrefixPrompt() {
  return " " + tools::TCGreen + "➜" + tools::TCDefault + "  " + tools::TCBlue + "@" + baseName(CurPath) + " " +
         CurRemoteDrive + ":" + baseName(CurRemotePath) + tools::TCDefault + " ";
}

std::vector<std::shared_ptr<lineedit::Completer>> initShellCmdComplete(const std::vector<Shell*>& shells,
                                                                       ShellMap& shellm) {
  std::vector<std::shared_ptr<lineedit::Completer>> nodes;
  for (Shell* sh : shells) {
    // The pointer is captured by value, so the completer stays valid after the loop; the registry
    // objects it points to are never freed.
    auto dyn = lineedit::Completer::Dynamic([sh](const std::string& line) { return sh->Complete(line); });
    nodes.push_back(lineedit::Completer::Word(sh->Name() + " ", {dyn}));
    shellm[sh->Name()] = sh;
  }
  return nodes;
}

// Builds a chain for commands with several path positions: the first position's completer is the
// child of the name, and the later ones are children of the first. For the two functions of a
// TwoPathShell this gives name, first path, second path.
std::vector<std::shared_ptr<lineedit::Completer>> initShellChildrenCmdComplete(
    const std::vector<ShellCompletes*>& shells, ShellMap& shellm) {
  std::vector<std::shared_ptr<lineedit::Completer>> nodes;
  for (ShellCompletes* sh : shells) {
    std::vector<ShellCompletes::CompleterFn> fns = sh->Completes();
    // Leaves the command out of shellm as well as out of the tree, since both are filled below.
    if (fns.empty()) continue;
    auto first = lineedit::Completer::Dynamic(fns.front());
    for (size_t i = 1; i < fns.size(); ++i) first->children.push_back(lineedit::Completer::Dynamic(fns[i]));
    nodes.push_back(lineedit::Completer::Word(sh->Name() + " ", {first}));
    shellm[sh->Name()] = sh;
  }
  return nodes;
}

// Takes no ShellMap because a group's children are not commands of their own at the top level:
// GroupShell::Run finds them in its own map.
std::vector<std::shared_ptr<lineedit::Completer>> initShellCmdShortName(const std::vector<ShellShortName*>& children) {
  std::vector<std::shared_ptr<lineedit::Completer>> nodes;
  for (ShellShortName* c : children) {
    auto dyn = lineedit::Completer::Dynamic([c](const std::string& line) { return c->Complete(line); });
    nodes.push_back(lineedit::Completer::Word(c->ShortName() + " ", {dyn}));
  }
  return nodes;
}

std::vector<std::shared_ptr<lineedit::Completer>> initShellChildrencmd(const std::vector<ShellChildren*>& groups,
                                                                       ShellMap& shellm) {
  std::vector<std::shared_ptr<lineedit::Completer>> nodes;
  for (ShellChildren* g : groups) {
    // Children() also fills the group's own dispatch map, so the group is ready before its first
    // line is run.
    auto kids = initShellCmdShortName(g->Children());
    nodes.push_back(lineedit::Completer::Word(g->Name() + " ", std::move(kids)));
    shellm[g->Name()] = g;
  }
  return nodes;
}

std::optional<ShellMap> mergeShellm(std::optional<ShellMap> sh1, std::optional<ShellMap> sh2) {
  if (!sh2) return sh1;
  if (!sh1) return sh2;
  // The key is taken from Name() and not from sh2's key. On a name found in both maps the entry of
  // sh2 wins.
  for (const auto& [name, sh] : *sh2) (*sh1)[sh->Name()] = sh;
  return sh1;
}

ShellSetup initShell() {
  ShellMap single, multi, groups;
  auto singleNodes = initShellCmdComplete(rootShell(), single);
  auto multiNodes = initShellChildrenCmdComplete(rootShellCompletes(), multi);
  auto groupNodes = initShellChildrencmd(rootShellChildren(), groups);
  ShellSetup out;
  // Later maps win on equal names, so a group would hide a single command of the same name. The
  // completers below have their own order: groups, then single commands, then two-path commands.
  out.shellm = mergeShellm(mergeShellm(single, multi), groups).value_or(ShellMap{});
  out.completers = std::move(groupNodes);
  out.completers.insert(out.completers.end(), singleNodes.begin(), singleNodes.end());
  out.completers.insert(out.completers.end(), multiNodes.begin(), multiNodes.end());
  return out;
}

void runShell(const ShellMap& shellm, const std::string& line) {
  std::string normal;
  std::vector<std::string> words;
  // A line without quoting takes the simple route: "  ls   /a " becomes "ls /a" and then the words
  // "ls" and "/a". Quoted lines must not have their blanks merged, since blanks inside quotes
  // belong to the word.
  if (!HasQuoting(line)) {
    normal = tools::MutilSpaceReplaceSingle(trimBlanks(line));
    if (normal.empty()) return;
    words = tools::Split(normal, " ");
  } else {
    ShellWords split = SplitShellWords(line);
    if (split.openQuote != '\0') {
      std::cout << "Unclosed " << split.openQuote << " quote: the line was not run.\n";
      return;
    }
    // Used only for the "Unknown" message here; the words come from the split, so blanks inside
    // the line are shown as typed.
    normal = trimBlanks(line);
    words = std::move(split.words);
  }
  auto it = shellm.find(words.front());
  if (it == shellm.end()) {
    std::cout << "Unknown " << normal << " cmd.\n";
    std::cout << "Command list:\n";
    for (const auto& [name, sh] : shellm) std::cout << name << "\t";
    std::cout << "\n";
    return;
  }
  std::vector<std::string> args(words.begin() + 1, words.end());
  Error err = it->second->Run(args);
  if (err) std::cout << drive::ErrorLine(err);
  // A stop for a reader gone away is no interrupt key (reportOutputFailure).
  if (tools::Cancelled() && tools::CancelSignal() != SIGPIPE) {
    // The interrupt key stopped the command; the shell and its state go on.
    std::cout << "^C " << words.front() << " cancelled\n";
    // The cancel state outlives the command. Without the reset the next line would be reported as
    // cancelled too.
    tools::ResetCancel();
  }
}

namespace {

// Forgets a failed write and the stop it asked for: the shell goes on.
void forgetOutputFailure() {
  tools::ClearStdoutError();
  // Resets only a stop caused by SIGPIPE, so a stop from another signal is not lost here.
  if (tools::CancelSignal() == SIGPIPE) tools::ResetCancel();
}

// A line whose output could not all be written: the reason goes where it
// can be seen, once, and the next line starts afresh (a reader that has gone
// away stays gone, so each later line says so again, as a shell's own
// commands do).
void reportOutputFailure() {
  // Goes to stderr because stdout is the stream that has just failed.
  if (int failure = tools::StdoutError()) std::fputs(tools::StdoutErrorLine(failure).c_str(), stderr);
  forgetOutputFailure();
}

}  // namespace

// Init must run before the first prompt is built, since the prompt reads the session values. The
// loop has no normal end: it is left by a read error, or by the exit command, which ends the
// process without returning here.
Error Run() {
  Init();
  tools::InstallCancelHandlers(true);
  ShellSetup setup = initShell();
  lineedit::Config cfg;
  cfg.historyFile = tools::MkDir(config::Conf().ReadlineHistoryPath, false);
  cfg.prompt = cmdPrefixPrompt();
  cfg.completer = lineedit::Completer::Word(" ", setup.completers);
  auto [editor, err] = lineedit::Editor::New(cfg);
  if (err) return err;
  while (true) {
    auto [line, rerr] = editor->Readline();
    // What the line editor itself could not show (its prompt, the echo of
    // the keys) is no command's failure.
    forgetOutputFailure();
    if (rerr) return rerr;
    runShell(setup.shellm, line);
    // Pushes buffered text out now, so that a write failure belongs to this line and is seen by
    // the check that follows.
    std::cout.flush();
    reportOutputFailure();
    editor->SetPrompt(cmdPrefixPrompt());
  }
}

}  // namespace orvo::cmd
