// The batch transfer engine (see batch_engine.h): the walk's steps for both
// directions, the hand-out of what they find to the pool, the removal of
// what the source no longer has, and the batch's result.
#include "drive/batch_engine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "drive/batch_endpoint.h"
#include "drive/batch_index.h"
#include "drive/call.h"
#include "drive/file.h"
#include "drive/filter.h"
#include "drive/hash_cache.h"
#include "drive/listing_guard.h"
#include "drive/progress.h"
#include "drive/task.h"
#include "orvolog/log.h"
#include "tools/digest.h"
#include "tools/gofmt.h"
#include "tools/linux.h"
#include "tools/tools.h"

namespace orvo::drive {

namespace {

// Replacement uploads go to "." + name + this, beside the file they replace.
const char* const kReplacementMark = ".orvocli-sync";
// The longest name the service takes.
constexpr size_t kRemoteNameMax = 1024;

// The remote folder without one trailing "/", followed by "/".
std::string remoteDirSlash(std::string r) {
  if (!r.empty() && r.back() == '/') r.pop_back();
  return r + "/";
}

std::string joinRel(const std::string& rel, const std::string& name) { return rel.empty() ? name : rel + "/" + name; }

std::string withoutTrailingSlash(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

// One folder of the walk, on both sides.
struct Folder {
  std::string local;     // the local folder
  std::string remote;    // the remote folder
  std::string rel;       // its path below the batch's own folder ("" for that one)
  std::string remoteId;  // its record; "" while it is still to be made
  std::string parentId;  // upload: the remote folder to make it in
  bool listed = false;   // the destination folder existed before the batch (list it)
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

// Why a name that several entries of the remote folder dir share fails:
// which of them is meant cannot be told.
std::string RepeatedName(const std::string& dir, const Entries& named, const char* done) {
  std::string ids;
  for (const auto& e : named) ids += (ids.empty() ? "" : ", ") + e.id;
  return tools::GoSprintf("%s holds %d entries named \"%s\" (file ids %s); none of them is %s", dir, named.size(),
                          named.empty() ? "" : named.front().name, ids, done);
}

// A folder whose entries are being handed to the pool, a share at a time.
struct FolderRun {
  FolderPtr folder;
  std::string id;  // the remote folder ("" in a dry run, for one still to make)
  std::string l, r;  // the local and remote folder, each with its separator at the end
  Entries src, dst;
  // Replacement uploads an earlier run left in the remote destination, by
  // the name they replace.
  std::unordered_map<std::string, Entry> temps;
  std::unique_ptr<ByName> srcNames, dstNames;
  std::set<std::string> repeats;  // source names reported as repeated
  size_t next = 0;                // the next source entry to hand out
};
using RunPtr = std::shared_ptr<FolderRun>;

// A destination entry the source does not have.
struct Orphan {
  std::string path;  // the remote or local path
  std::string id;    // the remote record ("" for a local one)
  bool folder = false;
};

class Batch {
 public:
  Batch(File& f, Context* ctx, Direction dir, std::string driveId, const BatchOptions& opt)
      : f_(f),
        ctx_(ctx),
        dir_(dir),
        driveId_(std::move(driveId)),
        opt_(opt),
        rule_(opt.rule != nullptr ? *opt.rule : CopyRule()),
        mirrors_(&rule_ == &SyncRule()),
        share_(static_cast<size_t>(std::max(1, opt.workers)) * 10),
        index_(f, driveId_),
        meter_(TransferMeter::ShouldDraw() && ctx->Lines == BatchLines::kAll) {
    pool_ = NewProcessWithStarter(
        ctx_, std::max(1, opt.workers), 0, [this](Context* c, const batchUploadInfo& job) { return start(c, job); },
        [this](const batchUploadInfo& job, const Error& err, Outcome outcome) { observe(job, err, outcome); },
        // With one worker everything runs strictly in order.
        opt.workers > 1 ? opt.workers : 0);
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
    one.push_back(walkJob([this, folder = std::make_shared<const Folder>(std::move(top))] {
      return dir_ == Direction::kUp ? walkUp(folder) : walkDown(folder);
    }));
    pool_->Spawn(std::move(one));
  }

  // Waits for every job, then removes the orphans (when asked and nothing
  // failed); the batch's result.
  Error Finish(BatchCounts* counts) {
    Error fileErr = pool_->Wait();
    pool_.reset();
    meter_.End();
    Error walkErr;
    {
      std::lock_guard lk(mu_);
      walkErr = walkErr_;
    }
    Error err = fileErr;
    if (walkErr) err = Error::Wrap(walkErr.kind() == ErrorKind::kOther ? fileErr : walkErr,
                                   walkErr.text() + (fileErr ? "; " + fileErr.text() : ""));
    Error delErr = removeOrphans(static_cast<bool>(err));
    std::lock_guard lk(mu_);
    if (counts != nullptr) *counts = counts_;
    if (!err) return delErr;
    return err;
  }

  // A file job of this batch.
  batchUploadInfo fileJob(std::string src, std::string dst) {
    batchUploadInfo job;
    job.src = std::move(src);
    job.dst = std::move(dst);
    job.driveId = driveId_;
    job.f = &f_;
    job.meter = &meter_;
    job.rehash = opt_.rehash;
    return job;
  }

 private:
  batchUploadInfo walkJob(std::function<Error()> step) {
    batchUploadInfo job = fileJob("", "");
    job.walk = std::move(step);
    meter_.Walking(1);
    return job;
  }

  JobStart start(Context* c, const batchUploadInfo& job) {
    if (opt_.dryRun) return dryCompare(job);
    return dir_ == Direction::kUp ? job.f->uploadJob(c, job) : job.f->downloadJob(c, job);
  }

  // A dry run's comparison of one file whose hash the cache does not know:
  // the local file is read (nothing is stored).
  JobStart dryCompare(const batchUploadInfo& job) {
    const std::string& local = dir_ == Direction::kUp ? job.src : job.dst;
    UniqueFd fd(::open(local.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) return {sysError("open " + local, errno), nullptr};
    tools::Sha1 sha;
    std::vector<char> buf(size_t{1} << 20);
    for (;;) {
      ssize_t n = ::read(fd.get(), buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return {sysError("read " + local, errno), nullptr};
      if (n == 0) break;
      sha.Update(buf.data(), static_cast<size_t>(n));
    }
    if (job.entry && tools::SameDigest(sha.HexDigest(), job.entry->hash)) return {Error(), nullptr, Outcome::kUnchanged};
    say("would replace", job.src, job.dst);
    return {Error(), nullptr, Outcome::kReplaced};
  }

  void say(const char* what, const std::string& src, const std::string& dst) {
    batchLine(ctx_, tools::GoSprintf("%s %s -> %s\n", what, tools::EscapeControls(src), tools::EscapeControls(dst)));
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
    int64_t bytes = std::max<int64_t>(job.size >= 0 ? job.size : (job.rec ? job.rec->Size.value_or(0) : 0), 0);
    count(job.src, job.dst, job.action, err ? Outcome::kFailed : outcome, bytes, err);
  }

  void count(const std::string& src, const std::string& dst, FileAction planned, Outcome outcome, int64_t bytes,
             const Error& err) {
    std::lock_guard lk(mu_);
    ++counts_.files;
    bool moved = outcome == Outcome::kCopied || outcome == Outcome::kReplaced;
    if (moved) counts_.bytes += bytes;
    switch (outcome) {
      case Outcome::kCopied:
        ++counts_.copied;
        break;
      case Outcome::kReplaced:
        ++counts_.replaced;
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
      case Outcome::kDeleted:
        ++counts_.deleted;
        break;
    }
    if (opt_.onFile) opt_.onFile(src, dst, planned, outcome, moved ? bytes : 0, err);
  }

  // A file the plan leaves as it is, without a job.
  void leave(const std::string& src, const std::string& dst) {
    meter_.AddFiles(1, 0);
    meter_.FileDone(false);
    count(src, dst, FileAction::kCompare, Outcome::kUnchanged, 0, Error());
  }

  // A failed file the walk found and does not hand to the pool.
  void failFile(const std::string& src, const std::string& why) {
    orvolog::Errorv("Call", dir_ == Direction::kUp ? "f.batchUploadDir" : "f.batchDownloadDir", "Src", src, "Error",
                    why);
    batchUploadInfo job = fileJob(src, "");
    meter_.AddFiles(1, 0);
    pool_->Fail(job, Error::New(why));
  }

  void walkFailed(const Error& e) {
    std::lock_guard lk(mu_);
    if (!walkErr_) walkErr_ = e;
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
  // whether it existed before the batch (then it is listed). In a dry run a
  // missing folder is not made: its id stays "".
  Result<std::pair<std::string, bool>> remoteFolder(const Folder& folder) {
    if (!folder.remoteId.empty()) return {{folder.remoteId, folder.listed}, Error()};
    auto made = [&](const Result<Made>& m) -> Result<std::pair<std::string, bool>> {
      if (m.err) return {{}, m.err};
      if (m.value.rec.Type.value_or("folder") != "folder") {
        return {{}, Error::New(tools::GoSprintf("%s: not a folder on the drive", folder.remote))};
      }
      return {{m.value.rec.FileId.value_or(""), m.value.existed}, Error()};
    };
    if (!folder.top) {
      if (opt_.dryRun) return {{"", false}, Error()};
      return made(MakeRemote(f_, ctx_, driveId_, folder.parentId, LastName(folder.remote), "folder"));
    }
    auto [found, lookErr] = index_.Lookup(ctx_, folder.remote);
    if (!lookErr) {
      if (found.Type.value_or("") != "folder") {
        return {{}, Error::New(tools::GoSprintf("%s: not a folder on the drive", folder.remote))};
      }
      return {{found.FileId.value_or(""), true}, Error()};
    }
    if (!tools::ErrIsNotFoundFile(lookErr)) return {{}, lookErr};
    if (opt_.dryRun) return {{"", false}, Error()};
    // Missing: its missing parents first (at most 49 of them).
    auto [parent, parentErr] = f_.createRemoteFileRecursiveBase(ctx_, ParentPath(folder.remote), "folder", driveId_,
                                                                49, 49, &index_, -1, /*refuse=*/true);
    if (parentErr) return {{}, Error::Wrap(parentErr, tools::GoSprintf("error:%s", parentErr.text()))};
    return made(MakeRemote(f_, ctx_, driveId_, parent.FileId.value_or(""), LastName(folder.remote), "folder"));
  }

  Result<Entries> listRemote(const std::string& id) {
    auto got = ListRemote(f_, ctx_, driveId_, id, "folder " + id);
    if (got.err) {
      orvolog::Errorv("Call", tools::GoSprintf("f.listDirByFileID(ctx, %v, %v)", driveId_, id), "Error", got.err);
    }
    return got;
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
    auto run = std::make_shared<FolderRun>();
    run->folder = folder;
    run->id = remote.first;
    auto [entries, lerr] = ListLocal(folder->local);
    if (lerr) return lerr;
    run->src = std::move(entries);
    if (remote.second) {
      auto [there, err] = listRemote(run->id);
      if (err) return err;
      run->dst = std::move(there);
    }
    return begin(run);
  }

  // One step of a download's walk: the remote folder's entries, the local
  // folder (made when missing; the batch's own folder only once a file
  // needs it, unless the batch makes it), and the line naming both.
  Error walkDown(const FolderPtr& folder) {
    {
      std::lock_guard lk(mu_);
      if (Error e = walked_.Enter(driveId_, folder->remoteId, folder->remote)) {
        orvolog::Errorv("Call", "f.batchDownloadDir", "Error", e);
        return e;
      }
    }
    if ((!folder->top || opt_.exactTarget) && !opt_.dryRun) {
      auto [dfd, derr] = f_.createLocalFileRevise(ctx_, folder->local, "folder", 50, 50);
      if (derr) {
        orvolog::Errorv("Call",
                        tools::GoSprintf("f.createLocalFileRevise(ctx, %v, %v, 50, 50)", folder->local, "folder"),
                        "Error", derr);
        return derr;
      }
    }
    auto run = std::make_shared<FolderRun>();
    run->folder = folder;
    run->id = folder->remoteId;
    auto [entries, lerr] = listRemote(folder->remoteId);
    if (lerr) return lerr;
    run->src = std::move(entries);
    if (rule_.ListsLocalDestination()) {
      auto [here, err] = ListLocal(folder->local);
      if (!err) run->dst = std::move(here);
    }
    if (rule_.NamesDownloadedFolders()) {
      batchLine(ctx_, tools::GoSprintf("%s -> %s\n", tools::EscapeControls(remoteDirSlash(folder->remote)),
                                tools::EscapeControls(tools::DirPathSuffix(folder->local))));
    }
    if (!opt_.dryRun) {
      std::set<std::string> files;
      for (const auto& e : run->src) {
        if (e.isFile() && UnsafeName(e.name).empty()) files.insert(e.name);
      }
      removeStaleTemporaries(folder->local, files);
    }
    return begin(run);
  }

  // Indexes a listed folder pair and hands out its first share.
  Error begin(const RunPtr& run) {
    run->l = tools::DirPathSuffix(run->folder->local);
    run->r = remoteDirSlash(run->folder->remote);
    if (mirrors_) {
      // The replacement uploads of a remote destination are the batch's own.
      Entries& remote = dir_ == Direction::kUp ? run->dst : run->src;
      auto keep = std::stable_partition(remote.begin(), remote.end(), [&](const Entry& e) {
        return replacedName(e.name).empty();
      });
      for (auto it = keep; it != remote.end(); ++it) run->temps.emplace(replacedName(it->name), std::move(*it));
      remote.erase(keep, remote.end());
    }
    run->srcNames = std::make_unique<ByName>(run->src);
    run->dstNames = std::make_unique<ByName>(run->dst);
    return handOut(run);
  }

  // Plans the next share of a folder's entries and hands it to the pool,
  // with a step that hands out the share after it; after the last share
  // the folder's orphans are noted.
  Error handOut(const RunPtr& run) {
    std::vector<batchUploadInfo> jobs;
    while (run->next < run->src.size() && jobs.size() < share_) plan(*run, run->src[run->next++], jobs);
    if (run->next < run->src.size()) {
      jobs.push_back(walkJob([this, run] { return handOut(run); }));
    } else {
      noteOrphans(*run);
    }
    pool_->Spawn(std::move(jobs));
    return Error();
  }

  void plan(FolderRun& run, Entry& e, std::vector<batchUploadInfo>& jobs) {
    const bool up = dir_ == Direction::kUp;
    const Folder& folder = *run.folder;
    std::string localPath = run.l + e.name, remotePath = run.r + e.name;
    const std::string& srcPath = up ? localPath : remotePath;
    const std::string& dstPath = up ? remotePath : localPath;
    if (rule_.SkipsDotNames(dir_) && !e.name.empty() && e.name[0] == '.') return;
    if (up) {
      if (e.kind == Entry::Kind::kSkip || (e.isFolder() && loopsBack(folder, e))) {
        batchLine(ctx_, tools::GoSprintf("skipping %s: %s\n", tools::EscapeControls(localPath),
                                  e.kind == Entry::Kind::kSkip ? e.skip : "symbolic link loop"));
        return;
      }
    } else {
      if (std::string why = UnsafeName(e.name); !why.empty()) return failFile(remotePath, why);
      if (run.srcNames->Count(e.name) > 1) {
        if (run.repeats.insert(e.name).second) {
          std::string why = RepeatedName(run.r, run.srcNames->Named(e.name), "downloaded");
          batchLine(ctx_, "Error:" + tools::EscapeControls(why) + "\n", true);
          failFile(remotePath, why);
        }
        return;
      }
    }
    std::string rel = joinRel(folder.rel, e.name);
    if (opt_.filter != nullptr && !(e.isFolder() ? opt_.filter->Folder(rel) : opt_.filter->File(rel))) return;
    const Entry* d = run.dstNames->Find(e.name);
    if (up && d != nullptr && run.dstNames->Count(e.name) > 1 && !rule_.TakesFirstOfRepeated()) {
      std::string why = RepeatedName(run.r, run.dstNames->Named(e.name), "replaced");
      batchLine(ctx_, "Error:" + tools::EscapeControls(why) + "\n", true);
      return failFile(localPath, why);
    }
    Decision dec = e.isFile() ? rule_.ForFile(dir_, e, d, dstPath) : rule_.ForFolder(dir_, e, d, dstPath);
    if (dec.kind == Decision::Kind::kFail) return failFile(srcPath, dec.why);
    if (dec.kind == Decision::Kind::kWalk) {
      auto child = std::make_shared<Folder>();
      child->local = localPath;
      child->remote = remotePath;
      child->rel = rel;
      child->parent = run.folder;
      if (up) {
        child->parentId = run.id;
        child->dev = e.dev;
        child->ino = e.ino;
        if (d != nullptr) {
          if (!d->isFolder()) return walkFailed(Error::New(tools::GoSprintf("%s: not a folder on the drive", remotePath)));
          child->remoteId = d->id;
          child->listed = true;
        }
      } else {
        child->remoteId = e.id;
      }
      jobs.push_back(walkJob([this, child = FolderPtr(std::move(child))] {
        return dir_ == Direction::kUp ? walkUp(child) : walkDown(child);
      }));
      return;
    }
    if (dec.kind != Decision::Kind::kTransfer) return leave(srcPath, dstPath);
    FileAction action = dec.action;
    const Entry* remote = up ? d : &e;
    if (action == FileAction::kCompare && !opt_.rehash && opt_.cache != nullptr) {
      // The cache knows most local files: they are compared without being read.
      const Entry& local = up ? e : *d;
      if (auto known = opt_.cache->Lookup(local.Stat())) {
        if (tools::SameDigest(*known, remote->hash)) return leave(srcPath, dstPath);
        action = FileAction::kReplace;
      }
    }
    if (opt_.dryRun && action != FileAction::kCompare) {
      say(action == FileAction::kCopy ? "would copy" : "would replace", srcPath, dstPath);
      meter_.AddFiles(1, 0);
      meter_.FileDone(false);
      count(srcPath, dstPath, action, action == FileAction::kCopy ? Outcome::kCopied : Outcome::kReplaced,
            std::max<int64_t>(e.size, 0), Error());
      return;
    }
    batchUploadInfo job = fileJob(srcPath, dstPath);
    job.size = e.size;
    job.parentId = run.id;
    job.action = action;
    if (up) {
      if (d != nullptr) job.entry = std::make_shared<const Entry>(*d);
      // A replacement may take over what an earlier one left; any other job
      // leaves it to be removed with the folder's other leftovers.
      auto t = run.temps.find(e.name);
      if (t != run.temps.end() && (action == FileAction::kReplace || action == FileAction::kCompare)) {
        job.temp = std::make_shared<const Entry>(std::move(t->second));
        run.temps.erase(t);
      }
    } else {
      job.entry = std::make_shared<const Entry>(std::move(e));
    }
    meter_.AddFiles(1, std::max<int64_t>(job.size, 0));
    jobs.push_back(std::move(job));
  }

  // Destination entries the source does not have (and the filter does not
  // leave out), to be removed at the end; and replacement uploads no file
  // of this run needs, removed at once.
  void noteOrphans(FolderRun& run) {
    if (!mirrors_) return;
    // Only an upload writes to the remote side.
    if (!opt_.dryRun && dir_ == Direction::kUp) {
      for (const auto& [name, temp] : run.temps) f_.DeleteFile(ctx_, driveId_, temp.id);
    }
    run.temps.clear();
    if (!opt_.removeOrphans) return;
    const bool up = dir_ == Direction::kUp;
    std::lock_guard lk(mu_);
    for (const auto& d : run.dst) {
      if (run.srcNames->Count(d.name) > 0) continue;
      std::string rel = joinRel(run.folder->rel, d.name);
      if (opt_.filter != nullptr && !(d.isFolder() ? opt_.filter->Folder(rel) : opt_.filter->File(rel))) continue;
      orphans_.push_back({(up ? run.r : run.l) + d.name, up ? d.id : "", d.isFolder()});
    }
  }

  // After the transfers: the orphans go, unless something failed or there
  // are more of them than allowed.
  Error removeOrphans(bool failed) {
    std::vector<Orphan> orphans;
    {
      std::lock_guard lk(mu_);
      orphans.swap(orphans_);
    }
    if (orphans.empty()) return Error();
    if (failed) {
      batchLine(ctx_, tools::GoSprintf("not deleting %d %s: the run had failures\n", orphans.size(),
                                orphans.size() == 1 ? "entry" : "entries"));
      return Error();
    }
    if (opt_.maxDelete >= 0 && static_cast<int64_t>(orphans.size()) > opt_.maxDelete) {
      return Error::New(tools::GoSprintf("%d entries to delete, more than --max-delete %d: nothing was deleted",
                                         orphans.size(), opt_.maxDelete));
    }
    if (opt_.dryRun) {
      for (const auto& o : orphans) {
        batchLine(ctx_, "would delete " + tools::EscapeControls(o.path) + (o.folder ? "/" : "") + "\n");
        removed(o);
      }
      return Error();
    }
    // The removals go out from as many threads as the batch has workers (one
    // call each, a round trip apiece); with one worker, in order.
    Error first;
    std::atomic<size_t> next{0};
    auto removeSome = [&] {
      for (size_t i; (i = next++) < orphans.size();) {
        Error err = removeOrphan(orphans[i]);
        std::lock_guard lk(mu_);
        if (err && !first) first = err;
      }
    };
    const size_t helpers = std::min<size_t>(static_cast<size_t>(std::max(opt_.workers, 1)), orphans.size()) - 1;
    std::vector<std::thread> threads;
    threads.reserve(helpers);
    for (size_t k = 0; k < helpers; ++k) threads.emplace_back(removeSome);
    removeSome();
    for (auto& t : threads) t.join();
    return first;
  }

  // Removes one orphan and says so; the error, if any, is counted as a failure.
  Error removeOrphan(const Orphan& o) {
    std::string shown = tools::EscapeControls(o.path) + (o.folder ? "/" : "");
    Error err;
    if (!o.id.empty()) {
      err = f_.DeleteFile(ctx_, driveId_, o.id);
    } else {
      std::error_code ec;
      std::filesystem::remove_all(o.path, ec);
      if (ec) err = Error::New("remove " + o.path + ": " + ec.message());
    }
    if (err) {
      Error e = Error::Wrap(err, "delete " + o.path + ": " + err.text());
      orvolog::Errorv("Call", "f.removeOrphans", "Error", e);
      std::lock_guard lk(mu_);
      ++counts_.failed;
      if (opt_.onFile) opt_.onFile("", o.path, FileAction::kCopy, Outcome::kFailed, 0, e);
      return e;
    }
    batchLine(ctx_, "deleted " + shown + "\n");
    removed(o);
    return Error();
  }

  void removed(const Orphan& o) {
    std::lock_guard lk(mu_);
    ++counts_.deleted;
    if (opt_.onFile) opt_.onFile("", o.path, FileAction::kCopy, Outcome::kDeleted, 0, Error());
  }

  // The name a replacement upload of ours stands in for, or "".
  static std::string replacedName(const std::string& name) {
    size_t mark = std::strlen(kReplacementMark);
    if (name.size() <= 1 + mark || name[0] != '.' || name.compare(name.size() - mark, mark, kReplacementMark) != 0) {
      return "";
    }
    std::string target = name.substr(1, name.size() - 1 - mark);
    return ReplacementName(target) == name ? target : "";
  }

  File& f_;
  Context* ctx_;
  Direction dir_;
  std::string driveId_;
  const BatchOptions& opt_;
  const PlanRule& rule_;
  bool mirrors_;  // the destination is made the source's mirror (sync)
  size_t share_;  // entries handed out at a time
  BatchIndex index_;  // the lookups of the batch's own folder
  TransferMeter meter_;

  std::mutex mu_;  // guards walkErr_, walked_, counts_, orphans_
  Error walkErr_;  // the walk's first failure
  WalkedFolders walked_;
  BatchCounts counts_;
  std::vector<Orphan> orphans_;

  std::unique_ptr<ProcessInterface> pool_;  // last: its workers end before the rest goes
};

}  // namespace

std::string ReplacementName(const std::string& name) {
  std::string plain = "." + name + kReplacementMark;
  if (plain.size() <= kRemoteNameMax) return plain;
  tools::Sha1 sha;
  sha.Update(name);
  return "." + name.substr(0, 900) + "~" + sha.HexDigest().substr(0, 16) + kReplacementMark;
}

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
  if (opt.exactTarget && !isDir) return Error::New(tools::GoSprintf("%s: not a folder", src));
  Batch batch(f, ctx, Direction::kUp, driveId, opt);
  std::string target = opt.exactTarget ? withoutTrailingSlash(dst)
                                       : f.saveToRealPathWithDrive(ctx, src, driveId, dst, driveId, isDir,
                                                                   isDir ? &batch.Index() : nullptr);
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
  if (opt.exactTarget) {
    if (info.Type.value_or("") != "folder") return Error::New(tools::GoSprintf("%s: not a folder", src));
    struct stat st {};
    if (::stat(dst.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
      return Error::New(tools::GoSprintf("%s: not a folder", dst));
    }
    Folder top;
    top.local = dst;
    top.remote = src;
    top.remoteId = info.FileId.value_or("");
    batch.AddTree(std::move(top));
    return batch.Finish(counts);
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
      Error e = Error::New(RepeatedName(remoteDirSlash(ParentPath(src)), named, "downloaded"));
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
