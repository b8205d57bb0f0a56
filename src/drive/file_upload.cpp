// Uploading one local file: the remote target with its missing folders, the
// resumption of an open upload, the parts put in parallel (renewing expired
// links and trying failed puts again), the content check, and the completion.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "config/config.h"
#include "drive/batch_endpoint.h"
#include "drive/batch_engine.h"
#include "drive/hash_cache.h"
#include "drive/batch_index.h"
#include "drive/call.h"
#include "drive/file.h"
#include "drive/init.h"
#include "drive/listing_guard.h"
#include "drive/progress.h"
#include "drive/record_meta.h"
#include "drive/temp_names.h"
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

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The one part buffer of the calling thread (a pool worker keeps it for all
// its files). Left uninitialised: only the pages a part fills are touched,
// and in large pages where the system offers them, so filling a fresh buffer
// costs a few page faults instead of thousands.
class PartBuffer {
 public:
  PartBuffer() {
    // Mapped a large page longer and trimmed to start on a large-page
    // boundary, so every whole large page of the buffer can be one.
    void* p = ::mmap(nullptr, kBytes + kLarge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    auto at = reinterpret_cast<uintptr_t>(p);
    uintptr_t aligned = (at + kLarge - 1) & ~(uintptr_t{kLarge} - 1);
    if (aligned > at) ::munmap(p, aligned - at);
    if (size_t tail = kLarge - (aligned - at)) ::munmap(reinterpret_cast<void*>(aligned + kBytes), tail);
    data_ = reinterpret_cast<char*>(aligned);
    ::madvise(data_, kBytes, MADV_HUGEPAGE);
  }
  ~PartBuffer() { ::munmap(data_, kBytes); }
  PartBuffer(const PartBuffer&) = delete;
  PartBuffer& operator=(const PartBuffer&) = delete;
  char* data() const { return data_; }

 private:
  static constexpr size_t kLarge = size_t{2} << 20;
  // Exactly one part: a tail shorter than a large page stays in small pages,
  // so a full buffer holds no more memory than the part.
  static constexpr size_t kBytes = static_cast<size_t>(PartUploadMaxSize);
  char* data_ = nullptr;
};
char* partBuffer() {
  thread_local PartBuffer buf;
  return buf.data();
}

std::string putLink(const std::string& link) {
  return config::Conf().WhetherUseInnerURL ? tools::ChangePub2Inner(link) : link;
}

// The parts as the service needs them to join or renew them: number and
// tag. The size the service answered is left out: a last part may be
// smaller than the request rules' 102400-byte minimum, and the service
// knows the size of every part it stored.
File::PartList numbersAndTags(const File::PartList& parts) {
  File::PartList out;
  for (const auto& p : parts) {
    if (!p) continue;
    auto q = std::make_shared<client::UploadPartInfo>();
    q->PartNumber = p->PartNumber;
    q->Etag = p->Etag;
    out.push_back(std::move(q));
  }
  return out;
}

// What a safe replacement uploads to: the open upload an earlier, cut
// replacement of the same size left under the replacement name (resumed),
// else a new record of that name beside the file, marked as ours (a stale
// one is removed first).
Result<client::BaseFileResponse> replacementTarget(File& f, Context* ctx, const batchUploadInfo& job, int64_t size) {
  if (job.temp) {
    if (!job.temp->uploadId.empty() && job.temp->size == size) return {job.temp->Record(job.driveId, job.parentId), Error()};
    if (Error e = f.DeleteFile(ctx, job.driveId, job.temp->id)) return {{}, e};
  }
  std::string name = job.tempName.empty() ? ReplacementName(LastName(job.dst)) : job.tempName;
  auto [made, err] = MakeRemote(f, ctx, job.driveId, job.parentId, name, "file", size,
                                RecordMeta().SetTemp(RecordMeta::kReplace).Text());
  if (err) return {{}, err};
  if (made.existed) {
    return {{}, Error::New(tools::GoSprintf("%s: another run is replacing it at the same time",
                                            tools::EscapeControls(job.dst)))};
  }
  return {std::move(made.rec), Error()};
}

// The record of the file a replacement is to take the place of, read again
// by a thread of its own while the replacement completes, so the check costs
// the file no round trip of its own; the move comes after both.
class ReadAgain {
 public:
  // compared: the file as the run compared it (nullptr: nothing to read).
  ReadAgain(Context* ctx, const std::string& driveId, const Entry* compared) : compared_(compared) {
    if (compared == nullptr) return;
    client::GetFileRequest req;
    req.DriveId = driveId;
    req.FileId = compared->id;
    got_ = std::async(std::launch::async, [ctx, req] {
      client::ReadsGoAgain again;
      return callService(ctx, "orvoClient.GetFile", req, &client::Client::GetFile);
    });
  }
  ReadAgain(const ReadAgain&) = delete;
  ReadAgain& operator=(const ReadAgain&) = delete;

  // Whether the file at name in the folder parentId is no longer the one
  // compared (replaced, renamed, removed or reopened); the read's error when
  // it could not tell.
  Result<bool> Changed(const std::string& name, const std::string& parentId) {
    if (compared_ == nullptr) return {false, Error()};
    auto [now, err] = got_.get();
    // The service answered that it is not to be had (gone, or no longer
    // ours to read): not the one compared either.
    bool gone = err.Is(ErrorKind::kRefused);
    if (err && !gone) return {false, err};
    client::GetFileResponse rec = now.Body.value_or(client::GetFileResponse{});
    return {gone || rec.Name.value_or("") != name || rec.ParentFileId.value_or(parentId) != parentId ||
                !rec.UploadId.value_or("").empty() || !tools::SameDigest(rec.ContentHash.value_or(""), compared_->hash),
            Error()};
  }

 private:
  const Entry* compared_;
  std::future<Result<client::GetFileModel>> got_;
};

// The SHA-1 of a whole local file ("" when checks are off or it cannot be read).
std::string sha1Of(int fd) {
  if (!ContentChecksOn()) return "";
  tools::Sha1 sha;
  std::vector<char> buf(size_t{1} << 20);
  FdReader reader(fd);
  for (int64_t off = 0;;) {
    auto [n, err] = reader.ReadAt(buf.data(), static_cast<int64_t>(buf.size()), off);
    sha.Update(buf.data(), static_cast<size_t>(n));
    off += n;
    if (err) return err.IsEndOfData() ? sha.HexDigest() : "";
  }
}

int64_t nanosOf(const struct timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; }

// The parts of one file being uploaded; every worker of the pool may send
// one of them (see task.h). Parts are claimed in order and hashed in order:
// a part read ahead of its turn waits until the parts before it are in the
// digest, which keeps one read of the file for both the put and the check.
class UploadWork : public FileWork {
 public:
  struct Part {
    int64_t number = 0;  // 1-based
    int64_t size = 0;
    std::string link;
    std::string etag;
    bool held = false;  // the service already holds it (a resumed upload)
  };

  UploadWork(File& f, Context* ctx, const batchUploadInfo& job, UniqueFd fd, int64_t size, int64_t mtime,
             std::string fileId, std::string uploadId, std::vector<Part> parts)
      : f_(f),
        ctx_(ctx),
        parentId_(job.parentId),
        local_(job.src),
        remote_(job.dst),
        driveId_(job.driveId),
        meter_(job.meter),
        fd_(std::move(fd)),
        size_(size),
        mtime_(mtime),
        fileId_(std::move(fileId)),
        uploadId_(std::move(uploadId)),
        check_(ContentChecksOn()),
        parts_(std::move(parts)) {}

  bool Claim(int64_t& unit) override {
    std::lock_guard lk(mu_);
    if (err_ || tools::Cancelled() || next_ >= parts_.size()) return false;
    unit = static_cast<int64_t>(next_++);
    return true;
  }

  void Run(int64_t unit) override {
    auto k = static_cast<size_t>(unit);
    if (tools::Cancelled()) return fail(tools::CancelledError());
    if (failed()) return;
    char* buf = partBuffer();
    int64_t want = parts_[k].size;
    int64_t offset = static_cast<int64_t>(k) * PartUploadMaxSize;
    if (Error e = readPart(buf, want, offset)) return fail(e);
    if (check_) {
      std::unique_lock lk(mu_);
      turn_.wait(lk, [&] { return hashed_ == k || err_; });
      if (err_) return;
      sha_.Update(buf, static_cast<size_t>(want));
      ++hashed_;
      lk.unlock();
      turn_.notify_all();
    }
    std::string_view bytes(buf, static_cast<size_t>(want));
    if (parts_[k].held) {
      // A part the service holds counts only while it holds these very
      // bytes: the file may have changed since the cut run sent it.
      if (sameTag(parts_[k].etag, bytes)) {
        if (meter_) meter_->Moved(want);
        std::lock_guard lk(mu_);
        ++finished_;
        return;
      }
      orvolog::Infov("Call", "f.uploadJob", "Src", local_, "Info",
                     tools::GoSprintf("part %d changed since it was stored; sending it again", parts_[k].number));
      if (Error e = linkFor(k)) return fail(e);
    }
    if (Error e = putPart(k, bytes)) return fail(e);
  }

  Error Finish() override {
    Error err;
    {
      std::lock_guard lk(mu_);
      err = err_;
      // Claims stop early only on a failure or a stop: never complete then.
      if (!err && finished_ < parts_.size()) err = tools::CancelledError();
    }
    if (!err) err = checkUnchanged();
    if (err) {
      // The upload stays open on the service; a later run resumes it.
      orvolog::Errorv("Error", err);
    } else {
      File::PartList list;
      for (const auto& p : parts_) {
        auto q = std::make_shared<client::UploadPartInfo>();
        q->PartNumber = p.number;
        q->Etag = p.etag;
        list.push_back(std::move(q));
      }
      ReadAgain again(ctx_, driveId_, replacing_.empty() ? nullptr : replaced_.get());
      err = completeAndCheck(f_, ctx_, driveId_, fileId_, uploadId_, parts_.empty() ? nullptr : &list, remote_,
                             meter_, digest());
      if (!err && !replacing_.empty()) err = takePlace(f_, ctx_, driveId_, fileId_, parentId_, replacing_, again, remote_);
    }
    if (err && replacing_.empty() && !err.IsCancelled() &&
        completedElsewhere(f_, driveId_, fileId_, digest())) {
      orvolog::Infov("Call", "f.uploadJob", "Dst", remote_, "Info", "completed by another run", "Error", err);
      err = Error();
    }
    if (!err && read_ && !digest().empty()) HashCache::Default().StoreRead(*read_, fd_.get(), size_, digest());
    return err;
  }

  Outcome Done() const override { return replacing_.empty() ? Outcome::kCopied : Outcome::kReplaced; }

  // The upload replaces the file `name` (in the folder parentId of the
  // job; compared: that file as the run compared it, nullptr when unknown)
  // once it is whole and checked.
  void Replacing(std::string name, std::shared_ptr<const Entry> compared) {
    replacing_ = std::move(name);
    replaced_ = std::move(compared);
  }
  // The file's hash goes to the hash cache once the upload is whole and checked.
  void Remember(const HashCache::ReadStart& read) { read_ = read; }

  // A replacement upload, complete and checked, takes the place of the
  // file it replaces (in one move, so the old content stays whole until
  // then), once that file is still the one the run compared (again tells):
  // else nothing is moved and the upload is removed.
  static Error takePlace(File& f, Context* ctx, const std::string& driveId, const std::string& fileId,
                         const std::string& parentId, const std::string& name, ReadAgain& again,
                         const std::string& shown) {
    auto [changed, rerr] = again.Changed(name, parentId);
    if (rerr) return rerr;
    if (changed) {
      Error removed = f.DeleteFile(ctx, driveId, fileId);
      Error e = Error::New(tools::GoSprintf("%s changed on the drive during the run; it was left as it is",
                                            tools::EscapeControls(shown)));
      orvolog::Errorv("Call", "f.uploadJob", "Error", e, "Removed", removed ? removed.text() : "the upload");
      return e;
    }
    client::MoveFileRequest req;
    req.DriveId = driveId;
    req.FileId = fileId;
    req.ToParentFileId = parentId;
    req.NewName = name;
    req.Overwrite = true;
    return callService(ctx, "orvoClient.MoveFile", req, &client::Client::MoveFile).err;
  }

  // The content's SHA-1, once every part is in the digest ("" with checks off).
  const std::string& digest() {
    if (check_ && digest_.empty() && hashed_ == parts_.size()) digest_ = sha_.HexDigest();
    return digest_;
  }

  // Another run may send the same file at the same time (it found the open
  // upload, or made it): when this one fails because that one completed
  // the upload with this very content (or this run's completion answer was
  // lost), the file is there and the failure is none. localHash is the
  // file's SHA-1 ("" when unknown: the failure stands).
  static bool completedElsewhere(File& f, const std::string& driveId, const std::string& fileId,
                                 const std::string& localHash) {
    if (localHash.empty()) return false;
    auto [rec, gerr] = f.getinfo(driveId, fileId);
    return !gerr && rec.UploadId.value_or("").empty() && rec.Status.value_or("") == "available" &&
           tools::SameDigest(rec.ContentHash.value_or(""), localHash);
  }

  // Completes the upload (tried again only on what may pass, and only as the
  // operation table allows: tools::CompletionRules) and compares the hash the
  // service reports with the local one.
  static Error completeAndCheck(File& f, Context* ctx, const std::string& driveId, const std::string& fileId,
                                const std::string& uploadId, const File::PartList* parts, const std::string& remote,
                                TransferMeter* meter, const std::string& localHash) {
    std::optional<File::PartList> joined;
    if (parts) joined = numbersAndTags(*parts);
    client::CompleteFileResponse done;
    tools::RetryPolicy policy(tools::CompletionRules(client::Operations::CompleteFile.send == client::Send::Again));
    Error last = tools::RunRetrying(policy, [&] {
      auto r = f.CompleteUploadFile(ctx, driveId, fileId, uploadId, joined ? &*joined : nullptr);
      if (!r.err) done = std::move(r.value);
      return r.err;
    });
    if (last) {
      orvolog::Errorv("Call", "f.CompleteUploadFile", "Error", last);
      // A file whose upload could not be completed is not on the drive.
      return last;
    }
    if (localHash.empty()) return Error();  // checks are off
    std::string stored = CheckableSha1(ctx, done, remote, meter);
    if (stored.empty()) {
      orvolog::Debugv("Call", "f.uploadJob", "Dst", remote, "Info", "the service reports no content hash; not checked");
      return Error();
    }
    if (!tools::SameDigest(stored, localHash)) {
      // What the service stored is not the file: it must not stay on the
      // drive looking complete.
      Error gone = f.DeleteFile(ctx, driveId, fileId);
      Error e = Error::New(tools::GoSprintf(
          "%s: content check failed: the service stored SHA-1 %s, the file sent has %s; %s", remote, stored,
          upper(localHash), gone ? "removing the stored file failed: " + gone.text() : "the stored file was removed"));
      orvolog::Errorv("Call", "f.uploadJob", "Error", e);
      return e;
    }
    return Error();
  }

 private:
  bool failed() {
    std::lock_guard lk(mu_);
    return static_cast<bool>(err_);
  }

  void fail(const Error& e) {
    {
      std::lock_guard lk(mu_);
      if (!err_) err_ = e;
    }
    turn_.notify_all();
  }

  // Exactly want bytes of the file at offset: the file must still hold them.
  Error readPart(char* buf, int64_t want, int64_t offset) {
    FdReader reader(fd_.get());
    auto [n, err] = reader.ReadAt(buf, want, offset);
    if (err.IsEndOfData()) return changed(offset + n);
    if (err) {
      orvolog::Errorv("Call", "content.ReadAt", "Src", local_, "Dst", remote_, "Error", err);
      return err;
    }
    return Error();
  }

  // After the last part: the file must still have the size and the
  // modification time it had when its upload began.
  Error checkUnchanged() {
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0) return sysError("stat " + local_, errno);
    if (st.st_size != size_) return changed(st.st_size);
    if (nanosOf(st.st_mtim) != mtime_) {
      return Error::New(tools::GoSprintf("%s changed during its upload: it was modified while it was read", local_));
    }
    return Error();
  }

  Error changed(int64_t now) const {
    return Error::New(tools::GoSprintf("%s changed during its upload: %d bytes at the start, %d now", local_, size_,
                                       now));
  }

  static bool sameTag(const std::string& etag, std::string_view bytes) {
    std::string tag = etag;
    tag.erase(std::remove(tag.begin(), tag.end(), '"'), tag.end());
    return !tag.empty() && tools::SameDigest(tag, tools::Md5Hex(bytes));
  }

  // A link for part k alone (a part resumed from an earlier run that has
  // to be sent again after all).
  Error linkFor(size_t k) {
    std::lock_guard renewing(renewMu_);
    File::PartList one;
    auto p = std::make_shared<client::UploadPartInfo>();
    p->PartNumber = parts_[k].number;
    one.push_back(std::move(p));
    auto [fresh, err] = f_.RenewGetUploadURL(ctx_, driveId_, fileId_, uploadId_, one);
    if (err) {
      orvolog::Errorv("Call",
                      tools::GoSprintf("f.RenewGetUploadURL(ctx,%v,%v,%v, PartInfoList)", driveId_, fileId_, uploadId_),
                      "Error", err);
      return err;
    }
    std::lock_guard lk(mu_);
    for (const auto& q : fresh.PartInfoList.value_or(File::PartList{})) {
      if (q && q->PartNumber.value_or(0) == parts_[k].number) parts_[k].link = q->UploadUrl.value_or("");
    }
    parts_[k].held = false;
    return Error();
  }

  std::pair<std::string, int64_t> linkOf(size_t k) {
    std::lock_guard lk(mu_);
    return {parts_[k].link, linkGen_};
  }

  Error putPart(size_t k, std::string_view bytes) {
    tools::RetryPolicy policy(tools::TransferRules());
    for (;;) {
      auto [link, gen] = linkOf(k);
      MovedBytes moved(meter_);
      auto [resp, err] = tools::HTTPPut(putLink(link), bytes, {{"Content-Type", ""}}, moved.Callback(), moved.Limit());
      if (err) {
        orvolog::Errorv("Call", "tools.HTTPPut", "Error", err);
      } else if (resp.StatusCode != 200) {
        err = tools::StorageAnswerError(resp.StatusCode, resp.Body);
        if (!err.Is(ErrorKind::kLinkExpired)) orvolog::Errorv("Call", "f.judgeUploadURLHasExpired", "Error", err);
      }
      if (!err) {
        std::lock_guard lk(mu_);
        parts_[k].etag = resp.Get("etag");
        parts_[k].size = static_cast<int64_t>(bytes.size());
        done_.push_back(k);
        ++finished_;
        return Error();
      }
      moved.Undo();
      tools::RetryPolicy::Decision d = policy.Next(err);
      if (d.action == tools::RetryAction::kRenew) {
        if (Error e = renew(gen, k)) return e;
        continue;
      }
      if (d.action == tools::RetryAction::kRetry && tools::SleepUnlessCancelled(d.wait)) continue;
      if (d.reason == tools::RetryReason::kExpired) {
        return Error::New(tools::GoSprintf("%s: the storage link of part %d expired %d times in a row",
                                           tools::EscapeControls(remote_), parts_[k].number, policy.Renewals() + 1),
                          ErrorKind::kLinkExpired);
      }
      return err;
    }
  }

  // Fresh links for every part not yet sent (once per expiry: a part whose
  // link was renewed meanwhile just takes the new one). The line names the
  // part whose link expired.
  Error renew(int64_t gen, size_t expiredPart) {
    std::lock_guard renewing(renewMu_);
    File::PartList rest;
    {
      std::lock_guard lk(mu_);
      if (gen != linkGen_) return Error();
      std::vector<bool> sent(parts_.size());
      for (size_t d : done_) sent[d] = true;
      for (size_t i = 0; i < parts_.size(); ++i) {
        if (sent[i] || parts_[i].held) continue;
        auto p = std::make_shared<client::UploadPartInfo>();
        p->PartNumber = parts_[i].number;
        rest.push_back(std::move(p));
      }
    }
    auto [fresh, err] = f_.RenewGetUploadURL(ctx_, driveId_, fileId_, uploadId_, rest);
    if (err) {
      orvolog::Errorv("Call",
                      tools::GoSprintf("f.RenewGetUploadURL(ctx,%v,%v,%v, PartInfoList)", driveId_, fileId_, uploadId_),
                      "Error", err);
      orvolog::Errorv("Call", "fn", "Error", err);
      return err;
    }
    batchLine(ctx_, tools::GoSprintf("uploading %s -> %s %d/%d Request has expired. Renew GetUploadURL ok\n",
                              tools::EscapeControls(local_),
                              tools::EscapeControls(remote_), parts_.size(), expiredPart));
    std::lock_guard lk(mu_);
    for (const auto& p : fresh.PartInfoList.value_or(File::PartList{})) {
      int64_t n = p ? p->PartNumber.value_or(0) : 0;
      if (n >= 1 && n <= static_cast<int64_t>(parts_.size())) {
        parts_[static_cast<size_t>(n - 1)].link = p->UploadUrl.value_or("");
      }
    }
    ++linkGen_;
    return Error();
  }

  File& f_;
  Context* ctx_;
  std::string parentId_;   // the folder of the file
  std::string replacing_;  // a replacement upload: the name it takes in the end
  std::shared_ptr<const Entry> replaced_;  // and the file there as the run compared it
  std::optional<HashCache::ReadStart> read_;
  std::string local_, remote_, driveId_;
  TransferMeter* meter_;
  UniqueFd fd_;
  int64_t size_;
  int64_t mtime_;
  std::string fileId_, uploadId_;
  bool check_;  // the content is hashed and checked

  std::mutex renewMu_;  // one renewal at a time
  std::mutex mu_;       // guards everything below and the links and tags of parts_
  std::condition_variable turn_;
  std::vector<Part> parts_;
  std::vector<size_t> done_;  // parts sent
  size_t next_ = 0;           // next part to claim
  size_t hashed_ = 0;         // parts in the digest
  size_t finished_ = 0;       // parts sent or held
  int64_t linkGen_ = 0;       // counts renewals
  Error err_;
  tools::Sha1 sha_;
  std::string digest_;  // sha_'s digest once taken
};

}  // namespace

