// Downloading one remote file: the local target with its missing folders,
// the 20 MiB ranges fetched in parallel into a temporary file that replaces
// the target only when whole and checked, and the two destination-naming
// rules.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "drive/batch_endpoint.h"
#include "drive/batch_index.h"
#include "drive/hash_cache.h"
#include "drive/call.h"
#include "drive/file.h"
#include "drive/init.h"
#include "drive/local_dir.h"
#include "drive/progress.h"
#include "orvolog/log.h"
#include "tools/cancel.h"
#include "tools/digest.h"
#include "tools/gofmt.h"
#include "tools/http.h"
#include "tools/linux.h"
#include "tools/retry_policy.h"
#include "tools/tools.h"

namespace orvo::drive {

namespace {

bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The folder part of a local path (what comes before its last separator),
// "" when it has none; "/" for a path right below the root.
std::string localDir(const std::string& path) {
  auto at = path.find_last_of("/\\");
  if (at == std::string::npos) return "";
  if (at == 0) return path.substr(0, 1);
  return path.substr(0, at);
}

std::string localBase(const std::string& path) {
  auto at = path.find_last_of("/\\");
  return at == std::string::npos ? path : path.substr(at + 1);
}

// The last name of a remote or local path (a trailing separator ignored).
std::string lastNameOf(std::string path) {
  while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.pop_back();
  return localBase(path);
}

bool isVolumeName(const std::string& path) {
  return path.size() == 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]));
}

// Writes all of data at off; 0, or the error number of the write that failed.
int pwriteAll(int fd, const char* data, size_t len, int64_t off) {
  while (len > 0) {
    ssize_t n = ::pwrite(fd, data, len, off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    data += n;
    len -= static_cast<size_t>(n);
    off += n;
  }
  return 0;
}

// Whether a Content-Range header ("bytes FIRST-LAST/SIZE") names exactly
// the bytes first to last.
bool rangeIs(const std::string& header, int64_t first, int64_t last) {
  std::string want = "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/";
  return header.compare(0, want.size(), want) == 0;
}

}  // namespace

namespace {

// Temporary download files: a stem made from the target's name, this
// mark and six random characters.
const char* const kTempMark = ".orvocli-";
constexpr size_t kTempTail = 9 + 6;  // the mark and the random characters
// The longest name a folder entry may have on the systems we write to.
constexpr size_t kNameMax = 255;

// The stem of target's temporary files: "." + target, or for a name too
// long to carry that, "." + its first bytes (whole characters only) + "~" +
// 16 hexadecimal characters of its SHA-1, so the temporary name stays
// within kNameMax however long the target's name is.
std::string tempStem(const std::string& target) {
  if (1 + target.size() + kTempTail <= kNameMax) return "." + target;
  size_t keep = 200;
  while (keep > 0 && (static_cast<unsigned char>(target[keep]) & 0xC0) == 0x80) --keep;
  tools::Sha1 sha;
  sha.Update(target);
  return "." + target.substr(0, keep) + "~" + sha.HexDigest().substr(0, 16);
}

// The stem of a temporary file of ours, or "" for any other name.
std::string stemOf(const std::string& name) {
  if (name.size() < 2 + kTempTail || name[0] != '.' ||
      name.compare(name.size() - kTempTail, std::strlen(kTempMark), kTempMark) != 0) {
    return "";
  }
  return name.substr(0, name.size() - kTempTail);
}

// The process's umask, read once during static start-up while only one thread
// runs: reading it means setting it, which would race with files the workers
// create.
const mode_t kUmask = [] {
  mode_t m = ::umask(0);
  ::umask(m);
  return m;
}();

// A new temporary file for target in the open folder at (its stem,
// kTempMark and six random characters), never through a link, given the
// mode a new file gets (0666 less the umask) and locked while it is ours;
// the error number when none can be made.
struct Temporary {
  UniqueFd fd;
  std::string name;
  int err = 0;
};
Temporary createTemporary(int at, const std::string& target) {
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 rng(std::random_device{}());
  std::uniform_int_distribution<size_t> pick(0, sizeof(kChars) - 2);
  Temporary t;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = tempStem(target) + kTempMark;
    for (int i = 0; i < 6; ++i) name += kChars[pick(rng)];
    int fd = ::openat(at, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      t.err = errno;
      return t;
    }
    ::fchmod(fd, 0666 & ~kUmask);
    ::flock(fd, LOCK_EX | LOCK_NB);
    t.fd = UniqueFd(fd);
    t.name = std::move(name);
    return t;
  }
  t.err = EEXIST;
  return t;
}

