// The batch transfer engine (see batch_engine.h): the walk's steps for both
// directions, the hand-over of what they find to the pool, and the batch's
// result.
#include "drive/batch_engine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "drive/batch_endpoint.h"
#include "drive/batch_index.h"
#include "drive/call.h"
#include "drive/file.h"
#include "drive/listing_guard.h"
#include "drive/progress.h"
#include "drive/task.h"
#include "orvolog/log.h"
#include "tools/gofmt.h"
#include "tools/linux.h"
#include "tools/tools.h"

namespace orvo::drive {

namespace {

// The remote folder without one trailing "/", followed by "/".
std::string remoteDirSlash(std::string r) {
  if (!r.empty() && r.back() == '/') r.pop_back();
  return r + "/";
}

// One folder of the walk, on both sides.
struct Folder {
  std::string local;     // the local folder
  std::string remote;    // the remote folder
  std::string remoteId;  // its record; "" while it is still to be made
  std::string parentId;  // upload: the remote folder to make it in
  bool listed = false;   // upload: the remote folder existed before the batch (list it)
  bool top = false;      // the batch's own folder
  dev_t dev = 0;         // upload: the local folder's identity, to find link loops
  ino_t ino = 0;
  std::shared_ptr<const Folder> parent;
};
using FolderPtr = std::shared_ptr<const Folder>;

// The entries of a listing by name: the first of each name, and how often it comes.
class ByName {
 public:
  explicit ByName(const Entries& entries) : entries_(entries) {
    for (size_t i = 0; i < entries.size(); ++i) {
      auto [it, fresh] = at_.try_emplace(entries[i].name, Slot{i, 0});
      ++it->second.count;
    }
  }
  const Entry* Find(const std::string& name) const {
    auto it = at_.find(name);
    return it == at_.end() ? nullptr : &entries_[it->second.first];
  }
  int Count(const std::string& name) const {
    auto it = at_.find(name);
    return it == at_.end() ? 0 : it->second.count;
  }
  // Every entry named name, in listing order.
  Entries Named(const std::string& name) const {
    Entries out;
    for (const auto& e : entries_) {
      if (e.name == name) out.push_back(e);
    }
    return out;
  }

 private:
  struct Slot {
    size_t first;
    int count;
  };
  const Entries& entries_;
  std::unordered_map<std::string, Slot> at_;
};

// Why a name that several entries of the folder dir share fails: which of
// them is meant cannot be told.
std::string RepeatedName(const std::string& dir, const Entries& named) {
  std::string ids;
  for (const auto& e : named) ids += (ids.empty() ? "" : ", ") + e.id;
  return tools::GoSprintf("%s holds %d entries named \"%s\" (file ids %s); none of them is downloaded", dir,
                          named.size(), named.empty() ? "" : named.front().name, ids);
}

class Batch {
 public:
  Batch(File& f, Context* ctx, Direction dir, std::string driveId, const BatchOptions& opt)
      : f_(f),
        ctx_(ctx),
        dir_(dir),
        driveId_(std::move(driveId)),
        rule_(opt.rule != nullptr ? *opt.rule : CopyRule()),
        index_(f, driveId_),
        meter_(TransferMeter::ShouldDraw()) {
    JobStarter start = dir_ == Direction::kUp
                           ? JobStarter([](Context* c, const batchUploadInfo& job) { return job.f->uploadJob(c, job); })
                           : JobStarter([](Context* c, const batchUploadInfo& job) { return job.f->downloadJob(c, job); });
    pool_ = NewProcessWithStarter(
        ctx_, std::max(1, opt.workers), 0, std::move(start),
        [this](const batchUploadInfo& job, const Error& err, Outcome outcome) { observe(job, err, outcome); });
  }
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;

  BatchIndex& Index() { return index_; }

  // A batch of one file.
  void AddFile(batchUploadInfo job) {
    int64_t bytes = job.size >= 0 ? job.size : (job.rec ? job.rec->Size.value_or(0) : 0);
    meter_.AddFiles(1, std::max<int64_t>(bytes, 0));
    std::vector<batchUploadInfo> one;
    one.push_back(std::move(job));
    pool_->Spawn(std::move(one));
  }