Error sysError(const std::string& what, int err) { return tools::SysError(what, err); }

Error storageStatusError(int status, const std::string& body) { return tools::StorageAnswerError(status, body); }

void UniqueFd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Result<int64_t> FdReader::ReadAt(char* buf, int64_t len, int64_t off) {
  int64_t got = 0;
  while (got < len) {
    ssize_t n = ::pread(fd_, buf + got, static_cast<size_t>(len - got), off + got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {got, sysError("read", errno)};
    }
    if (n == 0) return {got, Error::New("EOF", ErrorKind::kEndOfData)};
    got += n;
  }
  return {got, Error()};
}

bool ContentChecksOn() { return tools::EnvOr("ORVO_VERIFY", "1") != "0"; }

std::string CheckableSha1(Context* ctx, const client::BaseFileResponse& rec, const std::string& path,
                          TransferMeter* meter) {
  std::string name = rec.ContentHashName.value_or("sha1");
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (name == "sha1" || name.empty()) return rec.ContentHash.value_or("");
  if (meter == nullptr || meter->FirstUnverified()) {
    batchLine(ctx, tools::GoSprintf("Warning: %s carries a content hash of kind \"%s\", not SHA-1: such files are not verified\n",
                              tools::EscapeControls(path), tools::EscapeControls(*rec.ContentHashName)));
  }
  return "";
}

