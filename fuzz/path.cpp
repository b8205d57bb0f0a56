// Path arguments: parsePath, parsePathForShell, CleanSlashPath and
// RemoteFullPath over any text, with a fixed session (drive "7", remote
// folder "/docs/2024", local folder "/home/u").
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "cmd/path.h"
#include "cmd/session.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// An optional sign and at least one decimal digit.
bool signedDigits(const std::string& s) {
  size_t i = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
  if (i == s.size()) return false;
  for (; i < s.size(); ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

// What every parsed argument must look like.
void checkArg(const orvo::cmd::PathArg& p) {
  if (p.e) {
    check(!p.remote && p.driveID.empty() && p.spath.empty() && !p.e.text().empty());
    return;
  }
  if (p.remote) {
    check(signedDigits(p.driveID));
  } else {
    check(p.driveID.empty());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orvo::cmd;
  CurRemoteDrive = "7";
  CurRemotePath = "/docs/2024";
  CurPath = "/home/u";
  const std::string text(reinterpret_cast<const char*>(data), size);

  PathArg p = parsePath(text);
  checkArg(p);
  // Relative remote forms are joined to the current folder.
  if (!p.e && p.remote && text.find(':') == std::string::npos && !text.starts_with("orvo://")) {
    check(p.spath.starts_with("/"));
  }
  checkArg(parsePathForShell(text));

  // The cleaned form: never empty, idempotent, no empty, "." or ".." segment
  // inside an absolute path.
  const std::string clean = CleanSlashPath(text);
  check(!clean.empty());
  check(CleanSlashPath(clean) == clean);
  check(clean.find("//") == std::string::npos);
  if (clean.starts_with("/")) {
    check(clean == "/" || !clean.ends_with("/"));
    check(clean.find("/./") == std::string::npos && !clean.ends_with("/."));
    check(clean.find("/../") == std::string::npos && !clean.ends_with("/..") );
  }

  auto [full, err] = RemoteFullPath(text);
  check(!err && full.starts_with("/"));
  return 0;
}