  // A batch of a folder tree below top.
  void AddTree(Folder top) {
    top.top = true;
    std::vector<batchUploadInfo> one;
    one.push_back(walkJob(std::make_shared<const Folder>(std::move(top))));
    pool_->Spawn(std::move(one));
  }

  // Waits for every job; the batch's result.
  Error Finish(BatchCounts* counts) {
    Error fileErr = pool_->Wait();
    pool_.reset();
    meter_.End();
    std::lock_guard lk(mu_);
    if (counts != nullptr) *counts = counts_;
    if (!walkErr_) return fileErr;
    return Error::New(walkErr_.text() + (fileErr ? "; " + fileErr.text() : ""));
  }

  // A file job of this batch.
  batchUploadInfo fileJob(std::string src, std::string dst) {
    batchUploadInfo job;
    job.src = std::move(src);
    job.dst = std::move(dst);
    job.driveId = driveId_;
    job.f = &f_;
    job.meter = &meter_;
    return job;
  }

 private:
  batchUploadInfo walkJob(FolderPtr folder) {
    batchUploadInfo job = fileJob(dir_ == Direction::kUp ? folder->local : folder->remote,
                                  dir_ == Direction::kUp ? folder->remote : folder->local);
    job.walk = [this, folder] { return dir_ == Direction::kUp ? walkUp(folder) : walkDown(folder); };
    meter_.Walking(1);
    return job;
  }

  void observe(const batchUploadInfo& job, const Error& err, Outcome outcome) {
    if (job.walk) {
      meter_.Walking(-1);
      if (err) {
        std::lock_guard lk(mu_);
        if (!walkErr_) walkErr_ = err;
      }
      return;
    }
    meter_.FileDone(static_cast<bool>(err));
    std::lock_guard lk(mu_);
    ++counts_.files;
    int64_t bytes = std::max<int64_t>(job.size >= 0 ? job.size : (job.rec ? job.rec->Size.value_or(0) : 0), 0);
    switch (err ? Outcome::kFailed : outcome) {
      case Outcome::kCopied:
        ++counts_.copied;
        counts_.bytes += bytes;
        break;
      case Outcome::kReplaced:
        ++counts_.replaced;
        counts_.bytes += bytes;
        break;
      case Outcome::kSkipped:
        ++counts_.skipped;
        break;
      case Outcome::kUnchanged:
        ++counts_.unchanged;
        break;
      case Outcome::kFailed:
        ++counts_.failed;
        break;
    }
  }

  // A file the walk found, as its plan decided.
  void addFile(std::vector<batchUploadInfo>& jobs, batchUploadInfo job, const Decision& dec) {
    job.action = dec.action;
    meter_.AddFiles(1, std::max<int64_t>(job.size, 0));
    jobs.push_back(std::move(job));
  }

  static std::shared_ptr<Folder> childOf(const FolderPtr& folder, std::string local, std::string remote) {
    auto child = std::make_shared<Folder>();
    child->local = std::move(local);
    child->remote = std::move(remote);
    child->parent = folder;
    return child;
  }

  // A failed file the walk found and does not hand to the pool.
  void failFile(const std::string& src, const std::string& why) {
    orvolog::Errorv("Call", dir_ == Direction::kUp ? "f.batchUploadDir" : "f.batchDownloadDir", "Src", src, "Error",
                    why);
    batchUploadInfo job = fileJob(src, "");
    meter_.AddFiles(1, 0);
    pool_->Fail(job, Error::New(why));
  }

  // Whether a local folder is one of folder's own ancestors (or folder
  // itself): a link that leads back up the tree.
  static bool loopsBack(const Folder& folder, const Entry& e) {
    for (const Folder* at = &folder; at != nullptr; at = at->parent.get()) {
      if (at->dev == e.dev && at->ino == e.ino) return true;
    }
    return false;
  }

