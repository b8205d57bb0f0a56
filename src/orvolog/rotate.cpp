#include "orvolog/rotate.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

namespace orvo::orvolog {

namespace {

constexpr const char* kBackupTimeFormat = "%04d-%02d-%02dT%02d-%02d-%02d.%03d";
constexpr size_t kBackupTimeLen = 23;  // "2020-05-20T02-11-12.345"
// How often one write goes over to another writer's file or rotates before
// it writes where it stands (writers that rotate without end cannot hold it).
constexpr int kMaxTurns = 16;

struct Parts {
  std::string dir, prefix, ext;  // prefix = base name without extension, plus "-"
};

// "/var/log/app.log" gives dir "/var/log", prefix "app-" and ext ".log". A name without a slash
// gets dir ".", and a leading dot does not start an extension: ".trace" gives prefix ".trace-" and
// an empty ext.
Parts splitName(const std::string& filename) {
  Parts p;
  size_t slash = filename.rfind('/');
  p.dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : filename.substr(0, slash));
  std::string base = slash == std::string::npos ? filename : filename.substr(slash + 1);
  size_t dot = base.rfind('.');
  if (dot == std::string::npos || dot == 0) dot = base.size();
  p.ext = base.substr(dot);
  p.prefix = base.substr(0, dot) + "-";
  return p;
}

std::string inDir(const Parts& p, const std::string& name) { return (p.dir == "/" ? "" : p.dir) + "/" + name; }

std::string sysErr(const std::string& what, const std::string& path, int err) {
  return what + " " + path + ": " + std::strerror(err);
}

// A backup name's time and number ("...345" is 0, "...345-2" is 2); false
// when the middle part is no backup's.
bool parseBackup(const std::string& s, std::chrono::system_clock::time_point& t, unsigned long& n) {
  int Y, M, D, h, m, sec, ms;
  char tail;
  if (s.size() < kBackupTimeLen ||
      std::sscanf(s.substr(0, kBackupTimeLen).c_str(), "%4d-%2d-%2dT%2d-%2d-%2d.%3d%c", &Y, &M, &D, &h, &m, &sec, &ms,
                  &tail) != 7) {
    return false;
  }
  n = 0;
  if (s.size() > kBackupTimeLen) {
    std::string num = s.substr(kBackupTimeLen + 1);
    if (s[kBackupTimeLen] != '-' || num.empty() || num.size() > 9 ||
        !std::all_of(num.begin(), num.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return false;
    }
    n = std::stoul(num);
  }
  std::chrono::year_month_day ymd{std::chrono::year(Y), std::chrono::month(static_cast<unsigned>(M)),
                                  std::chrono::day(static_cast<unsigned>(D))};
  if (!ymd.ok()) return false;
  t = std::chrono::sys_days(ymd) + std::chrono::hours(h) + std::chrono::minutes(m) + std::chrono::seconds(sec) +
      std::chrono::milliseconds(ms);
  return true;
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// A file system without these locks leaves the write unlocked, as it was.
void lockFile(int fd, int how) {
  while (flock(fd, how) != 0 && errno == EINTR) {
  }
}

Error writeAll(int fd, std::string_view data, const std::string& filename) {
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::New(sysErr("write", filename, errno));
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return Error();
}

// The number the next backup of this time takes: none (-1) when no backup
// has the time, else one more than the highest (pruning takes the lowest
// first, so a lower free number would sort as older than it is).
long nextNumber(const Parts& parts, const std::string& stamp) {
  long highest = -1;
  DIR* dir = opendir(parts.dir.c_str());
  if (dir == nullptr) return 0;
  const std::string head = parts.prefix + stamp;
  while (struct dirent* ent = readdir(dir)) {
    std::string name = ent->d_name;
    if (name.size() < head.size() + parts.ext.size() || name.compare(0, head.size(), head) != 0 ||
        name.compare(name.size() - parts.ext.size(), parts.ext.size(), parts.ext) != 0) {
      continue;
    }
    std::chrono::system_clock::time_point t;
    unsigned long n = 0;
    if (parseBackup(name.substr(parts.prefix.size(), name.size() - parts.prefix.size() - parts.ext.size()), t, n)) {
      highest = std::max(highest, static_cast<long>(n));
    }
  }
  closedir(dir);
  return highest + 1;
}

// Renames from to a backup name of this time that no file holds. A from
// that is gone is no failure.
Error renameToFree(const std::string& from, const Parts& parts, const std::string& stamp) {
  for (long n = nextNumber(parts, stamp), tries = 0; tries < 1000; ++n, ++tries) {
    std::string name = inDir(parts, parts.prefix + stamp + (n == 0 ? "" : "-" + std::to_string(n)) + parts.ext);
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) == 0) return Error();
    int err = errno;
    if (err == EEXIST) continue;
    if (err == EINVAL || err == ENOSYS || err == ENOTSUP) {
      // No such rename here: the lock every rotation holds keeps the look and the rename together.
      struct stat st {};
      if (lstat(name.c_str(), &st) == 0) continue;
      if (rename(from.c_str(), name.c_str()) == 0) return Error();
      err = errno;
    }
    if (err == ENOENT) return Error();
    return Error::New("can't rename log file: " + sysErr("rename", from, err));
  }
  return Error::New("can't rename log file " + from + ": the backup names of " + stamp + " are taken");
}

}  // namespace

