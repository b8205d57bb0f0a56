// Local file-system helpers: folder creation with "~/" expansion, folder
// listing and not-found checks. Safe to call from any thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/error.h"

namespace orvo::tools {

// What a listing knows of one local entry (from lstat for folder entries).
struct FileInfo {
  std::string name;  // base name
  int64_t size = 0;
  bool is_dir = false;
  mode_t mode = 0;  // st_mode: type and permission bits
  std::chrono::system_clock::time_point mtime;

  // The mode as Go's FileMode prints it: "drwxr-xr-x", "-rw-r--r--", "Lrwxrwxrwx".
  std::string ModeString() const;
};

// Expands a leading "~/" to the home folder and creates the folder that
// would hold `filename` (all missing ancestors, 0755). Returns the expanded
// path. With witherr a failure ends the process: the error text on standard
// error and exit status 1; without it failures are ignored (an unknown home
// folder counts as empty). An empty filename is returned unchanged.
std::string MkDir(const std::string& filename, bool witherr);

// MkDir's work without ending the process: the expanded path and the error
// when the folder cannot be made; when the home folder is unknown, an empty
// path and that error.
Result<std::string> MakeFolderFor(const std::string& filename);

// Creates the folder dir and its missing ancestors with the given mode (less
// the umask); an existing folder is left as it is. The error names the
// folder that could not be made.
Error MkDirAll(const std::string& dir, mode_t mode);

// The home folder ($HOME, else the password database); error when neither knows it.
Result<std::string> HomeDir();

// Whether the open file descriptor fd is a folder; false and the error when
// its status cannot be read.
Result<bool> IsDir(int fd);

// The entries of a local folder in the order the system lists them ("." and
// ".." left out), or the entry itself when path is not a folder. Failures
// are "Open: <path> No such file or directory" and "Readdir: <path> No such
// directory", whatever the cause (the open failure's kind is its cause's).
Result<std::vector<FileInfo>> EchoRealFiles(const std::string& path);

// Whether an error is of kind not found: a file or folder that does not exist.
bool ErrIsNotFoundFile(const Error& e);

}  // namespace orvo::tools
