// Records of the single-file and batch transfers: the ranges of a
// download, the content source of an upload, the (source, destination)
// pairs a tree walk yields, and an owned local file descriptor.
// Plain values, owned by one transfer; not shared between threads.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tools/error.h"

namespace orvo::drive {

// One range of a download.
struct DownloadPartInfo {
  int64_t Idx = 0;   // 1-based position
  int64_t Size = 0;  // bytes in this range
  std::string URL;   // the download link (the same for every range of a file)
};

// A content read at explicit offsets. ReadAt fills up to len bytes of buf
// from offset off; when fewer than len bytes remain it returns what it got
// with an error whose text holds "EOF".
class Reader {
 public:
  virtual ~Reader() = default;
  virtual Result<int64_t> ReadAt(char* buf, int64_t len, int64_t off) = 0;
};

// A local file read with pread.
class FdReader : public Reader {
 public:
  explicit FdReader(int fd) : fd_(fd) {}
  Result<int64_t> ReadAt(char* buf, int64_t len, int64_t off) override;

 private:
  int fd_;
};

// An open local file descriptor, closed when the object goes.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int get() const { return fd_; }
  void reset();

 private:
  int fd_ = -1;
};

// One file of a tree walk. A download walk refuses an entry whose name could
// lead outside the destination: refused then says why, and the pair is not
// transferred but counted as a failed file.
struct TransferPair {
  std::string src;
  std::string dst;
  std::string refused;
};
using PairList = std::vector<TransferPair>;

// The error text of a failed system call: "<what>: <strerror(errno)>".
Error sysError(const std::string& what, int err);

// A storage answer that is not the one asked for: "status:<code>, body:<body>",
// the body's line ends (and the indentation after them) turned into single
// blanks, so the error stays one line.
Error storageStatusError(int status, const std::string& body);

}  // namespace orvo::drive