// A local file's identity and times as a comparison saw them; the same
// again only when nothing wrote or replaced it since.
bool sameFile(const std::optional<struct stat>& a, const std::optional<struct stat>& b) {
  if (!a || !b) return !a && !b;
  return a->st_dev == b->st_dev && a->st_ino == b->st_ino && a->st_size == b->st_size &&
         a->st_mtim.tv_sec == b->st_mtim.tv_sec && a->st_mtim.tv_nsec == b->st_mtim.tv_nsec &&
         a->st_ctim.tv_sec == b->st_ctim.tv_sec && a->st_ctim.tv_nsec == b->st_ctim.tv_nsec &&
         (a->st_mode & S_IFMT) == (b->st_mode & S_IFMT);
}

// What is at name in the open folder at, links not followed (nullopt: nothing).
std::optional<struct stat> entryAt(int at, const std::string& name) {
  struct stat st {};
  if (::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return st;
}

// The bytes of one range on their way to the file: gathered in a buffer of
// the calling thread and written a megabyte at a time, one writer of the
// file at a time. Writers of one file contend on its lock in the kernel,
// which spins while the holder copies; many small writes at once from
// several threads cost more processor time there than the copying itself.
class WriteBehind {
 public:
  static constexpr size_t kSize = size_t{1} << 20;
  WriteBehind(int fd, std::mutex& mu, int64_t at) : fd_(fd), mu_(mu), at_(at), buf_(buffer()) {}
  // 0, or the error number of a write that failed.
  int Add(const char* data, size_t n) {
    if (used_ + n > kSize) {
      if (int e = Flush()) return e;
    }
    if (n >= kSize) return write(data, n);
    std::memcpy(buf_ + used_, data, n);
    used_ += n;
    return 0;
  }
  int Flush() {
    if (used_ == 0) return 0;
    size_t n = used_;
    used_ = 0;
    return write(buf_, n);
  }

 private:
  static char* buffer() {
    thread_local std::unique_ptr<char[]> buf(new char[kSize]);
    return buf.get();
  }
  int write(const char* data, size_t n) {
    std::lock_guard lk(mu_);
    int e = pwriteAll(fd_, data, n, at_);
    at_ += static_cast<int64_t>(n);
    return e;
  }
  int fd_;
  std::mutex& mu_;
  int64_t at_;
  char* buf_;
  size_t used_ = 0;
};

// The chunk the content check reads written ranges back through.
char* checkBuffer() {
  constexpr size_t kSize = size_t{1} << 20;
  thread_local std::unique_ptr<char[]> buf(new char[kSize]);
  return buf.get();
}

// The ranges of one file being downloaded; every worker of the pool may
// fetch one of them (see task.h). Ranges are planned as they are claimed,
// written at their offsets into the temporary file, and fed to the content
// check in order as soon as the ranges before them are in.
class DownloadWork : public FileWork {
 public:
  // The temporary tmpName (open as fd) and the target name are in the
  // folder dir (open as at); before is what the target was when the job
  // began (nullopt: nothing), and old that entry when it is a regular file.
  DownloadWork(Context* ctx, const batchUploadInfo& job, client::BaseFileResponse rec, std::string url, UniqueFd fd,
               std::shared_ptr<LocalDir> dir, int at, std::string name, std::string tmpName,
               std::optional<struct stat> before, std::optional<struct stat> old)
      : ctx_(ctx),
        remote_(job.src),
        local_(job.dst),
        driveId_(job.driveId),
        meter_(job.meter),
        rec_(std::move(rec)),
        size_(rec_.Size.value_or(0)),
        ranges_((size_ + PartDownloadMaxSize - 1) / PartDownloadMaxSize),
        expected_(ContentChecksOn() ? CheckableSha1(ctx, rec_, remote_, job.meter) : ""),
        url_(std::move(url)),
        fd_(std::move(fd)),
        dir_(std::move(dir)),
        at_(at),
        name_(std::move(name)),
        tmpName_(std::move(tmpName)),
        before_(before),
        old_(old),
        start_(std::chrono::steady_clock::now()) {
    if (expected_.empty()) {
      orvolog::Debugv("Call", "f.downloadJob", "Download", remote_, "Info",
                      "the record carries no SHA-1 content hash; not checked");
    }
  }

  bool Claim(int64_t& unit) override {
    std::lock_guard lk(mu_);
    if (err_ || tools::Cancelled() || next_ >= ranges_) return false;
    unit = next_++;
    return true;
  }

  Outcome Done() const override { return replacing_ ? Outcome::kReplaced : Outcome::kCopied; }
  void Replacing() { replacing_ = true; }

  void Run(int64_t k) override {
    if (tools::Cancelled()) return fail(tools::CancelledError());
    if (failed()) return;
    int64_t offset = k * PartDownloadMaxSize;
    int64_t len = std::min<int64_t>(PartDownloadMaxSize, size_ - offset);
    if (Error e = fetch(offset, len)) return fail(e);
    {
      std::lock_guard lk(mu_);
      ++fetched_;
    }
    if (!expected_.empty()) {
      if (Error e = digestInOrder(k)) fail(e);
    }
  }

  Error Finish() override {
    Error err;
    {
      std::lock_guard lk(mu_);
      err = err_;
      // Claims stop early only on a failure or a stop: never place a part of the file.
      if (!err && fetched_ < ranges_) err = tools::CancelledError();
    }
    std::string got;
    if (!err && !expected_.empty()) {
      got = sha_.HexDigest();
      if (!tools::SameDigest(got, expected_)) {
        err = Error::New(tools::GoSprintf("%s: content check failed: the service's SHA-1 is %s, the content received has %s",
                                          tools::EscapeControls(remote_), tools::EscapeControls(expected_),
                                          upperHex(got)));
      }
    }
    if (!err) err = place(got);
    if (err) {
      fd_.reset();
      ::unlinkat(at_, tmpName_.c_str(), 0);
      orvolog::Errorv("Call", "f.splitDownloadFile", "Download", description(), "Error", err);
      return err;
    }
    auto cost = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start_);
    orvolog::Debugv("Call", "f.splitDownloadFile", "Download",
                    tools::GoSprintf("%s, end cost %v", description(), tools::GoDuration(cost)));
    return Error();
  }

 private:
  static std::string upperHex(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  }

  std::string description() const { return tools::GoSprintf("%s:%s -> %s", driveId_, remote_, local_); }

  bool failed() {
    std::lock_guard lk(mu_);
    return static_cast<bool>(err_);
  }

  void fail(const Error& e) {
    std::lock_guard lk(mu_);
    if (!err_) err_ = e;
  }

  std::pair<std::string, int64_t> link() {
    std::lock_guard lk(mu_);
    return {url_, urlGen_};
  }

  // A fresh download link, once per expiry.
  Error renew(int64_t gen) {
    std::lock_guard renewing(renewMu_);
    {
      std::lock_guard lk(mu_);
      if (gen != urlGen_) return Error();
    }
    client::GetDownloadUrlRequest req;
    req.DriveId = driveId_;
    req.FileId = rec_.FileId;
    req.FileName = rec_.Name;
    auto [resp, err] = callService(ctx_, "orvoClient.GetDownloadUrl", req, &client::Client::GetDownloadUrl);
    if (err) return err;
    std::lock_guard lk(mu_);
    url_ = resp.Body ? resp.Body->Url.value_or("") : "";
    ++urlGen_;
    return Error();
  }

  // One range into the temporary file at its offset, tried again (under
  // tools::TransferRules) on a lost connection, a 5xx answer or a body of the
  // wrong length; an expired link is renewed.
  Error fetch(int64_t offset, int64_t len) {
    tools::HTTPHeader header{{"Range", tools::GoSprintf("bytes=%v-%v", offset, offset + len - 1)}};
    tools::RetryPolicy policy(tools::TransferRules());
    for (;;) {
      auto [url, gen] = link();
      int64_t got = 0;
      bool tooLong = false, writeFailed = false;
      int writeErr = 0;
      MovedBytes moved(meter_);
      WriteBehind out(fd_.get(), writeMu_, offset);
      auto [resp, getErr] = tools::HTTPGetStream(
          url, header,
          [&](const char* data, size_t n) {
            if (got + static_cast<int64_t>(n) > len) {
              tooLong = true;
              return false;
            }
            if ((writeErr = out.Add(data, n)) != 0) {
              writeFailed = true;
              return false;
            }
            got += static_cast<int64_t>(n);
            return true;
          },
          moved.Callback(), moved.Limit());
      if (!writeFailed && (writeErr = out.Flush()) != 0) writeFailed = true;
      std::string shown = tools::HideLinkSecrets(url);
      if (writeFailed) {
        orvolog::Errorv("Call", "content.Write", "URL", shown, "Error", "size, _ = Write(data) != item.Size");
        return Error::New(tools::GoSprintf("splitDownloadFile URL:%s, Write(data) != item.Size: %s", shown,
                                           std::strerror(writeErr)),
                          tools::KindOfErrno(writeErr));
      }
      Error err;
      if (getErr && !tooLong) {
        orvolog::Errorv("Call", tools::GoSprintf("tools.HTTPGet(%v, %v)", shown, header), "Error", getErr);
        err = getErr;
      } else if (!getErr && resp.StatusCode != 206 && resp.StatusCode != 200) {
        // The storage's error page is never content, whatever its length.
        err = storageStatusError(static_cast<int>(resp.StatusCode), resp.Body);
        if (!err.Is(ErrorKind::kLinkExpired)) {
          orvolog::Errorv("Call", tools::GoSprintf("tools.HTTPGet(%v, %v)", shown, header), "Error", err);
        }
      } else {
        if (got > 0) policy.Moved();
        if (resp.StatusCode == 206 && !rangeIs(resp.Get("content-range"), offset, offset + len - 1)) {
          std::string answered = resp.Get("content-range");
          orvolog::Errorv("Call", "ioutil.ReadAll", "URL", shown, "Error", "Content-Range " + answered);
          err = Error::New(tools::GoSprintf("%s: the storage answered %s for the range bytes=%v-%v",
                                            tools::EscapeControls(remote_),
                                            answered.empty() ? "no Content-Range"
                                                             : "\"" + tools::EscapeControls(answered) + "\"",
                                            offset, offset + len - 1),
                           ErrorKind::kTransient);
        } else if (tooLong || got != len) {
          orvolog::Errorv("Call", "ioutil.ReadAll", "URL", shown, "Error", "len(resp.Body) != item.Size");
          // A body cut short (or longer than asked): the answer may be whole next time.
          err = Error::New(tools::GoSprintf("splitDownloadFile URL:%s, len(resp.Body) != item.Size", shown),
                           ErrorKind::kTransient);
        }
      }
      if (!err) return Error();
      moved.Undo();
      tools::RetryPolicy::Decision d = policy.Next(err);
      if (d.action == tools::RetryAction::kRenew) {
        if (Error e = renew(gen)) return e;
        continue;
      }
      if (d.action == tools::RetryAction::kRetry && tools::SleepUnlessCancelled(d.wait)) continue;
      if (d.reason == tools::RetryReason::kExpired) {
        return Error::New(tools::GoSprintf("%s: the storage link of range %d expired %d times in a row",
                                           tools::EscapeControls(remote_), offset / PartDownloadMaxSize + 1,
                                           policy.Renewals() + 1),
                          ErrorKind::kLinkExpired);
      }
      return err;
    }
  }

  // Marks range k written and feeds every range from the digest's front on
  // that has arrived, reading it back from the temporary file (one thread at
  // a time; the others just mark theirs).
  Error digestInOrder(int64_t k) {
    std::unique_lock lk(mu_);
    arrived_.insert(k);
    if (digesting_) return Error();
    digesting_ = true;
    Error err;
    while (!err && arrived_.count(digested_) > 0) {
      int64_t r = digested_;
      arrived_.erase(r);
      lk.unlock();
      int64_t offset = r * PartDownloadMaxSize;
      int64_t end = std::min<int64_t>(offset + PartDownloadMaxSize, size_);
      char* buf = checkBuffer();
      FdReader reader(fd_.get());
      while (offset < end && !err) {
        int64_t want = std::min<int64_t>(int64_t{1} << 20, end - offset);
        auto [n, rerr] = reader.ReadAt(buf, want, offset);
        if (rerr || n != want) {
          err = rerr ? rerr : Error::New("read " + local_ + ": short read");
          break;
        }
        sha_.Update(buf, static_cast<size_t>(n));
        offset += n;
      }
      lk.lock();
      ++digested_;
    }
    digesting_ = false;
    return err;
  }

  // The temporary file takes the target's place, with the target's mode and
  // owner when one existed. A target with several hard links is written in
  // place, so every name of it sees the new content. The content reaches the
  // disk before it replaces an earlier file, so a crash leaves the old one or
  // the new one; a new file is not synced one by one (a batch of small files
  // would spend most of its time waiting for the disk).
  Error place(const std::string& sha1) {
    // Written or replaced by someone else since this download began: left
    // as it is (the window up to the rename below stays, as small as it gets).
    if (!sameFile(entryAt(at_, name_), before_)) {
      return Error::New(tools::GoSprintf("%s changed during the run; it was left as it is", local_));
    }
    if (old_) {
      ::fchmod(fd_.get(), old_->st_mode & 07777);
      if (::fchown(fd_.get(), old_->st_uid, old_->st_gid) != 0) {
        // Only the owner's group or a privileged process may give a file away.
      }
      if (::fsync(fd_.get()) != 0) return sysError("write " + local_, errno);
    }
    if (old_ && old_->st_nlink > 1) {
      if (Error e = copyInPlace()) return e;
      auto st = entryAt(at_, name_);
      if (!sha1.empty() && st) HashCache::Default().Store(*st, sha1);
      return Error();
    }
    if (::renameat(at_, tmpName_.c_str(), at_, name_.c_str()) != 0) return sysError("rename " + local_, errno);
    // The file's status after its rename is what a later walk sees.
    struct stat st {};
    if (!sha1.empty() && ::fstat(fd_.get(), &st) == 0) HashCache::Default().Store(st, sha1);
    fd_.reset();
    return Error();
  }

  Error copyInPlace() {
    UniqueFd target(::openat(at_, name_.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
    if (target.get() < 0) return sysError("open " + local_, errno);
    int64_t off = 0;
    char* buf = checkBuffer();
    FdReader reader(fd_.get());
    while (off < size_) {
      int64_t want = std::min<int64_t>(int64_t{1} << 20, size_ - off);
      auto [n, rerr] = reader.ReadAt(buf, want, off);
      if (rerr || n != want) return rerr ? rerr : Error::New("read " + tmpName_ + ": short read");
      if (int e = pwriteAll(target.get(), buf, static_cast<size_t>(n), off)) return sysError("write " + local_, e);
      off += n;
    }
    if (::ftruncate(target.get(), size_) != 0 || ::fsync(target.get()) != 0) return sysError("write " + local_, errno);
    fd_.reset();
    ::unlinkat(at_, tmpName_.c_str(), 0);
    return Error();
  }

  Context* ctx_;
  std::string remote_, local_, driveId_;
  TransferMeter* meter_;
  client::BaseFileResponse rec_;
  int64_t size_;
  int64_t ranges_;
  std::string expected_;  // the SHA-1 to check; empty: not checked

  std::mutex renewMu_;  // one renewal at a time
  std::mutex writeMu_;  // one writer of the temporary file at a time (see WriteBehind)
  std::mutex mu_;       // guards everything below
  std::string url_;
  int64_t urlGen_ = 0;
  int64_t next_ = 0;     // next range to claim
  int64_t fetched_ = 0;  // ranges written
  std::set<int64_t> arrived_;  // ranges written and not yet in the digest
  int64_t digested_ = 0;       // ranges in the digest
  bool digesting_ = false;
  Error err_;

  UniqueFd fd_;  // the temporary file, locked while it is ours
  std::shared_ptr<LocalDir> dir_;  // keeps at_ open
  int at_;                         // the open folder of the target and the temporary
  std::string name_, tmpName_;
  std::optional<struct stat> before_;  // what the target was when the job began
  std::optional<struct stat> old_;     // the regular file this download replaces
  bool replacing_ = false;          // the plan replaces another content
  tools::Sha1 sha_;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace

void removeStaleTemporariesAt(int at, const std::set<std::string>& targets) {
  int fd = ::openat(at, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    ::close(fd);
    return;
  }
  std::set<std::string> stems;
  for (const auto& t : targets) stems.insert(tempStem(t));
  std::vector<std::string> stale;
  while (struct dirent* ent = ::readdir(d)) {
    std::string name = ent->d_name;
    std::string stem = stemOf(name);
    if (!stem.empty() && stems.count(stem) > 0) stale.push_back(name);
  }
  ::closedir(d);
  for (const auto& name : stale) {
    UniqueFd tmp(::openat(at, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (tmp.get() < 0 || ::fstat(tmp.get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // A download in progress holds its temporary file locked.
    if (::flock(tmp.get(), LOCK_EX | LOCK_NB) != 0) continue;
    if (::unlinkat(at, name.c_str(), 0) == 0) orvolog::Infov("Call", "removeStaleTemporaries", "Removed", name);
  }
}

void removeStaleTemporaries(const std::string& dir, const std::set<std::string>& targets) {
  UniqueFd at(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (at.get() >= 0) removeStaleTemporariesAt(at.get(), targets);
}

LocalDir::Opener OpenerOf(File& f, Context* ctx, std::string path) {
  return [&f, ctx, path = std::move(path)](bool create) -> Result<UniqueFd> {
    if (create) return f.createLocalFileRevise(ctx, path, "folder", 50, 50);
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0 && errno != ENOENT) return {UniqueFd(), sysError("open " + path, errno)};
    return {std::move(fd), Error()};
  };
}

JobStart File::downloadJob(Context* ctx, const batchUploadInfo& job) {
  const std::string& remotePath = job.src;
  const std::string& localPath = job.dst;
  const std::string& driveId = job.driveId;
  auto fail = [&](const Error& e) {
    orvolog::Errorv("Call", tools::GoSprintf("f.createLocalFileRevise(ctx, %v, %v, 50, 50)", localPath, "file"),
                    "Error", e);
    return JobStart{e, nullptr};
  };
  client::BaseFileResponse rec;
  if (job.rec) {
    rec = *job.rec;
  } else if (job.entry) {
    rec = job.entry->Record(driveId, job.parentId);
  } else {
    auto [info, err] = GetFileInfoByPath(ctx, remotePath, driveId);
    if (err) {
      orvolog::Errorv("Call", tools::GoSprintf("f.GetFileInfoByPath(ctx, %v, %v)", remotePath, driveId), "Error",
                      err);
      return {err, nullptr};
    }
    rec = std::move(info);
  }
  int64_t size = rec.Size.value_or(0);
  if (size < 0 || size > kMaxFileSize) {
    Error e = Error::New(tools::GoSprintf("%s: the service gives it a size of %d bytes, which no file can have",
                                          tools::EscapeControls(remotePath), size));
    orvolog::Errorv("Call", "f.downloadJob", "Error", e);
    return {e, nullptr};
  }
  // The folder the file goes in, and its name there: the walk's open
  // folder, or (a file named alone) the folder its path names, made when
  // missing (at most 49 levels; the file is the 50th).
  std::shared_ptr<LocalDir> dir = job.dir;
  std::string name = job.name;
  if (!dir) {
    std::string folder = localDir(localPath);
    folder = folder.empty() ? "." : folder;
    name = localBase(localPath);
    dir = LocalDir::Top(folder, [this, ctx, folder](bool create) -> Result<UniqueFd> {
      return create ? createLocalFileRevise(ctx, folder, "folder", 49, 50) : Result<UniqueFd>{UniqueFd(), Error()};
    });
  }
  auto [at, dirErr] = dir->Open(true);
  if (dirErr) return fail(dirErr);
  // What the target is as the job begins: a rename over it happens only
  // while it is still that.
  std::optional<struct stat> before = entryAt(at, name);
  if (job.action == FileAction::kCompare) {
    std::string expected = CheckableSha1(ctx, rec, remotePath, job.meter);
    UniqueFd cur(::openat(at, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat cst {};
    if (cur.get() >= 0 && ::fstat(cur.get(), &cst) == 0 && S_ISREG(cst.st_mode) && !expected.empty()) {
      auto [local, herr] = Sha1OfOpenFile(cur.get(), localPath, job.rehash, HashCache::Default());
      if (!herr && tools::SameDigest(local.sha1, expected)) return {Error(), nullptr, Outcome::kUnchanged};
    }
  }
  // Only a regular file is replaced, and only the entry itself: a
  // symbolic link in the way is replaced by the file (what it points to is
  // never written), a device, pipe or socket is never touched.
  std::optional<struct stat> old;
  if (before) {
    if (S_ISDIR(before->st_mode)) return fail(Error::New("open " + localPath + ": is a directory"));
    if (S_ISREG(before->st_mode)) old = before;
    if (!S_ISREG(before->st_mode) && !S_ISLNK(before->st_mode)) {
      return fail(Error::New(tools::GoSprintf("write %s: not a regular file (%s); it was left as it is", localPath,
                                              SpecialKind(before->st_mode))));
    }
  }
  if (!job.rec && !job.entry) removeStaleTemporariesAt(at, {name});
  auto [fd, tmpName, tmpErr] = createTemporary(at, name);
  if (tmpErr) return fail(sysError("open " + localPath, tmpErr));

  client::GetDownloadUrlRequest req;
  req.DriveId = driveId;
  req.FileId = rec.FileId;
  req.FileName = rec.Name;
  auto [resp, callErr] = (orvoClient.GetDownloadUrl)(req);
  orvolog::Debugv("Call", "orvoClient.GetDownloadUrl", "Req", req, "Resp", resp);
  if (callErr) {
    orvolog::Errorv("Call", "orvoClient.GetDownloadUrl", "Error", callErr);
    fd.reset();
    ::unlinkat(at, tmpName.c_str(), 0);
    orvolog::Errorv("Call", "f.splitDownloadFile", "Download",
                    tools::GoSprintf("%s:%s -> %s", driveId, remotePath, localPath), "Error", callErr);
    return {callErr, nullptr};
  }
  std::string url;
  if (resp.Body) {
    GetSrvExTimeByRespHeader(ctx, resp.Headers ? &*resp.Headers : nullptr);
    url = resp.Body->Url.value_or("");
  } else {
    rec.Size = 0;  // an answer without a body gives no range: the file is written empty
  }
  auto work = std::make_shared<DownloadWork>(ctx, job, std::move(rec), std::move(url), std::move(fd), dir, at,
                                             std::move(name), std::move(tmpName), before, old);
  if (job.action != FileAction::kCopy) work->Replacing();
  return {Error(), std::move(work)};
}

Result<UniqueFd> File::createLocalFileRevise(Context* ctx, const std::string& path, const std::string& type,
                                             int budget, int baseBudget) {
  if (budget < 0) {
    Error e = Error::New(tools::GoSprintf("%s: No such file or directory", path), ErrorKind::kNotFound);
    orvolog::Errorv("Error", e);
    return {UniqueFd(), e};
  }
  bool target = budget == baseBudget;
  bool readOnly = type == "folder" || !target;
  int fd = readOnly ? ::open(path.c_str(), O_RDONLY | O_CLOEXEC)
                    : ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd >= 0) return {UniqueFd(fd), Error()};
  int openErrno = errno;
  Error openErr = sysError("open " + path, openErrno);
  if (openErrno != ENOENT) {
    orvolog::Errorv("Call", "os.Open", "Error", openErr);
    return {UniqueFd(), openErr};
  }
  std::string folder = localDir(path);
  const std::string parent = folder.empty() ? std::string(".") : std::move(folder);
  Error parentErr;
  if (path == "/" || isVolumeName(path)) {
    parentErr = openErr;
  } else {
    auto [pfd, perr] = createLocalFileRevise(ctx, parent, type, budget - 1, baseBudget);
    if (perr) {
      orvolog::Errorv("Call",
                      tools::GoSprintf("f.createLocalFileRevise(ctx, %v, %v, %v, %v)", parent, type, budget - 1,
                                       baseBudget),
                      "Error", perr);
      parentErr = perr;
    }
  }
  if (parentErr) {
    Error e = Error::New(tools::GoSprintf("%s. No such file or directory, err:%v", path, parentErr.text()),
                         ErrorKind::kNotFound);
    orvolog::Errorv("Error", e);
    return {UniqueFd(), e};
  }
  if (target && type != "folder") {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
      Error e = sysError("open " + path, errno);
      orvolog::Errorv("Call", "os.Open", "Error", e);
      return {UniqueFd(), e};
    }
    return {UniqueFd(fd), Error()};
  }
  if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
    Error e = sysError("mkdir " + path, errno);
    orvolog::Errorv("Call", tools::GoSprintf("os.Mkdir(%s, os.ModeDir|0755)", path), "Error", e);
    return {UniqueFd(), e};
  }
  fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    Error e = sysError("open " + path, errno);
    orvolog::Errorv("Call", "os.Open", "Error", e);
    return {UniqueFd(), e};
  }
  return {UniqueFd(fd), Error()};
}

Result<std::string> File::saveToRealLocalPath(Context* /*ctx*/, const std::string& remotePath, const std::string& dst,
                                              const std::string& /*driveId*/, bool dstIsDir) {
  std::string name = lastNameOf(remotePath);
  if (dstIsDir) return {tools::DirPathSuffix(dst) + name, Error()};
  std::string sep = tools::PathSpearetor(dst);
  if (dst.empty() || dst == ".") return {"." + sep + name, Error()};
  if (endsWith(dst, sep)) {
    return {"", Error::New(tools::GoSprintf("cp: directory %s does not exist", dst))};
  }
  std::string dir = localDir(dst);
  if (dir.empty()) return {dst, Error()};
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return {dst, sysError("stat " + dir, errno)};
  return {dst, Error()};
}

std::string File::saveToRealPathWithDrive(Context* ctx, const std::string& src, const std::string& /*srcDriveId*/,
                                          const std::string& dst, const std::string& dstDriveId, bool srcIsDir,
                                          BatchIndex* index) {
  std::string d = dst;
  if (!d.empty() && d.back() == '/') d.pop_back();
  d += "/";
  std::string name = lastNameOf(src);
  std::string candidate = dst;
  if (endsWith(dst, "/")) candidate = d + name;
  auto [info, err] = index != nullptr ? index->Lookup(ctx, candidate) : GetFileInfoByPath(ctx, candidate, dstDriveId);
  if (!err && !srcIsDir && info.Type.value_or("") == "folder") candidate = d + name;
  if (endsWith(src, "/")) candidate = d;
  if (candidate.size() > 1 && candidate.back() == '/') candidate.pop_back();
  return candidate;
}

}  // namespace orvo::drive