  // The remote folder of an upload step, made when missing: its id, and
  // whether it existed before the batch (then it is listed).
  Result<std::pair<std::string, bool>> remoteFolder(const Folder& folder) {
    if (!folder.remoteId.empty()) return {{folder.remoteId, folder.listed}, Error()};
    auto made = [&](const Result<Made>& m) -> Result<std::pair<std::string, bool>> {
      if (m.err) return {{}, m.err};
      if (m.value.rec.Type.value_or("folder") != "folder") {
        return {{}, Error::New(tools::GoSprintf("%s: not a folder on the drive", folder.remote))};
      }
      return {{m.value.rec.FileId.value_or(""), m.value.existed}, Error()};
    };
    if (!folder.top) return made(MakeRemote(f_, ctx_, driveId_, folder.parentId, LastName(folder.remote), "folder"));
    auto [found, lookErr] = index_.Lookup(ctx_, folder.remote);
    if (!lookErr) {
      if (found.Type.value_or("") != "folder") {
        return {{}, Error::New(tools::GoSprintf("%s: not a folder on the drive", folder.remote))};
      }
      return {{found.FileId.value_or(""), true}, Error()};
    }
    if (!tools::ErrIsNotFoundFile(lookErr)) return {{}, lookErr};
    // Missing: its missing parents first (at most 49 of them).
    auto [parent, parentErr] = f_.createRemoteFileRecursiveBase(ctx_, ParentPath(folder.remote), "folder", driveId_,
                                                                49, 49, &index_, -1, /*refuse=*/true);
    if (parentErr) return {{}, Error::New(tools::GoSprintf("error:%s", parentErr.text()))};
    return made(MakeRemote(f_, ctx_, driveId_, parent.FileId.value_or(""), LastName(folder.remote), "folder"));
  }

  // One step of an upload's walk: the remote folder (made when missing),
  // the local entries and, when the remote folder existed, its entries.
  Error walkUp(const FolderPtr& folder) {
    auto [remote, rerr] = remoteFolder(*folder);
    if (rerr) {
      orvolog::Errorv("Call",
                      tools::GoSprintf("f.CreateRemoteFileRecursive(ctx,%v,%v,%v,50)", folder->remote, "folder",
                                       driveId_),
                      "Error", rerr);
      return rerr;
    }
    const auto& [id, listed] = remote;
    auto [entries, lerr] = ListLocal(folder->local);
    if (lerr) return lerr;
    Entries there;
    if (listed) {
      auto [got, err] = ListRemote(f_, ctx_, driveId_, id, "folder " + id);
      if (err) {
        orvolog::Errorv("Call", tools::GoSprintf("f.listDirByFileID(ctx, %v, %v)", driveId_, id), "Error", err);
        return err;
      }
      there = std::move(got);
    }
    ByName dst(there);
    std::string l = tools::DirPathSuffix(folder->local);
    std::string r = remoteDirSlash(folder->remote);
    std::vector<batchUploadInfo> jobs;
    for (auto& e : entries) {
      if (rule_.SkipsDotNames(dir_) && !e.name.empty() && e.name[0] == '.') continue;
      if (e.kind == Entry::Kind::kSkip || (e.isFolder() && loopsBack(*folder, e))) {
        writeOut(tools::GoSprintf("skipping %s: %s\n", tools::EscapeControls(l + e.name),
                                  e.kind == Entry::Kind::kSkip ? e.skip : "symbolic link loop"));
        continue;
      }
      const Entry* d = dst.Find(e.name);
      bool repeated = dst.Count(e.name) > 1;
      Decision dec = e.isFile() ? rule_.ForFile(dir_, e, d, repeated) : rule_.ForFolder(dir_, e, d, repeated);
      if (dec.kind == Decision::Kind::kFail) {
        failFile(l + e.name, dec.why);
      } else if (dec.kind == Decision::Kind::kTransfer) {
        batchUploadInfo job = fileJob(l + e.name, r + e.name);
        if (d != nullptr) job.entry = std::make_shared<const Entry>(*d);
        job.size = e.size;
        job.parentId = id;
        addFile(jobs, std::move(job), dec);
      } else if (dec.kind == Decision::Kind::kWalk) {
        auto child = childOf(folder, l + e.name, r + e.name);
        child->parentId = id;
        child->dev = e.dev;
        child->ino = e.ino;
        if (d != nullptr) {
          if (!d->isFolder()) {
            std::lock_guard lk(mu_);
            if (!walkErr_) walkErr_ = Error::New(tools::GoSprintf("%s: not a folder on the drive", child->remote));
            continue;
          }
          child->remoteId = d->id;
          child->listed = true;
        }
        jobs.push_back(walkJob(std::move(child)));
      }
    }
    pool_->Spawn(std::move(jobs));
    return Error();
  }