RotatingWriter::RotatingWriter(std::string filename, int64_t maxSizeBytes, int maxBackups, int maxAgeDays, Clock now)
    : filename_(std::move(filename)),
      maxSize_(maxSizeBytes),
      maxBackups_(maxBackups),
      maxAgeDays_(maxAgeDays),
      clock_(std::move(now)) {}

RotatingWriter::~RotatingWriter() {
  if (fd_ >= 0) close(fd_);
}

std::chrono::system_clock::time_point RotatingWriter::now() const {
  return clock_ ? clock_() : std::chrono::system_clock::now();
}

namespace {

std::string stampOf(std::chrono::system_clock::time_point t) {
  auto secs = std::chrono::floor<std::chrono::seconds>(t);
  int ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(t - secs).count());
  time_t tt = static_cast<time_t>(secs.time_since_epoch().count());
  struct tm tm {};
  gmtime_r(&tt, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, kBackupTimeFormat, tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                tm.tm_min, tm.tm_sec, ms);
  return buf;
}

}  // namespace

std::string RotatingWriter::BackupName(std::chrono::system_clock::time_point t) const {
  Parts p = splitName(filename_);
  return inDir(p, p.prefix + stampOf(t) + p.ext);
}

Error RotatingWriter::CanWrite(const std::string& filename) {
  if (access(filename.c_str(), F_OK) == 0) {
    if (access(filename.c_str(), W_OK) != 0) return Error::New(sysErr("open", filename, errno));
    return Error();
  }
  if (errno == ENOENT && access(splitName(filename).dir.c_str(), W_OK | X_OK) == 0) return Error();
  return Error::New(sysErr("open", filename, errno));
}

Error RotatingWriter::Write(std::string_view data) {
  std::lock_guard<std::mutex> lock(mu_);
  const auto len = static_cast<int64_t>(data.size());
  for (int turn = 0;; ++turn) {
    if (fd_ < 0) {
      if (Error e = open()) return e;
    }
    // Held from the look at the file to the end of the write: the size a
    // writer sees is the size it writes at, whatever other processes do.
    lockFile(fd_, LOCK_EX);
    const bool settled = turn >= kMaxTurns;
    struct stat mine {}, atPath {};
    if (fstat(fd_, &mine) != 0) {
      Error e = Error::New(sysErr("stat", filename_, errno));
      close(fd_);
      fd_ = -1;
      return e;
    }
    if (!settled && (stat(filename_.c_str(), &atPath) != 0 || !sameFile(mine, atPath))) {
      // Rotated or removed by another writer: the file at the path from now on.
      close(fd_);
      fd_ = -1;
      continue;
    }
    if (!settled && maxSize_ > 0 && mine.st_size > 0 && mine.st_size + len > maxSize_) {
      Error e = rotate(mine.st_mode & 07777);
      close(fd_);  // lets the writers waiting for the lock see the new file
      fd_ = -1;
      if (e) return e;
      continue;
    }
    Error e = writeAll(fd_, data, filename_);
    lockFile(fd_, LOCK_UN);
    return e;
  }
}

