// Running SHA-1 digests of open uploads, so that completing an upload only finishes
// a digest instead of reading every part again after the last one arrives.
//
// Parts arrive in parallel and in any order. Whenever the part that follows the
// hashed ones (by part number, from 1) is stored, a background thread reads it (from
// the page cache, just written) and advances the upload's digest. Completion takes
// the digest when the parts it hashed are exactly the leading parts being joined
// (same numbers, same stored files) and hashes only the rest; otherwise (a part sent
// again, numbers that do not start at 1 or leave a gap, a restart) it hashes from the
// start, so the content hash is always the SHA-1 of the joined content.
// Safe to share between threads.
#pragma once

#include <openssl/evp.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "blobs.h"

namespace orvo::emu {

struct NumberedPart {
  int64_t number = 0;
  std::string blob;
  int64_t size = 0;
};

class UploadHashes {
 public:
  explicit UploadHashes(const Blobs& blobs);
  ~UploadHashes();
  UploadHashes(const UploadHashes&) = delete;
  UploadHashes& operator=(const UploadHashes&) = delete;

  // A part is stored (and recorded) as `blob`; replaces an earlier part of that number.
  void PartStored(const std::string& upload_id, const NumberedPart& part);
  // Ends the running digest of an upload and, when it covers leading parts of
  // `joined` (in number order) exactly, copies it into `ctx` (a SHA-1 context just
  // initialised). Returns how many of `joined` it covers (0: hash from the start).
  size_t Take(const std::string& upload_id, const std::vector<NumberedPart>& joined, EVP_MD_CTX* ctx);
  // The upload is gone (its file deleted).
  void Forget(const std::string& upload_id);

 private:
  struct State {
    std::mutex hashing;  // held while a part is read into the digest
    EVP_MD_CTX* ctx = nullptr;
    std::vector<NumberedPart> hashed;  // GUARDED_BY(hashing)
    bool broken = false;               // GUARDED_BY(hashing): a read failed
    // GUARDED_BY(UploadHashes::mu_):
    std::map<int64_t, NumberedPart> stored;
    bool restart = false;  // a hashed part was replaced
    bool queued = false, ended = false;
    State();
    ~State();
  };
  void Run();
  void Advance(const std::string& upload_id, const std::shared_ptr<State>& st);

  const Blobs& blobs_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, std::shared_ptr<State>> states_;
  std::deque<std::string> queue_;
  bool stop_ = false;
  std::thread worker_;
};

}  // namespace orvo::emu
