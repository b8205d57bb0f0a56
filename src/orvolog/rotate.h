// A size-rotating log file writer that any number of processes may share.
//
// The file is opened at the first write, always for appending (O_APPEND),
// so writers of several processes never write over one another's records; a
// missing file is created with mode 0644 (or the mode of the file it
// replaces). Every write, and every rotation, holds an advisory lock (flock)
// on the file it is about, from the look at the file's size to the end of
// the write. Before each write the writer compares the file it holds open
// with the one at the path (device and inode); when another writer rotated
// or removed it meanwhile, it goes over to the file at the path. So nothing
// is written into a file once it has become a backup, backups may be deleted
// at any time, and the size limit holds however many processes write.
//
// Rotation: before a write that would take a file that holds anything past
// the limit, the file is renamed to "<name>-YYYY-MM-DDThh-mm-ss.mmm<ext>"
// (UTC) in the same folder, or, when a backup of that time exists already,
// "<name>-YYYY-MM-DDThh-mm-ss.mmm-N<ext>" with N one more than the highest
// of that time (the first one counts as 0), and a fresh file is begun; no
// backup ever replaces another. A write
// larger than the limit goes whole into a fresh file. A limit of 0 or less
// means the file is never rotated. After the first open and every rotation
// the backups beyond the newest maxBackups (by time, then N) and those older
// than maxAgeDays are deleted (0 = no limit of that kind; kNoBackups: every
// backup); backups are not compressed.
//
// Thread-safe: writes of one writer are serialised by an internal lock, so
// each write lands whole.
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

  // Writes all of p, or fails with the system's reason ("open PATH: ...").
  Error Write(std::string_view p);

  // Whether a writer could write to filename: the file is there and may be
  // written, or its folder is there and may be written. Creates nothing.
  static Error CanWrite(const std::string& filename);

  // The backup name for a rotation at time t (before any "-N").
  std::string BackupName(std::chrono::system_clock::time_point t) const;

 private:
  Error open();
  Error rotate(unsigned mode);
  void cleanUp();
  std::chrono::system_clock::time_point now() const;

  const std::string filename_;
  const int64_t maxSize_;
  const int maxBackups_;
  const int maxAgeDays_;
  const Clock clock_;

  std::mutex mu_;
  int fd_ = -1;               // guarded by mu_
  bool cleaned_ = false;      // guarded by mu_: the first open's clean-up is done
  unsigned nextMode_ = 0644;  // guarded by mu_: the mode of a file begun next
  bool replacing_ = false;    // guarded by mu_: the next file replaces a rotated one
};

}  // namespace orvo::orvolog
