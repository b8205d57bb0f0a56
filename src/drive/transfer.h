// Records of the single-file and batch transfers: the ranges of a
// download, the content source of an upload, the (source, destination)
// pairs a tree walk yields, and an owned local file descriptor.
// Plain values, owned by one transfer; not shared between threads.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "client/models.h"
#include "drive/context.h"
#include "drive/progress.h"
#include "tools/error.h"
#include "tools/http.h"

namespace orvo::drive {

class TransferMeter;

// The largest size a file of the service can have: 10,000 parts of at most
// 5 GiB. A record claiming more (or less than 0) is refused before anything
// is planned from it.
inline constexpr int64_t kMaxFileSize = int64_t{10000} * 5368709120;
// The largest size a create may declare (the request rules' maximum); a
// larger file is created without one.
inline constexpr int64_t kMaxDeclaredSize = 53687091200;

// Whether transfers check every file's content by SHA-1 (on unless the
// environment says ORVO_VERIFY=0).
bool ContentChecksOn();

// The content hash of a record that a transfer can check: its SHA-1 (a
// hash named "sha1", or unnamed), else "". A hash of another kind is
// reported once per batch (the first file named, as not verified); meter is
// the batch's (nullptr: reported every time).
std::string CheckableSha1(Context* ctx, const client::BaseFileResponse& rec, const std::string& path,
                          TransferMeter* meter);

// The bytes one attempt of an exchange has moved, told to a meter as they
// move and taken back when the attempt fails. meter may be nullptr.
class MovedBytes {
 public:
  explicit MovedBytes(TransferMeter* meter) : meter_(meter) {}
  // The progress callback of the exchange.
  tools::HTTPProgress Callback();
  // What paces the exchange: the meter's limit (nullptr: none).
  tools::BandwidthLimit* Limit() const { return meter_ != nullptr ? meter_->Limit() : nullptr; }
  // The attempt failed: its bytes no longer count.
  void Undo();

 private:
  TransferMeter* meter_;
  int64_t counted_ = 0;
};

// A content read at explicit offsets. ReadAt fills up to len bytes of buf
// from offset off; when fewer than len bytes remain it returns what it got
// with an error of kind end of data ("EOF").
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

// Removes the temporary download files in dir (its own temporaries, named
// after their targets) that an earlier run left behind for the files in
// targets: those no download holds locked any more. dir "" is the working folder.
void removeStaleTemporaries(const std::string& dir, const std::set<std::string>& targets);
// The same in the open folder at.
void removeStaleTemporariesAt(int at, const std::set<std::string>& targets);

// The error of a failed system call: "<what>: <strerror(errno)>", of the
// kind of err (tools::SysError).
Error sysError(const std::string& what, int err);

// A storage answer that is not the one asked for: "status:<code>, body:<body>"
// on one line, of the answer's kind (tools::StorageAnswerError).
Error storageStatusError(int status, const std::string& body);

}  // namespace orvo::drive