  // One step of a download's walk: the remote folder's entries, the local
  // folder (made when missing; the batch's own folder only once a file
  // needs it), and the line naming both.
  Error walkDown(const FolderPtr& folder) {
    {
      std::lock_guard lk(mu_);
      if (Error e = walked_.Enter(driveId_, folder->remoteId, folder->remote)) {
        orvolog::Errorv("Call", "f.batchDownloadDir", "Error", e);
        return e;
      }
    }
    if (!folder->top) {
      auto [dfd, derr] = f_.createLocalFileRevise(ctx_, folder->local, "folder", 50, 50);
      if (derr) {
        orvolog::Errorv("Call",
                        tools::GoSprintf("f.createLocalFileRevise(ctx, %v, %v, 50, 50)", folder->local, "folder"),
                        "Error", derr);
        return derr;
      }
    }
    auto [entries, lerr] = ListRemote(f_, ctx_, driveId_, folder->remoteId, "folder " + folder->remoteId);
    if (lerr) {
      orvolog::Errorv("Call", tools::GoSprintf("f.listDirByFileID(ctx, %v, %v)", driveId_, folder->remoteId),
                      "Error", lerr);
      return lerr;
    }
    Entries here;
    if (rule_.ListsLocalDestination()) {
      auto [got, err] = ListLocal(folder->local);
      if (!err) here = std::move(got);
    }
    std::string l = tools::DirPathSuffix(folder->local);
    std::string r = remoteDirSlash(folder->remote);
    writeOut(tools::GoSprintf("%s -> %s\n", tools::EscapeControls(r), tools::EscapeControls(l)));
    ByName src(entries);
    ByName dst(here);
    std::set<std::string> files;
    for (const auto& e : entries) {
      if (e.isFile() && UnsafeName(e.name).empty()) files.insert(e.name);
    }
    removeStaleTemporaries(folder->local, files);
    std::set<std::string> repeats;
    std::vector<batchUploadInfo> jobs;
    for (auto& e : entries) {
      if (std::string why = UnsafeName(e.name); !why.empty()) {
        failFile(r + e.name, why);
        continue;
      }
      if (rule_.SkipsDotNames(dir_) && e.name[0] == '.') continue;
      if (src.Count(e.name) > 1) {
        // Which of them is meant cannot be told: none is written.
        if (repeats.insert(e.name).second) {
          std::string why = RepeatedName(r, src.Named(e.name));
          writeOut("Error:" + tools::EscapeControls(why) + "\n");
          failFile(r + e.name, why);
        }
        continue;
      }
      const Entry* d = dst.Find(e.name);
      Decision dec = e.isFile() ? rule_.ForFile(dir_, e, d, false) : rule_.ForFolder(dir_, e, d, false);
      if (dec.kind == Decision::Kind::kFail) {
        failFile(r + e.name, dec.why);
      } else if (dec.kind == Decision::Kind::kTransfer) {
        batchUploadInfo job = fileJob(r + e.name, l + e.name);
        job.size = e.size;
        job.parentId = folder->remoteId;
        job.entry = std::make_shared<const Entry>(std::move(e));
        addFile(jobs, std::move(job), dec);
      } else if (dec.kind == Decision::Kind::kWalk) {
        auto child = childOf(folder, l + e.name, r + e.name);
        child->remoteId = e.id;
        jobs.push_back(walkJob(std::move(child)));
      }
    }
    pool_->Spawn(std::move(jobs));
    return Error();
  }

  File& f_;
  Context* ctx_;
  Direction dir_;
  std::string driveId_;
  const PlanRule& rule_;
  BatchIndex index_;  // the lookups of the batch's own folder
  TransferMeter meter_;

  std::mutex mu_;  // guards walkErr_, walked_, counts_
  Error walkErr_;  // the walk's first failure
  WalkedFolders walked_;
  BatchCounts counts_;