tools::HTTPProgress MovedBytes::Callback() {
  if (meter_ == nullptr) return nullptr;
  return [this](int64_t sent, int64_t received) {
    int64_t now = sent + received;
    if (now > counted_) {
      meter_->Moved(now - counted_);
      counted_ = now;
    }
  };
}

void MovedBytes::Undo() {
  if (meter_ != nullptr && counted_ > 0) meter_->Moved(-counted_);
  counted_ = 0;
}

Result<client::GetUploadUrlResponse> File::RenewGetUploadURL(Context* ctx, const std::string& driveId,
                                                             const std::string& fileId, const std::string& uploadId,
                                                             const PartList& parts) {
  client::GetUploadUrlRequest req;
  req.DriveId = driveId;
  req.FileId = fileId;
  req.UploadId = uploadId;
  req.PartInfoList = linkRequestParts(parts);
  auto [resp, err] = callService(ctx, "orvoClient.GetUploadUrl", req, &client::Client::GetUploadUrl);
  if (err) return {{}, err};
  return {resp.Body.value_or(client::GetUploadUrlResponse{}), Error()};
}

Result<File::PartList> File::ListUploadedParts(Context* ctx, const std::string& driveId, const std::string& fileId,
                                               const std::string& uploadId) {
  PartList out;
  UploadedParts listing(fileId);
  int64_t marker = 0;
  do {
    client::ListUploadedPartsRequest req;
    req.DriveId = driveId;
    req.FileId = fileId;
    req.UploadId = uploadId;
    if (marker > 0) req.PartNumberMarker = marker;
    auto [resp, err] = callService(ctx, "orvoClient.ListUploadedParts", req, &client::Client::ListUploadedParts);
    if (err) return {{}, err};
    client::ListUploadedPartsResponse page = resp.Body.value_or(client::ListUploadedPartsResponse{});
    for (const auto& p : page.UploadedParts.value_or(PartList{})) {
      if (!p) continue;
      if (Error e = listing.Part(p->PartNumber.value_or(0))) return {{}, e};
      out.push_back(p);
    }
    if (Error e = listing.Follow(page.NextPartNumberMarker.value_or(""), &marker)) return {{}, e};
  } while (marker > 0);
  return {std::move(out), Error()};
}