Error RotatingWriter::open() {
  if (!cleaned_) {
    cleaned_ = true;
    cleanUp();
  }
  for (int tries = 0; tries < kMaxTurns; ++tries) {
    int fd = ::open(filename_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
      fd = ::open(filename_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, nextMode_);
      if (fd >= 0 && replacing_) fchmod(fd, nextMode_);  // the fresh file keeps the mode of the one it replaces
      if (fd < 0 && errno == EEXIST) continue;          // another writer began it just now
    } else if (fd < 0 && (errno == EACCES || errno == EPERM)) {
      // A file we may not append to is moved aside like a full one.
      struct stat st {};
      if (stat(filename_.c_str(), &st) == 0) {
        if (Error e = rotate(st.st_mode & 07777)) return e;
        continue;
      }
    }
    if (fd < 0) return Error::New(sysErr("open", filename_, errno));
    fd_ = fd;
    replacing_ = false;
    return Error();
  }
  return Error::New("open " + filename_ + ": the file kept changing");
}

Error RotatingWriter::rotate(unsigned mode) {
  Error e = renameToFree(filename_, splitName(filename_), stampOf(now()));
  if (e) return e;
  nextMode_ = mode;
  replacing_ = true;
  cleanUp();
  return Error();
}

void RotatingWriter::cleanUp() {
  if (maxBackups_ == 0 && maxAgeDays_ <= 0) return;
  Parts p = splitName(filename_);
  DIR* dir = opendir(p.dir.c_str());
  if (dir == nullptr) return;
  struct Backup {
    std::string path;
    std::chrono::system_clock::time_point t;
    unsigned long n = 0;
  };
  std::vector<Backup> backups;
  while (struct dirent* ent = readdir(dir)) {
    std::string name = ent->d_name;
    if (name.size() <= p.prefix.size() + p.ext.size() || name.compare(0, p.prefix.size(), p.prefix) != 0 ||
        name.compare(name.size() - p.ext.size(), p.ext.size(), p.ext) != 0) {
      continue;
    }
    std::string middle = name.substr(p.prefix.size(), name.size() - p.prefix.size() - p.ext.size());
    Backup b;
    if (!parseBackup(middle, b.t, b.n)) continue;
    b.path = inDir(p, name);
    backups.push_back(std::move(b));
  }
  closedir(dir);
  std::sort(backups.begin(), backups.end(),
            [](const Backup& a, const Backup& b) { return a.t != b.t ? a.t > b.t : a.n > b.n; });
  std::vector<std::string> doomed;
  if (maxBackups_ < 0) {
    for (const auto& b : backups) doomed.push_back(b.path);
    backups.clear();
  } else if (maxBackups_ > 0 && backups.size() > static_cast<size_t>(maxBackups_)) {
    for (size_t i = static_cast<size_t>(maxBackups_); i < backups.size(); ++i) doomed.push_back(backups[i].path);
    backups.resize(static_cast<size_t>(maxBackups_));
  }
  if (maxAgeDays_ > 0) {
    auto cutoff = now() - std::chrono::hours(24) * maxAgeDays_;
    for (const auto& b : backups) {
      if (b.t < cutoff) doomed.push_back(b.path);
    }
  }
  for (const auto& path : doomed) unlink(path.c_str());
}

}  // namespace orvo::orvolog