  std::unique_ptr<ProcessInterface> pool_;  // last: its workers end before the rest goes
};

}  // namespace

Error RunUpload(File& f, Context* ctx, const std::string& src, const std::string& dst, const std::string& driveId,
                const BatchOptions& opt, BatchCounts* counts) {
  UniqueFd fd(::open(src.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) {
    Error e = sysError("open " + src, errno);
    orvolog::Errorv("Call", tools::GoSprintf("os.Open(%s)", src), "Error", e);
    return e;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    Error e = sysError("stat " + src, errno);
    orvolog::Errorv("Call", "tools.IsDir", "Error", e);
    return e;
  }
  fd.reset();
  bool isDir = S_ISDIR(st.st_mode);
  Batch batch(f, ctx, Direction::kUp, driveId, opt);
  std::string target =
      f.saveToRealPathWithDrive(ctx, src, driveId, dst, driveId, isDir, isDir ? &batch.Index() : nullptr);
  if (isDir) {
    Folder top;
    top.local = src;
    top.remote = target;
    top.dev = st.st_dev;
    top.ino = st.st_ino;
    batch.AddTree(std::move(top));
  } else {
    batchUploadInfo job = batch.fileJob(src, target);
    job.size = S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : -1;
    batch.AddFile(std::move(job));
  }
  return batch.Finish(counts);
}

Error RunDownload(File& f, Context* ctx, const std::string& src, const std::string& dst, const std::string& driveId,
                  const BatchOptions& opt, BatchCounts* counts) {
  Batch batch(f, ctx, Direction::kDown, driveId, opt);
  auto [info, err] = batch.Index().Lookup(ctx, src);
  if (err) {
    orvolog::Errorv("Call", "f.GetFileInfoByPath", "Error", err);
    return err;
  }
  bool isDir = false;
  UniqueFd fd(::open(dst.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno != ENOENT) {
      Error e = sysError("open " + dst, errno);
      orvolog::Errorv("Call", "f.ErrIsNotFoundFile", "Error", e);
      return e;
    }
  } else {
    auto [d, derr] = tools::IsDir(fd.get());
    if (derr) {
      orvolog::Errorv("Call", "tools.IsDir", "Error", derr);
      return derr;
    }
    isDir = d;
    fd.reset();
  }
  auto [target, nameErr] = f.saveToRealLocalPath(ctx, src, dst, driveId, isDir);
  if (nameErr) {
    orvolog::Errorv("Call", "f.saveToRealLocalPath", "Error", nameErr);
    writeOut(tools::GoSprintf("Error: %s", tools::EscapeControls(nameErr.text())));
    return nameErr;
  }
  if (info.Type.value_or("") == "folder") {
    Folder top;
    top.local = target;
    top.remote = src;
    top.remoteId = info.FileId.value_or("");
    batch.AddTree(std::move(top));
  } else {
    // Which of several same-named records is meant cannot be told: none is written.
    auto [siblings, serr] = batch.Index().Children(ctx, info.ParentFileId.value_or(""));
    Entries named;
    for (const auto& s : siblings) {
      if (s && s->Name == info.Name) {
        named.push_back(Entry());
        named.back().id = s->FileId.value_or("");
        named.back().name = s->Name.value_or("");
      }
    }
    if (!serr && named.size() > 1) {
      Error e = Error::New(RepeatedName(remoteDirSlash(ParentPath(src)), named));
      orvolog::Errorv("Call", "f.batchDownloadDir", "Src", src, "Error", e);
      return e;
    }
    auto slash = target.find_last_of('/');
    removeStaleTemporaries(slash == std::string::npos ? "" : (slash == 0 ? "/" : target.substr(0, slash)),
                           {slash == std::string::npos ? target : target.substr(slash + 1)});
    batchUploadInfo job = batch.fileJob(src, target);
    job.rec = std::make_shared<const client::BaseFileResponse>(info);
    batch.AddFile(std::move(job));
  }
  return batch.Finish(counts);
}

Error File::BatchUpload(Context* ctx, const std::string& src, const std::string& dst, const std::string& driveId,
                        int goCount) {
  BatchOptions opt;
  opt.workers = goCount;
  return RunUpload(*this, ctx, src, dst, driveId, opt);
}

Error File::BatchDownload(Context* ctx, const std::string& src, const std::string& dst, const std::string& driveId,
                          int goCount) {
  BatchOptions opt;
  opt.workers = goCount;
  return RunDownload(*this, ctx, src, dst, driveId, opt);
}

}  // namespace orvo::drive
