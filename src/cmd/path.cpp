#include "cmd/path.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "apierror/orvoerror.h"
#include "cmd/session.h"

namespace orvo::cmd {

namespace {

constexpr std::string_view kSchemePrefix = "orvo://";

// The root "/" becomes "", so joining "/" and "x" to it gives "/x" and not "//x".
std::string dropOneTrailingSlash(const std::string& s) {
  return !s.empty() && s.back() == '/' ? s.substr(0, s.size() - 1) : s;
}

// The current remote folder, one trailing "/" dropped, "/" and the text.
std::string joinRemote(const std::string& text) { return dropOneTrailingSlash(CurRemotePath) + "/" + text; }

// An optional sign followed by decimal digits that fit a signed 64-bit number.
bool isDecimalInteger(const std::string& s) {
  size_t i = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
  if (i == s.size()) return false;
  size_t digits = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    // Leading zeros are not counted, so padding cannot make a small number look too long.
    if (digits > 0 || s[i] != '0') ++digits;
  }
  if (digits < 19) return true;
  if (digits > 19) return false;
  // At exactly 19 significant digits the last 19 characters are the whole magnitude, and strings
  // of equal length compare in numeric order. "-9223372036854775808" passes; without its sign it
  // fails.
  std::string mag = s.substr(s.size() - 19);
  return mag <= (s[0] == '-' ? "9223372036854775808" : "9223372036854775807");
}

PathArg remoteArg(std::string drive, std::string path) { return PathArg{true, std::move(drive), std::move(path), {}}; }
PathArg localArg(std::string path) { return PathArg{false, "", std::move(path), {}}; }
PathArg failed(Error e) { return PathArg{false, "", "", std::move(e)}; }

PathArg notFound(const std::string& lpath) {
  return failed(Error::New(lpath + ": No such file or directory", ErrorKind::kNotFound));
}

// The colon rule; `forShell` keeps a text without ":" as typed.
PathArg colonRule(const std::string& lpath, std::string text, bool forShell) {
  auto colon = text.find(':');
  if (colon == std::string::npos) {
    return remoteArg(CurRemoteDrive, forShell ? text : joinRemote(text));
  }
  // A missing drive id is filled in before the check below: with current drive "5", ":/a" becomes
  // "5:/a".
  if (colon == 0) {
    text = CurRemoteDrive + text;
    colon = CurRemoteDrive.size();
  }
  std::string drive = text.substr(0, colon);
  // The error quotes lpath, the argument as typed, because text may have been rewritten by now.
  if (!isDecimalInteger(drive)) return notFound(lpath);
  std::string path = text.substr(colon + 1);
  return remoteArg(drive, path.empty() ? "/" : path);
}

PathArg parse(const std::string& lpath, bool forShell) {
  if (lpath.starts_with(kSchemePrefix)) {
    std::string rest = lpath.substr(kSchemePrefix.size());
    if (rest.empty() || rest == "/") rest = CurRemoteDrive + ":/";
    return colonRule(lpath, rest, forShell);
  }
  if (lpath.empty()) return colonRule(lpath, lpath, forShell);
  switch (lpath[0]) {
    case '.':
      if (!forShell) return remoteArg(CurRemoteDrive, CleanSlashPath(joinRemote(lpath)));
      return remoteArg(CurRemoteDrive, lpath.starts_with("..") ? lpath : CurRemotePath);
    case '/':
      return remoteArg(CurRemoteDrive, lpath);
    // Tested before the colon rule, so "0:/a" is refused although "0" is a decimal integer.
    case '0':
      return failed(apierror::InvalidFieldWrongFormat(lpath, ""));
    case '@':
      return localArg(lpath.size() == 1 ? CurPath : lpath.substr(1));
    default:
      return colonRule(lpath, lpath, forShell);
  }
}

}  // namespace

std::string CleanSlashPath(const std::string& path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string seg = path.substr(start, end - start);
    if (seg.empty() || seg == ".") {
      // dropped
    } else if (seg == "..") {
      // A relative path keeps the ".." it cannot resolve: "a/../../b" becomes "../b", while
      // "/../b" becomes "/b".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(seg);
      }
    } else {
      parts.push_back(seg);
    }
    start = end + 1;
  }
  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? "/" : "") + parts[i];
  return out.empty() ? "." : out;
}

PathArg parsePath(const std::string& lpath) { return parse(lpath, false); }

PathArg parsePathForShell(const std::string& lpath) { return parse(lpath, true); }

Result<std::string> LocalFullPath(const std::string& lpath) {
  std::string p = lpath;
  if (!p.empty() && p[0] != '/') p = CurPath + "/" + p;
  if (p.empty() || p[0] != '/') {
    std::vector<char> buf(4096);
    // ERANGE means the buffer was too small, so it doubles from 4096 until the folder fits; other
    // errors end the call.
    while (getcwd(buf.data(), buf.size()) == nullptr) {
      if (errno != ERANGE) return {"", Error::New(std::string("getwd: ") + std::strerror(errno))};
      buf.resize(buf.size() * 2);
    }
    p = std::string(buf.data()) + "/" + p;
  }
  return {CleanSlashPath(p), {}};
}

std::string LocalArgPath(const std::string& spath) {
  if (spath.empty() || spath[0] == '/' || CurPath.empty() || CurPath[0] != '/') return spath;
  return dropOneTrailingSlash(CurPath) + "/" + spath;
}

Result<std::string> RemoteFullPath(const std::string& spath) {
  std::string p = spath;
  if (!p.empty() && p[0] != '/') p = CurRemotePath + "/" + p;
  // An empty argument takes CurRemotePath itself; with "/a" this makes "//a", which the cleaning
  // reduces to "/a".
  if (p.empty() || p[0] != '/') p = "/" + (p.empty() ? CurRemotePath : p);
  return {CleanSlashPath(p), {}};
}

}  // namespace orvo::cmd