Result<bool> File::judgeUploadURLHasExpired(const tools::HTTPResponse* resp) {
  if (!resp || resp->StatusCode == 200) return {false, Error()};
  Error err = tools::StorageAnswerError(resp->StatusCode, resp->Body);
  if (err.Is(ErrorKind::kLinkExpired)) return {true, Error()};
  return {false, err};
}

Result<client::BaseFileResponse> File::createRemoteFileRecursiveBase(Context* ctx, std::string path,
                                                                     const std::string& type,
                                                                     const std::string& driveId, int budget,
                                                                     int baseBudget, BatchIndex* index, int64_t size,
                                                                     bool refuse) {
  std::replace(path.begin(), path.end(), '\\', '/');
  if (budget < 0) {
    Error e = Error::New(tools::GoSprintf("%s, No such file or directory", path), ErrorKind::kNotFound);
    orvolog::Errorv("Error", e);
    return {{}, e};
  }
  auto [found, lookErr] = index != nullptr ? index->Lookup(ctx, path) : GetFileInfoByPath(ctx, path, driveId);
  if (!lookErr) return {found, Error()};
  if (!tools::ErrIsNotFoundFile(lookErr)) {
    orvolog::Errorv("Call", tools::GoSprintf("f.GetFileInfoByPath(ctx, %v, %v)", path, driveId), "Error", lookErr);
    return {{}, lookErr};
  }
  auto [parent, parentErr] = createRemoteFileRecursiveBase(ctx, ParentPath(path), type, driveId, budget - 1,
                                                           baseBudget, index, -1, refuse);
  if (parentErr) {
    orvolog::Errorv("Call", "f.createRemoteFileRecursiveBase", "Error", parentErr);
    return {{}, Error::Wrap(parentErr, tools::GoSprintf("error:%s", parentErr.text()))};
  }
  bool target = budget == baseBudget;
  ListMap fields{{"drive_id", driveId},
                 {"name", LastName(path)},
                 {"type", target ? type : "folder"},
                 {"parent_file_id", parent.FileId.value_or("")}};
  // The declared size lets a later run see whether an open upload is this file's.
  if (target && type == "file" && size >= 0 && size <= kMaxDeclaredSize) fields["size"] = std::to_string(size);
  if (refuse) fields["check_name_mode"] = "refuse";
  auto [created, createErr] = create(ctx, fields);
  if (createErr) {
    orvolog::Errorv("Call", tools::GoSprintf("f.create(ctx, %+v)", fields), "Error", createErr);
    return {{}, createErr};
  }
  client::BaseFileResponse out;
  out.DomainId = created.DomainId;
  out.DriveId = created.DriveId;
  out.FileId = created.FileId;
  out.ParentFileId = created.ParentFileId;
  out.Type = created.Type;
  out.UploadId = created.UploadId;
  if (index != nullptr) {
    client::BaseFileResponse known = out;
    known.Name = LastName(path);
    index->Added(parent.FileId.value_or(""), known);
  }
  return {out, Error()};
}

