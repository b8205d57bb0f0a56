// Content files on disk. Parts of open uploads live in DIR/parts/, the content of
// completed files in DIR/blobs/. A completed file's content is the ordered list of
// its part files (its segments), moved from parts/ to blobs/ by rename, so no byte is
// copied on completion. A copied file shares its segments' data through hard links.
// Every file is written under a temporary name and renamed when whole, so a stop
// never leaves a half-written content file under a real name.
// Safe to share between threads: it holds only the two folder paths.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace orvo::emu {

struct Segment {
  std::string blob;
  int64_t size = 0;
};

class Blobs {
 public:
  // Creates DIR/blobs and DIR/parts; throws std::runtime_error on failure.
  void Open(const std::string& data_dir);
  std::string PartPath(const std::string& blob) const { return parts_ + "/" + blob; }
  std::string BlobPath(const std::string& blob) const { return blobs_ + "/" + blob; }
  // Gives an uploaded part a second name in the content folder (a hard link, so the
  // part stays until the database says it is no longer one); false when it is gone.
  bool LinkPartAsBlob(const std::string& blob) const;
  // Makes a new name for the same bytes (hard link); returns the new blob or "".
  std::string Share(const std::string& blob) const;
  void RemoveBlob(const std::string& blob) const;
  void RemovePart(const std::string& blob) const;
  // Removes what an interrupted run left: temporary files, and content and part
  // files that no record refers to. Runs before the server serves.
  // Returns the number of files removed.
  int Sweep(const std::set<std::string>& blobs_in_use, const std::set<std::string>& parts_in_use) const;

 private:
  std::string blobs_, parts_;
};

// Streams one uploaded part to a temporary file, hashing it with MD5 on the way.
class PartWriter {
 public:
  PartWriter(const Blobs& blobs);
  ~PartWriter();
  bool ok() const { return fd_ >= 0; }
  bool Write(const char* data, size_t n);
  // Renames the file to its final name; returns false on failure.
  bool Finish();
  const std::string& blob() const { return blob_; }
  int64_t size() const { return size_; }
  std::string Md5Hex() const { return md5_; }

 private:
  const Blobs& blobs_;
  std::string blob_, tmp_, md5_;
  bool Flush();
  int fd_ = -1;
  int64_t size_ = 0;
  std::vector<char> buf_;  // gathers the small pieces the server hands over into large writes
  EVP_MD_CTX* ctx_ = nullptr;
  bool finished_ = false;
};

// Reads a byte range across a list of segments, opening one segment at a time.
class SegmentReader {
 public:
  SegmentReader(const Blobs& blobs, std::vector<Segment> segs, bool from_parts = false)
      : blobs_(blobs), segs_(std::move(segs)), from_parts_(from_parts) {}
  ~SegmentReader();
  // Reads up to n bytes at offset; returns the count, 0 at the end, -1 on error.
  int64_t ReadAt(int64_t offset, char* buf, int64_t n);
  int64_t Size() const;

 private:
  const Blobs& blobs_;
  std::vector<Segment> segs_;
  bool from_parts_;
  int fd_ = -1;
  size_t open_idx_ = SIZE_MAX;
};

// Adds the content of a segment list (of upload parts when `from_parts`) to a digest;
// false on a read error.
bool AddSegmentsToDigest(EVP_MD_CTX* ctx, const Blobs& blobs, const std::vector<Segment>& segs, bool from_parts);
// Finishes a digest as upper-case hex.
std::string FinishDigest(EVP_MD_CTX* ctx);

}  // namespace orvo::emu
