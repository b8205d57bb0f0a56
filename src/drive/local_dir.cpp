/*
 * Opens, counts, renames and removes local entries by single names relative to an open folder, so
 * a path below the top is not resolved again as a whole. LocalDir objects form a chain: Open first
 * opens the parent, then its own name in it, and keeps the descriptor. The free functions borrow
 * such a descriptor from the caller and leave it open. Removing and counting share one recursive
 * walk, so both visit entries by the same rules.
 */
#include "drive/local_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "drive/temp_names.h"
#include "tools/tools.h"

namespace orvo::drive {

namespace {

// O_NOFOLLOW guards just the last component of a path, which is why callers pass one name at a
// time.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Why the folder name of at could not be opened (errno as openat left it).
Error openFailed(int at, const std::string& name, const std::string& shown) {
  // Saved first, because fstatat may overwrite errno. ENOTDIR can mean a plain file as well as a
  // link, and the second look tells them apart.
  int err = errno;
  struct stat st {};
  if ((err == ELOOP || err == ENOTDIR) && ::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISLNK(st.st_mode)) {
    return Error::New(SymbolicLinkLeft(shown));
  }
  return sysError("open " + shown, err);
}

// Counts (and with remove, removes) the entry name of at and what is below it.
Error walkEntry(int at, const std::string& name, const std::string& shown, bool remove, int64_t* count) {
  struct stat st {};
  if (::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? Error() : sysError("stat " + shown, errno);
  }
  auto plain = [&]() -> Error {
    ++*count;
    if (remove && ::unlinkat(at, name.c_str(), 0) != 0 && errno != ENOENT) return sysError("remove " + shown, errno);
    return Error();
  };
  if (!S_ISDIR(st.st_mode)) return plain();
  int fd = ::openat(at, name.c_str(), kFolderFlags);
  if (fd < 0) {
    if (errno == ENOENT) return Error();
    // Turned into a link or a file since: that is what goes.
    if (errno == ELOOP || errno == ENOTDIR) return plain();
    return sysError("open " + shown, errno);
  }
  // On success the stream owns fd, and closedir closes it.
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return sysError("open " + shown, errno);
  }
  // The names are collected before anything is removed, so the folder does not change under
  // readdir.
  std::vector<std::string> names;
  for (;;) {
    // readdir returns null both at the end and on failure; only an errno cleared beforehand tells
    // the two apart.
    errno = 0;
    struct dirent* ent = ::readdir(dir);
    if (ent == nullptr) {
      if (errno != 0) {
        Error e = sysError("read " + shown, errno);
        ::closedir(dir);
        return e;
      }
      break;
    }
    std::string n = ent->d_name;
    if (n != "." && n != "..") names.push_back(std::move(n));
  }
  Error err;
  for (const auto& n : names) {
    err = walkEntry(::dirfd(dir), n, shown + "/" + n, remove, count);
    if (err) break;
  }
  ::closedir(dir);
  // After a failure below, the folder itself is neither counted nor removed; entries removed so
  // far stay removed. Otherwise it counts after its contents: a folder with two files gives 3.
  if (err) return err;
  ++*count;
  if (remove && ::unlinkat(at, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
    return sysError("remove " + shown, errno);
  }
  return Error();
}

}  // namespace

std::string SymbolicLinkLeft(const std::string& path) { return path + " is a symbolic link; it was left as it is"; }

std::shared_ptr<LocalDir> LocalDir::Top(std::string path, Opener open) {
  std::shared_ptr<LocalDir> d(new LocalDir());
  d->path_ = std::move(path);
  d->open_ = std::move(open);
  return d;
}

std::shared_ptr<LocalDir> LocalDir::Below(std::shared_ptr<LocalDir> parent, std::string name, std::string path) {
  std::shared_ptr<LocalDir> d(new LocalDir());
  d->path_ = std::move(path);
  d->name_ = std::move(name);
  d->parent_ = std::move(parent);
  return d;
}

// The returned descriptor stays owned by this object, so the caller must not close it. A result of
// -1 without an error means missing, so both values need checking. The lock is held while the
// parent opens, so locks are taken from child to parent.
Result<int> LocalDir::Open(bool create) {
  std::lock_guard lk(mu_);
  if (fd_.get() >= 0) return {fd_.get(), Error()};
  if (!parent_) {
    auto [fd, err] = open_(create);
    if (err) return {-1, err};
    if (fd.get() < 0) return {-1, Error()};
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return {-1, sysError("stat " + path_, errno)};
    if (!S_ISDIR(st.st_mode)) return {-1, Error::New("open " + path_ + ": " + std::strerror(ENOTDIR))};
    fd_ = std::move(fd);
    return {fd_.get(), Error()};
  }
  auto [at, err] = parent_->Open(create);
  if (err || at < 0) return {-1, err};
  int fd = ::openat(at, name_.c_str(), kFolderFlags);
  if (fd < 0 && errno == ENOENT && create) {
    // EEXIST means something else made the entry in the meantime; the second openat then decides
    // whether it is a usable folder.
    if (::mkdirat(at, name_.c_str(), 0755) != 0 && errno != EEXIST) return {-1, sysError("mkdir " + path_, errno)};
    fd = ::openat(at, name_.c_str(), kFolderFlags);
  }
  if (fd < 0) {
    // Nothing is kept for a missing folder, so a later call with create set can still make it.
    if (errno == ENOENT && !create) return {-1, Error()};
    return {-1, openFailed(at, name_, path_)};
  }
  fd_ = UniqueFd(fd);
  return {fd, Error()};
}

Result<UniqueFd> OpenBelow(int at, const std::string& rel, const std::string& shown) {
  // Starting from a duplicate gives the result its own descriptor and leaves the caller's open,
  // even when rel is empty.
  UniqueFd cur(::fcntl(at, F_DUPFD_CLOEXEC, 0));
  if (cur.get() < 0) return {UniqueFd(), sysError("open " + shown, errno)};
  for (const auto& name : tools::Split(rel, "/")) {
    if (name.empty()) continue;
    int fd = ::openat(cur.get(), name.c_str(), kFolderFlags);
    if (fd < 0) return {UniqueFd(), openFailed(cur.get(), name, shown)};
    cur = UniqueFd(fd);
  }
  return {std::move(cur), Error()};
}

Error RemoveEntryAt(int at, const std::string& name, const std::string& shown) {
  int64_t count = 0;
  return walkEntry(at, name, shown, true, &count);
}

Result<int64_t> CountEntryAt(int at, const std::string& name, const std::string& shown) {
  int64_t count = 0;
  Error err = walkEntry(at, name, shown, false, &count);
  return {count, err};
}

Result<std::string> MoveAsideAt(int at, const std::string& name, const std::string& shown) {
  // RENAME_NOREPLACE reports a taken name as EEXIST, and another name is tried, eleven attempts at
  // most.
  for (int attempt = 0;; ++attempt) {
    std::string aside = LocalAsideName(name);
    if (::renameat2(at, name.c_str(), at, aside.c_str(), RENAME_NOREPLACE) == 0) return {aside, Error()};
    if (errno != EEXIST || attempt >= 10) return {"", sysError("rename " + shown, errno)};
  }
}

Error PutBackAt(int at, const std::string& aside, const std::string& name, const std::string& shown) {
  // If name has been taken again, this fails and the entry stays under its aside name.
  if (::renameat2(at, aside.c_str(), at, name.c_str(), RENAME_NOREPLACE) != 0) {
    return sysError("rename " + shown, errno);
  }
  return Error();
}

}  // namespace orvo::drive