Result<client::BaseFileResponse> File::CreateRemoteFileRecursive(Context* ctx, const std::string& path,
                                                                 const std::string& type, const std::string& driveId,
                                                                 int budget) {
  return createRemoteFileRecursiveBase(ctx, path, type, driveId, budget, budget);
}

Result<client::BaseFileResponse> File::CreateRemoteFileRecursiveAndCompete(Context* ctx, const std::string& path,
                                                                           const std::string& type,
                                                                           const std::string& driveId, int budget) {
  auto [rec, err] = createRemoteFileRecursiveBase(ctx, path, type, driveId, budget, budget);
  if (err) {
    orvolog::Errorv("Call", "f.CreateRemoteFileRecursive", "Error", err);
    return {{}, err};
  }
  if (rec.Type.value_or("") == "folder" || rec.UploadId.value_or("").empty()) return {rec, Error()};
  auto [done, doneErr] = CompleteUploadFile(ctx, driveId, rec.FileId.value_or(""), *rec.UploadId, nullptr);
  if (doneErr) {
    orvolog::Errorv("Call", "f.CompleteUploadFile", "Error", doneErr);
    return {{}, doneErr};
  }
  auto [again, againErr] = GetFileInfoByPath(ctx, path, driveId);
  if (againErr) {
    orvolog::Errorv("Call", "f.GetFileInfoByPath", "Error", againErr);
    return {{}, againErr};
  }
  return {again, Error()};
}

