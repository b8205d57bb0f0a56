// The local folders a download writes to, reached without following a
// symbolic link below the destination's top folder.
//
// The top folder is opened by its path (it may itself be a link, or lie
// below one). Every folder below it is opened through its parent's open
// folder with O_NOFOLLOW, and every file, temporary and removal below the
// top goes through the open folder that holds it (openat, renameat,
// unlinkat, fstatat without following links): a link put in the way, even
// while the run goes on, is never written or deleted through.
//
// LocalDir is safe to share between threads: Open is serialised, and the
// folder it opened stays open (and the same) for as long as the object
// lives. The functions keep no state.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "drive/context.h"
#include "drive/transfer.h"
#include "tools/error.h"

namespace orvo::drive {

// "PATH is a symbolic link; it was left as it is": why a link where a
// download needs a folder stays as it is.
std::string SymbolicLinkLeft(const std::string& path);

class LocalDir {
 public:
  // Opens the top folder (create: making it and its missing parents first).
  using Opener = std::function<Result<UniqueFd>(bool create)>;

  // The destination's top folder at path, opened by open.
  static std::shared_ptr<LocalDir> Top(std::string path, Opener open);
  // The folder name inside parent; path names it in messages.
  static std::shared_ptr<LocalDir> Below(std::shared_ptr<LocalDir> parent, std::string name, std::string path);

  const std::string& Path() const { return path_; }
  // The open folder (made first when it is missing and create is set),
  // or -1 when it is missing and create is not set. A folder below the
  // top that is a symbolic link fails with SymbolicLinkLeft.
  Result<int> Open(bool create);

 private:
  LocalDir() = default;

  std::string path_;
  std::string name_;                  // below the top: its name in the parent
  std::shared_ptr<LocalDir> parent_;  // below the top: the parent; else nullptr
  Opener open_;                       // the top: how it is opened
  std::mutex mu_;                     // guards fd_
  UniqueFd fd_;
};

class File;

// How a download opens its top folder at path: made with its missing
// parents by f's createLocalFileRevise when create is set, else opened when
// it is there.
LocalDir::Opener OpenerOf(File& f, Context* ctx, std::string path);

// The folder rel ("" or names joined by "/") below the open folder at,
// opened without following a link; shown names it in errors.
Result<UniqueFd> OpenBelow(int at, const std::string& rel, const std::string& shown);

// Removes the entry name of the open folder at, without following a link:
// a link or file itself, a folder with everything below it. An entry that
// is gone already is no error. shown names it in errors.
Error RemoveEntryAt(int at, const std::string& name, const std::string& shown);
// How many entries RemoveEntryAt would remove (the entry itself included;
// 0 when it is gone).
Result<int64_t> CountEntryAt(int at, const std::string& name, const std::string& shown);

// Renames the entry name of the open folder at to a fresh local aside name
// (temp_names.h), never over another entry; the new name.
Result<std::string> MoveAsideAt(int at, const std::string& name, const std::string& shown);
// Renames the aside back to name, never over another entry.
Error PutBackAt(int at, const std::string& aside, const std::string& name, const std::string& shown);

}  // namespace orvo::drive
