/*
 * Keeps uploaded parts and finished content as files under random names, and reads a list of them
 * back as one continuous range of bytes. PartWriter fills a temporary file and renames it into the
 * parts folder; LinkPartAsBlob then gives it a name in the content folder, and SegmentReader joins
 * such files for reading and digests. Blobs::Open must come first, since the paths are built from
 * the folders it sets.
 */
#include "blobs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "util.h"

namespace orvo::emu {

// An existing folder is accepted, so a restart on the same data works. Only the last path
// component is created: the parent must exist.
static void MakeDir(const std::string& p) {
  if (mkdir(p.c_str(), 0700) != 0 && errno != EEXIST) {
    throw std::runtime_error("cannot create " + p + ": " + strerror(errno));
  }
}

void Blobs::Open(const std::string& data_dir) {
  blobs_ = data_dir + "/blobs";
  parts_ = data_dir + "/parts";
  MakeDir(blobs_);
  MakeDir(parts_);
}

bool Blobs::LinkPartAsBlob(const std::string& blob) const {
  unlink(BlobPath(blob).c_str());  // a name left by an attempt that did not commit
  return link(PartPath(blob).c_str(), BlobPath(blob).c_str()) == 0;
}

std::string Blobs::Share(const std::string& blob) const {
  std::string fresh = RandomHex(16);
  if (link(BlobPath(blob).c_str(), BlobPath(fresh).c_str()) != 0) return "";
  return fresh;
}

// Removing one name leaves the bytes in place while another hard link, such as one made by Share,
// still refers to them.
void Blobs::RemoveBlob(const std::string& blob) const { unlink(BlobPath(blob).c_str()); }
void Blobs::RemovePart(const std::string& blob) const { unlink(PartPath(blob).c_str()); }

int Blobs::Sweep(const std::set<std::string>& blobs_in_use, const std::set<std::string>& parts_in_use) const {
  int removed = 0;
  for (const auto& [dir, in_use] : {std::pair{blobs_, &blobs_in_use}, std::pair{parts_, &parts_in_use}}) {
    DIR* d = opendir(dir.c_str());
    if (!d) continue;
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      // Temporary files need no test of their own: their ".tmp" names are not blob names, so they
      // count as unused.
      if (n == "." || n == ".." || in_use->count(n)) continue;
      if (unlink((dir + "/" + n).c_str()) == 0) ++removed;
    }
    closedir(d);
  }
  return removed;
}

// A failed open does not throw; the caller must check ok() before writing.
PartWriter::PartWriter(const Blobs& blobs) : blobs_(blobs), blob_(RandomHex(16)) {
  tmp_ = blobs_.PartPath(blob_) + ".tmp";
  fd_ = open(tmp_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ctx_ = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx_, EVP_md5(), nullptr);
}

PartWriter::~PartWriter() {
  if (fd_ >= 0) close(fd_);
  if (!finished_) unlink(tmp_.c_str());
  EVP_MD_CTX_free(ctx_);
}

static constexpr size_t kWriteBuffer = 1 << 20;

static bool WriteAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Small pieces gather up to 1 MiB: with 1,000,000 bytes held and 100,000 arriving, the held bytes
// are written first and the new ones start the next batch. Larger pieces also wait for that flush,
// which keeps the file in order.
bool PartWriter::Write(const char* data, size_t n) {
  EVP_DigestUpdate(ctx_, data, n);
  size_ += static_cast<int64_t>(n);
  if (buf_.capacity() < kWriteBuffer) buf_.reserve(kWriteBuffer);
  if (buf_.size() + n <= kWriteBuffer) {
    buf_.insert(buf_.end(), data, data + n);
    return true;
  }
  if (!Flush()) return false;
  if (n < kWriteBuffer) {
    buf_.insert(buf_.end(), data, data + n);
    return true;
  }
  return WriteAll(fd_, data, n);
}

bool PartWriter::Flush() {
  if (!WriteAll(fd_, buf_.data(), buf_.size())) return false;
  buf_.clear();
  return true;
}

bool PartWriter::Finish() {
  if (!Flush()) return false;
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx_, md, &len);
  md5_ = Hex(md, len);
  // close can report a late write error. The descriptor is forgotten either way, so the destructor
  // does not close it again.
  if (close(fd_) != 0) {
    fd_ = -1;
    return false;
  }
  fd_ = -1;
  if (rename(tmp_.c_str(), blobs_.PartPath(blob_).c_str()) != 0) return false;
  finished_ = true;
  return true;
}

SegmentReader::~SegmentReader() {
  if (fd_ >= 0) close(fd_);
}

int64_t SegmentReader::Size() const {
  int64_t s = 0;
  for (const auto& seg : segs_) s += seg.size;
  return s;
}

// A read stops at the segment's end, so callers must loop. With segments of 100 and 50 bytes,
// offset 120 reads at 20 in the second and returns at most 30.
int64_t SegmentReader::ReadAt(int64_t offset, char* buf, int64_t n) {
  size_t i = 0;
  int64_t base = 0;
  while (i < segs_.size() && offset >= base + segs_[i].size) base += segs_[i++].size;
  if (i == segs_.size()) return 0;
  if (open_idx_ != i) {
    if (fd_ >= 0) close(fd_);
    fd_ = open((from_parts_ ? blobs_.PartPath(segs_[i].blob) : blobs_.BlobPath(segs_[i].blob)).c_str(), O_RDONLY | O_CLOEXEC);
    // After a failed open no segment counts as open, so the next call tries again.
    open_idx_ = fd_ >= 0 ? i : SIZE_MAX;
    if (fd_ < 0) return -1;
  }
  int64_t want = std::min(n, base + segs_[i].size - offset);
  ssize_t r;
  do {
    r = pread(fd_, buf, static_cast<size_t>(want), offset - base);
  } while (r < 0 && errno == EINTR);
  if (r <= 0) return -1;  // a segment shorter than recorded is an error
  return r;
}

bool AddSegmentsToDigest(EVP_MD_CTX* ctx, const Blobs& blobs, const std::vector<Segment>& segs, bool from_parts) {
  SegmentReader rd(blobs, segs, from_parts);
  thread_local std::vector<char> buf(1 << 20);
  int64_t off = 0, total = rd.Size();
  while (off < total) {
    int64_t r = rd.ReadAt(off, buf.data(), static_cast<int64_t>(buf.size()));
    if (r <= 0) return false;
    EVP_DigestUpdate(ctx, buf.data(), static_cast<size_t>(r));
    off += r;
  }
  return true;
}

std::string FinishDigest(EVP_MD_CTX* ctx) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx, md, &len);
  return Hex(md, len, true);
}

}  // namespace orvo::emu
