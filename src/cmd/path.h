// Path arguments: "@" before a local path, a drive id and ":" before a remote
// path, a path beginning with "/" on the current drive, anything else relative
// to the current remote folder; "orvo://" may precede a remote form.
// Defaults come from the session state (cmd/session.h); main thread only.
#pragma once

#include <string>

#include "tools/error.h"

namespace orvo::cmd {

// What a path argument names.
struct PathArg {
  bool remote = false;
  std::string driveID;  // empty for local paths
  std::string spath;    // the path (local paths without their "@")
  Error e;              // set when the argument cannot be read
};

// For the arguments of the one-shot commands: relative remote paths are joined
// to CurRemotePath. Errors: "<arg>: No such file or directory" for a drive id
// that is not a decimal integer, the wrong-format error for an argument
// beginning with "0". An empty argument names the current remote folder.
PathArg parsePath(const std::string& lpath);

// For cd and completion: like parsePath, but relative remote paths stay
// relative (the callers join them), ".." words stay as typed, and any other
// word beginning with "." names CurRemotePath.
PathArg parsePathForShell(const std::string& lpath);

// A local path made absolute: a non-empty path not beginning with "/" is
// joined to CurPath, then the result is resolved against the working folder
// and cleaned of "." and "..". The error comes from reading the working folder.
Result<std::string> LocalFullPath(const std::string& lpath);

// A local path for the operations that take it as given (uploads, downloads,
// sha1): a relative path is joined to CurPath when that is an absolute folder
// (the shell's, which cd changes); while CurPath is the working folder "./"
// (one-shot mode) it stays as given. Nothing is cleaned, so a trailing "/"
// keeps its meaning.
std::string LocalArgPath(const std::string& spath);

// The same for remote paths with CurRemotePath; the result always begins
// with "/". Never fails.
Result<std::string> RemoteFullPath(const std::string& spath);

// The shortest "/"-separated path naming the same place: repeated "/" made
// one, "." segments dropped, ".." segments removing the one before them
// (never above the root), no trailing "/" but for the root; "" becomes ".".
std::string CleanSlashPath(const std::string& path);

}  // namespace orvo::cmd
