// cd, pwd and exit: the shell's own commands.
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "cmd/path.h"
#include "cmd/session.h"
#include "cmd/shell_commands.h"
#include "tools/tools.h"

namespace orvo::cmd {

namespace {

// Removes one separator at most: "/a//" becomes "/a/", and "/" becomes "". Callers rely on the
// empty result when they join a name to the root, so that it gives "/a" and not "//a".
std::string dropOneTrailing(std::string s, const std::string& sep) {
  if (!sep.empty() && s.size() >= sep.size() && s.compare(s.size() - sep.size(), sep.size(), sep) == 0) {
    s.resize(s.size() - sep.size());
  }
  return s;
}

// The system's text for an errno, as the path error of an open prints it.
std::string errnoText(int e) {
  std::string t = std::strerror(e);
  if (!t.empty()) t[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(t[0])));
  return t;
}

// Makes no call to the drive and has no error to report. From "/docs" the word "a" gives
// "/docs/a"; from "/" it gives "/a".
void cdRemote(const PathArg& p) {
  CurRemoteDrive = p.driveID;
  std::string path = p.spath;
  if (path.empty() || path[0] != '/') path = dropOneTrailing(CurRemotePath, "/") + "/" + path;
  path = dropOneTrailing(tools::LiunxPathAbs(path, CurRemotePath), "/");
  // The root loses its only "/" in the line above and gets it back here, so CurRemotePath is never
  // empty after a cd.
  CurRemotePath = path.empty() ? "/" : path;
}

Error cdLocal(std::string path) {
  if (path.empty() || path[0] != '/') {
    const std::string sep = tools::PathSpearetor(CurPath);
    path = dropOneTrailing(CurPath, sep) + sep + tools::ReplaceAllInvalidSeparetor(path, sep);
  }
  auto [abs, err] = LocalFullPath(path);
  if (err) return err;
  int fd = open(abs.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error::New("open " + abs + ": " + errnoText(errno));
  close(fd);
  // Assigned last, so a failed cd keeps the old folder. Only this session value changes; the
  // process's own working folder stays where it was.
  CurPath = abs;
  return {};
}

}  // namespace

std::vector<std::string> CdShell::Complete(const std::string& line) {
  const CompletionRow& c = Row("cd").complete;
  return completion.completeWithCountWhere("cd", line, c.fileType, c.count, c.where);
}

Error CdShell::Run(const std::vector<std::string>& args) {
  // Anything but exactly one argument is ignored without a message, so a bare "cd" changes
  // nothing.
  if (args.size() != 1) return {};
  PathArg p = parsePathForShell(args[0]);
  if (p.e) {
    // Errors are printed here and an empty Error is returned; otherwise runShell would print them
    // a second time.
    std::cout << p.e.text() << "\n";
    return {};
  }
  if (p.remote) {
    cdRemote(p);
    return {};
  }
  if (Error err = cdLocal(p.spath)) std::cout << err.text() << "\n";
  return {};
}

Error PwdShell::Run(const std::vector<std::string>&) {
  std::cout << "orvo:\t" << CurRemoteDrive << ":" << CurRemotePath << ":\n";
  std::cout << "local:\t@" << CurPath << ":\n";
  return {};
}

Error ExitShell::Run(const std::vector<std::string>&) {
  // _Exit runs no destructors and flushes no streams, so both flushes are needed to keep output
  // still in the buffers.
  std::cout.flush();
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace orvo::cmd
