#include "orvolog/rotate.h"

#include <dirent.h>
#include <fcntl.h>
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

struct Parts {
  std::string dir, prefix, ext;  // prefix = base name without extension, plus "-"
};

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

std::string sysErr(const std::string& what, const std::string& path, int err) {
  return what + " " + path + ": " + std::strerror(err);
}

// Reads the time of a backup name's middle part; false when it is no backup time.
bool parseBackupTime(const std::string& s, std::chrono::system_clock::time_point& out) {
  int Y, M, D, h, m, sec, ms;
  char tail;
  if (s.size() != 23 || std::sscanf(s.c_str(), "%4d-%2d-%2dT%2d-%2d-%2d.%3d%c", &Y, &M, &D, &h, &m, &sec, &ms, &tail) != 7) {
    return false;
  }
  std::chrono::year_month_day ymd{std::chrono::year(Y), std::chrono::month(static_cast<unsigned>(M)),
                                  std::chrono::day(static_cast<unsigned>(D))};
  if (!ymd.ok()) return false;
  out = std::chrono::sys_days(ymd) + std::chrono::hours(h) + std::chrono::minutes(m) + std::chrono::seconds(sec) +
        std::chrono::milliseconds(ms);
  return true;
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

std::string RotatingWriter::BackupName(std::chrono::system_clock::time_point t) const {
  Parts p = splitName(filename_);
  auto secs = std::chrono::floor<std::chrono::seconds>(t);
  int ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(t - secs).count());
  time_t tt = static_cast<time_t>(secs.time_since_epoch().count());
  struct tm tm {};
  gmtime_r(&tt, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, kBackupTimeFormat, tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                tm.tm_min, tm.tm_sec, ms);
  std::string dir = p.dir == "/" ? "" : p.dir;
  return dir + "/" + p.prefix + buf + p.ext;
}

Error RotatingWriter::Write(std::string_view data) {
  std::lock_guard<std::mutex> lock(mu_);
  auto len = static_cast<int64_t>(data.size());
  const bool limited = maxSize_ > 0;
  if (limited && len > maxSize_) {
    return Error::New("write length " + std::to_string(len) + " exceeds maximum file size " +
                      std::to_string(maxSize_));
  }
  if (fd_ < 0) {
    if (Error e = openExistingOrNew(data.size())) return e;
  }
  if (limited && size_ + len > maxSize_) {
    if (Error e = rotate()) return e;
  }
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(fd_, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::New(sysErr("write", filename_, errno));
    }
    p += n;
    left -= static_cast<size_t>(n);
    size_ += n;
  }
  return Error();
}

Error RotatingWriter::openExistingOrNew(size_t writeLen) {
  cleanUp();
  struct stat st {};
  if (stat(filename_.c_str(), &st) != 0) {
    if (errno == ENOENT) return openNew();
    return Error::New(sysErr("error getting log file info:", filename_, errno));
  }
  if (maxSize_ > 0 && st.st_size + static_cast<int64_t>(writeLen) >= maxSize_) return rotate();
  int fd = open(filename_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return openNew();  // a file we cannot append to is replaced
  fd_ = fd;
  size_ = st.st_size;
  return Error();
}

Error RotatingWriter::openNew() {
  mode_t mode = 0644;
  bool replacing = false;
  struct stat st {};
  if (stat(filename_.c_str(), &st) == 0) {
    replacing = true;
    mode = st.st_mode & 07777;
    std::string backup = BackupName(now());
    if (rename(filename_.c_str(), backup.c_str()) != 0) {
      return Error::New("can't rename log file: " + sysErr("rename", filename_, errno));
    }
  }
  int fd = open(filename_.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return Error::New("can't open new logfile: " + sysErr("open", filename_, errno));
  if (replacing) fchmod(fd, mode);  // the fresh file keeps the mode of the one it replaces
  fd_ = fd;
  size_ = 0;
  return Error();
}

Error RotatingWriter::rotate() {
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
  Error e = openNew();
  cleanUp();
  return e;
}

void RotatingWriter::cleanUp() {
  if (maxBackups_ == 0 && maxAgeDays_ <= 0) return;
  Parts p = splitName(filename_);
  DIR* dir = opendir(p.dir.c_str());
  if (dir == nullptr) return;
  struct Backup {
    std::string path;
    std::chrono::system_clock::time_point t;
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
    if (!parseBackupTime(middle, b.t)) continue;
    b.path = (p.dir == "/" ? "" : p.dir) + "/" + name;
    backups.push_back(std::move(b));
  }
  closedir(dir);
  std::sort(backups.begin(), backups.end(), [](const Backup& a, const Backup& b) { return a.t > b.t; });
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
