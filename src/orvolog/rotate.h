// A size-rotating log file writer.
//
// The file is opened at the first write: appended to when the write fits
// under the size limit, otherwise rotated first; a missing file is created
// with mode 0644 (or the mode of the file it replaces). Before a write that
// would take the file past the limit, the file is renamed to
// "<name>-YYYY-MM-DDThh-mm-ss.mmm<ext>" (UTC) in the same folder and a fresh
// file is opened; a limit of 0 or less means the file is never rotated.
// After every open and rotation the backups beyond the newest maxBackups and
// those older than maxAgeDays are deleted (0 = no limit of that kind;
// kNoBackups: every backup); backups are not compressed. Thread-safe: writes are
// serialised by an internal lock, so each write lands whole.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "tools/error.h"

namespace orvo::orvolog {

class RotatingWriter {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;
  // maxBackups keeping none: a rotation starts the file afresh.
  static constexpr int kNoBackups = -1;

  // maxSizeBytes is the largest size of one file. `now` replaces the system
  // clock (backup names, age checks); empty means the system clock.
  RotatingWriter(std::string filename, int64_t maxSizeBytes, int maxBackups, int maxAgeDays, Clock now = {});
  ~RotatingWriter();
  RotatingWriter(const RotatingWriter&) = delete;
  RotatingWriter& operator=(const RotatingWriter&) = delete;

  // Writes all of p, or fails ("write length %d exceeds maximum file size %d"
  // for a p larger than a limit; the system's reason otherwise).
  Error Write(std::string_view p);

  // The backup name for a rotation at time t.
  std::string BackupName(std::chrono::system_clock::time_point t) const;

 private:
  Error openExistingOrNew(size_t writeLen);
  Error openNew();
  Error rotate();
  void cleanUp();
  std::chrono::system_clock::time_point now() const;

  const std::string filename_;
  const int64_t maxSize_;
  const int maxBackups_;
  const int maxAgeDays_;
  const Clock clock_;

  std::mutex mu_;
  int fd_ = -1;        // guarded by mu_
  int64_t size_ = 0;   // guarded by mu_
};

}  // namespace orvo::orvolog