namespace {

// A target that exists without an open upload is left as it is.
JobStart existsAlready(Context* ctx, const std::string& remotePath) {
  orvolog::Warnv("Error", tools::GoSprintf("%s exist or completed already", remotePath));
  batchLine(ctx, tools::GoSprintf("Error:%s exist or completed already\n", tools::EscapeControls(remotePath)));
  return {Error(), nullptr, Outcome::kSkipped};
}

}  // namespace

JobStart File::uploadJob(Context* ctx, const batchUploadInfo& job) {
  const std::string& localPath = job.src;
  const std::string& remotePath = job.dst;
  const std::string& driveId = job.driveId;
  std::string base = localPath;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  base = base.substr(base.find_last_of('/') == std::string::npos ? 0 : base.find_last_of('/') + 1);
  // A file named alone; a walk has its own rule for such names.
  if (job.parentId.empty() && !base.empty() && base[0] == '.') return {Error(), nullptr, Outcome::kSkipped};
  // The walk's listing shows the target complete: nothing to read or make.
  if (job.action == FileAction::kCopy && !job.rec && job.entry && job.entry->uploadId.empty()) {
    return existsAlready(ctx, remotePath);
  }

  auto openFailed = [&](const Error& e) {
    orvolog::Errorv("Call", tools::GoSprintf("os.Open(%s)", localPath), "Error", e);
    return JobStart{e, nullptr};
  };
  // Not blocking: a named pipe would otherwise hold the open until a writer comes.
  UniqueFd fd(::open(localPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return openFailed(sysError("open " + localPath, errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return openFailed(sysError("stat " + localPath, errno));
  if (S_ISDIR(st.st_mode)) return openFailed(Error::New("read " + localPath + ": is a directory"));
  if (!S_ISREG(st.st_mode)) {
    return openFailed(Error::New("read " + localPath + ": not a regular file (" + SpecialKind(st.st_mode) + ")"));
  }
  int64_t size = st.st_size;
  int64_t mtime = nanosOf(st.st_mtim);

  FileAction action = job.action;
  if (action == FileAction::kCompare) {
    auto [local, herr] = Sha1OfOpenFile(fd.get(), localPath, job.rehash, HashCache::Default());
    if (herr) return openFailed(herr);
    if (job.entry && tools::SameDigest(local.sha1, job.entry->hash)) {
      // What an earlier replacement left is no longer wanted.
      if (job.temp) DeleteFile(ctx, driveId, job.temp->id);
      return {Error(), nullptr, Outcome::kUnchanged};
    }
    action = FileAction::kReplace;
  }
  std::string replacing;  // a replacement: the name its upload takes in the end
  client::BaseFileResponse target;
  if (action == FileAction::kReplace) {
    replacing = LastName(remotePath);
    auto [tmp, terr] = replacementTarget(*this, ctx, job, size);
    if (terr) {
      orvolog::Errorv("Call", "f.uploadJob", "Dst", remotePath, "Error", terr);
      return {terr, nullptr};
    }
    target = std::move(tmp);
  } else if (job.rec) {
    target = *job.rec;
  } else if (job.entry) {
    target = job.entry->Record(driveId, job.parentId);
  } else if (!job.parentId.empty()) {
    auto [made, madeErr] = MakeRemote(*this, ctx, driveId, job.parentId, LastName(remotePath), "file", size);
    if (madeErr) {
      orvolog::Errorv("Call",
                      tools::GoSprintf("f.CreateRemoteFileRecursive(ctx, %v,%v, %v, 50)", remotePath, "file", driveId),
                      "Error", madeErr);
      return {madeErr, nullptr};
    }
    target = std::move(made.rec);
    // Made by another run since this one listed the folder: that run is
    // sending it (or did); this one leaves it alone.
    if (made.existed) target.UploadId.reset();
  } else {
    auto [rec, targetErr] =
        createRemoteFileRecursiveBase(ctx, remotePath, "file", driveId, 50, 50, nullptr, size, /*refuse=*/true);
    if (targetErr) {
      orvolog::Errorv("Call",
                      tools::GoSprintf("f.CreateRemoteFileRecursive(ctx, %v,%v, %v, 50)", remotePath, "file", driveId),
                      "Error", targetErr);
      return {targetErr, nullptr};
    }
    target = std::move(rec);
  }
  std::string uploadId = target.UploadId.value_or("");
  if (uploadId.empty()) return existsAlready(ctx, remotePath);
  std::string fileId = target.FileId.value_or("");

  HashCache::ReadStart read;
  bool remember = ContentChecksOn() && !HashCache::Default().path().empty();
  if (remember) {
    auto started = HashCache::Default().StartRead(fd.get());
    remember = !started.err;
    read = started.value;
  }
  if (size < 1) {
    orvolog::Warnv("Error", tools::GoSprintf("%s size empty", localPath));
    std::string empty = ContentChecksOn() ? tools::Sha1().HexDigest() : "";
    ReadAgain again(ctx, driveId, replacing.empty() ? nullptr : job.entry.get());
    Error done = UploadWork::completeAndCheck(*this, ctx, driveId, fileId, uploadId, nullptr, remotePath, job.meter,
                                              empty);
    if (!done && !replacing.empty()) done = UploadWork::takePlace(*this, ctx, driveId, fileId, job.parentId, replacing, again, remotePath);
    if (!done && remember) HashCache::Default().StoreRead(read, fd.get(), 0, empty);
    return {done, nullptr, replacing.empty() ? Outcome::kCopied : Outcome::kReplaced};
  }
  auto linksFailed = [&](const Error& e) {
    orvolog::Errorv("Call", tools::GoSprintf("f.GetUploadURLBySize(ctx,%v,%v,%v,%v)", driveId, fileId, uploadId, size),
                    "Error", e);
    orvolog::Errorv("Error", e);  // the completion is left out: the upload stays open
    if (replacing.empty() && UploadWork::completedElsewhere(*this, driveId, fileId, sha1Of(fd.get()))) {
      orvolog::Infov("Call", "f.uploadJob", "Dst", remotePath, "Info", "completed by another run", "Error", e);
      return JobStart{};
    }
    return JobStart{e, nullptr};
  };
  if (Error e = checkUploadSize(size)) return linksFailed(e);

  std::vector<UploadWork::Part> parts;
  for (int64_t n = 1; (n - 1) * PartUploadMaxSize < size; ++n) {
    UploadWork::Part p;
    p.number = n;
    p.size = plannedPartSize(size, static_cast<size_t>(n - 1));
    parts.push_back(std::move(p));
  }
  // An open upload that was declared with this size was cut short by an
  // earlier run: the parts the service holds are not sent again (the content
  // check on completion catches a local file that changed meanwhile).
  if (target.Size && *target.Size == size) {
    auto [held, heldErr] = ListUploadedParts(ctx, driveId, fileId, uploadId);
    // Without the list every part is sent again, as for a new upload.
    if (heldErr) orvolog::Warnv("Call", "f.ListUploadedParts", "Error", heldErr);
    for (const auto& h : held) {
      int64_t n = h->PartNumber.value_or(0);
      if (n < 1 || n > static_cast<int64_t>(parts.size())) continue;
      UploadWork::Part& p = parts[static_cast<size_t>(n - 1)];
      if (h->PartSize.value_or(-1) == p.size && !h->Etag.value_or("").empty()) {
        p.held = true;
        p.etag = *h->Etag;
      }
    }
  }
  PartList wanted;
  for (const auto& p : parts) {
    if (p.held) continue;
    auto q = std::make_shared<client::UploadPartInfo>();
    q->PartNumber = p.number;
    wanted.push_back(std::move(q));
  }
  if (!wanted.empty()) {
    auto links = wanted.size() == parts.size() ? GetUploadURLBySize(ctx, driveId, fileId, uploadId, size)
                                               : RenewGetUploadURL(ctx, driveId, fileId, uploadId, wanted);
    if (links.err) return linksFailed(links.err);
    for (const auto& l : links.value.PartInfoList.value_or(PartList{})) {
      int64_t n = l ? l->PartNumber.value_or(0) : 0;
      if (n >= 1 && n <= static_cast<int64_t>(parts.size())) parts[static_cast<size_t>(n - 1)].link = l->UploadUrl.value_or("");
    }
  }
  batchLine(ctx, tools::GoSprintf("uploading %s -> %s parts:%v\n", tools::EscapeControls(localPath),
                            tools::EscapeControls(remotePath),
                            parts.size()));
  auto work = std::make_shared<UploadWork>(*this, ctx, job, std::move(fd), size, mtime, fileId, uploadId,
                                           std::move(parts));
  if (!replacing.empty()) work->Replacing(replacing, job.entry);
  if (remember) work->Remember(read);
  return {Error(), std::move(work)};
}

}  // namespace orvo::drive
