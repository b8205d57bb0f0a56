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
#include "drive/local_dir.h"
#include "drive/progress.h"
#include "drive/task.h"
#include "orvolog/log.h"
#include "tools/cancel.h"
#include "tools/digest.h"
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
  std::shared_ptr<LocalDir> dir;  // download: the local folder
  bool fresh = false;             // a dry run's folder known not to be at the destination yet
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
  // their plain name (temp_names.h).
  std::unordered_multimap<std::string, Entry> temps;
  // Entries an earlier run set aside (and left when it was cut).
  Entries ours;
  // An upload: the names the service would get for source names it cannot
  // hold (not UTF-8); the entries of those names are no orphans.
  std::set<std::string> unsent;
  std::unique_ptr<ByName> srcNames, dstNames;
  std::set<std::string> repeats;  // source names reported as repeated
  size_t next = 0;                // the next source entry to hand out
};
using RunPtr = std::shared_ptr<FolderRun>;

// A destination entry to remove at the end: one the source does not have,
// or one set aside.
struct Orphan {
  std::string path;  // the remote or local path shown
  bool remote = false;
  std::string id;    // a remote one: its record
  std::string rel;   // a local one: its folder below the batch's own
  std::string name;  // its name there (the aside's name, for one set aside)
  bool folder = false;
};

// A destination entry set aside for one of the other type: removed when
// the run ends clean, put back otherwise.
struct Aside {
  Orphan now;            // the entry under its aside name (path: where it was)
  std::string parentId;  // remote: its folder
  std::string name;      // its own name
  std::string userMeta;  // remote: its own user_meta
};

// One line for a failed entry: the reason, after the entry's path unless
// the reason begins with it; line ends joined, controls and bytes that are
// no UTF-8 escaped.
std::string failureLine(const std::string& src, const std::string& dst, const std::string& text) {
  std::string flat;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n') {
      flat.push_back(text[i]);
      continue;
    }
    while (i + 1 < text.size() && (text[i + 1] == ' ' || text[i + 1] == '\t')) ++i;
    if (i + 1 < text.size()) flat.push_back(' ');
  }
  auto begins = [&](const std::string& path) {
    if (path.empty()) return false;
    for (const std::string& shown : {path, tools::EscapeControls(path), tools::EscapeBytes(path)}) {
      if (flat.size() > shown.size() && flat.compare(0, shown.size(), shown) == 0 &&
          (flat[shown.size()] == ':' || flat[shown.size()] == ' ')) {
        return true;
      }
    }
    return false;
  };
  std::string line = begins(src) || begins(dst) ? flat : (src.empty() ? dst : src) + ": " + flat;
  return tools::EscapeBytes(line) + "\n";
}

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
        meter_(TransferMeter::ShouldDraw() && ctx->Lines == BatchLines::kAll, opt.limit) {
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
    localTop_ = top.dir;
    std::string src = dir_ == Direction::kUp ? top.local : top.remote;
    std::string dst = dir_ == Direction::kUp ? top.remote : top.local;
    std::vector<batchUploadInfo> one;
    one.push_back(walkJob(
        [this, folder = std::make_shared<const Folder>(std::move(top))] {
          return dir_ == Direction::kUp ? walkUp(folder) : walkDown(folder);
        },
        src, dst));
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
  // A step of the walk; src and dst name its folders in failures.
  batchUploadInfo walkJob(std::function<Error()> step, std::string src, std::string dst) {
    batchUploadInfo job = fileJob(std::move(src), std::move(dst));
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
    UniqueFd fd;
    if (job.dir) {
      auto [at, err] = job.dir->Open(false);
      if (err) return {err, nullptr};
      fd = UniqueFd(::openat(at, job.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    } else {
      fd = UniqueFd(::open(local.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    }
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
        {
          std::lock_guard lk(mu_);
          if (!walkErr_) walkErr_ = err;
          ++counts_.failed;
          if (opt_.onFile) opt_.onFile(job.src, job.dst, FileAction::kCopy, Outcome::kFailed, 0, err);
        }
        tellFailure(job.src, job.dst, err);
      }
      return;
    }
    meter_.FileDone(static_cast<bool>(err));
    int64_t bytes = std::max<int64_t>(job.size >= 0 ? job.size : (job.rec ? job.rec->Size.value_or(0) : 0), 0);
    count(job.src, job.dst, job.action, err ? Outcome::kFailed : outcome, bytes, err);
    if (err && !job.told) tellFailure(job.src, job.dst, err);
  }

  // The line of a failed entry, when the plan names every failure (a stop
  // asked for is said once, by the batch's result).
  void tellFailure(const std::string& src, const std::string& dst, const Error& err) {
    if (!rule_.NamesFailures() || err.IsCancelled()) return;
    batchLine(ctx_, failureLine(src, dst, err.text()), true);
  }

  // An entry the walk leaves out, with its line.
  void skip(const std::string& src, const std::string& why) {
    batchLine(ctx_, tools::GoSprintf("skipping %s: %s\n", tools::EscapeControls(src), why));
    count(src, "", FileAction::kCopy, Outcome::kSkipped, 0, Error::New(why));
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

  // A failed file the walk found and does not hand to the pool; told: its
  // line was printed already.
  void failFile(const std::string& src, const std::string& dst, const std::string& why, bool told = false) {
    orvolog::Errorv("Call", dir_ == Direction::kUp ? "f.batchUploadDir" : "f.batchDownloadDir", "Src", src, "Error",
                    why);
    batchUploadInfo job = fileJob(src, dst);
    job.told = told;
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
  // needs it, unless the batch makes it) and its entries, and the line
  // naming both.
  Error walkDown(const FolderPtr& folder) {
    {
      std::lock_guard lk(mu_);
      if (Error e = walked_.Enter(driveId_, folder->remoteId, folder->remote)) {
        orvolog::Errorv("Call", "f.batchDownloadDir", "Error", e);
        return e;
      }
    }
    // The open local folder; -1 while it is not there (yet).
    int at = -1;
    if (!folder->fresh) {
      auto [fd, derr] = folder->dir->Open((!folder->top || opt_.exactTarget) && !opt_.dryRun);
      if (derr) {
        orvolog::Errorv("Call", tools::GoSprintf("f.createLocalFileRevise(ctx, %v, %v, 50, 50)", folder->local, "folder"),
                        "Error", derr);
        return derr;
      }
      at = fd;
    }
    auto run = std::make_shared<FolderRun>();
    run->folder = folder;
    run->id = folder->remoteId;
    auto [entries, lerr] = listRemote(folder->remoteId);
    if (lerr) return lerr;
    run->src = std::move(entries);
    if (!opt_.dryRun && at >= 0) {
      std::set<std::string> files;
      for (const auto& e : run->src) {
        if (e.isFile() && UnsafeName(e.name).empty()) files.insert(e.name);
      }
      removeStaleTemporariesAt(at, files);
    }
    if (rule_.ListsLocalDestination() && at >= 0) {
      auto [here, err] = ListLocalAt(at, folder->local);
      if (err) return err;
      run->dst = std::move(here);
    }
    if (rule_.NamesDownloadedFolders()) {
      batchLine(ctx_, tools::GoSprintf("%s -> %s\n", tools::EscapeControls(remoteDirSlash(folder->remote)),
                                tools::EscapeControls(tools::DirPathSuffix(folder->local))));
    }
    return begin(run);
  }

  // Indexes a listed folder pair and hands out its first share.
  Error begin(const RunPtr& run) {
    run->l = tools::DirPathSuffix(run->folder->local);
    run->r = remoteDirSlash(run->folder->remote);
    const bool up = dir_ == Direction::kUp;
    Entries& remote = up ? run->dst : run->src;
    // Temporaries of ours are never downloaded, paired or taken for the
    // user's: a mirror keeps them apart (replacements an earlier run left to
    // resume or remove, entries an earlier run set aside to remove).
    if (mirrors_ || !up) {
      auto ordinary = std::stable_partition(remote.begin(), remote.end(),
                                            [](const Entry& e) { return e.temp == TempKind::kNone; });
      for (auto it = ordinary; mirrors_ && up && it != remote.end(); ++it) {
        if (it->temp == TempKind::kReplace) {
          run->temps.emplace(RemoteTempForm(it->name).plain, std::move(*it));
        } else {
          run->ours.push_back(std::move(*it));
        }
      }
      remote.erase(ordinary, remote.end());
    }
    run->srcNames = std::make_unique<ByName>(run->src);
    if (mirrors_ && !up) {
      // A local entry named as an aside of ours is one, unless the source
      // holds that very name.
      auto local = std::stable_partition(run->dst.begin(), run->dst.end(), [&](const Entry& e) {
        return e.temp == TempKind::kNone || run->srcNames->Count(e.name) > 0;
      });
      for (auto it = local; it != run->dst.end(); ++it) run->ours.push_back(std::move(*it));
      run->dst.erase(local, run->dst.end());
    }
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
      jobs.push_back(walkJob([this, run] { return handOut(run); }, "", ""));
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
        return skip(localPath, e.kind == Entry::Kind::kSkip ? e.skip : "symbolic link loop");
      }
    } else {
      if (std::string why = UnsafeName(e.name); !why.empty()) return failFile(remotePath, localPath, why);
      if (run.srcNames->Count(e.name) > 1) {
        if (run.repeats.insert(e.name).second) {
          std::string why = RepeatedName(run.r, run.srcNames->Named(e.name), "downloaded");
          batchLine(ctx_, "Error:" + tools::EscapeControls(why) + "\n", true);
          failFile(remotePath, localPath, why, /*told=*/true);
        }
        return;
      }
    }
    std::string rel = joinRel(folder.rel, e.name);
    if (opt_.filter != nullptr && !(e.isFolder() ? opt_.filter->Folder(rel) : opt_.filter->File(rel))) return;
    if (up && !tools::IsValidUtf8(e.name)) {
      // The service would hold it under another name: nothing of that name
      // is sent, replaced or removed.
      run.unsent.insert(SentName(e.name));
      return failFile(localPath, remotePath, tools::GoSprintf("%s: the name is not valid UTF-8, as a name on the drive must be; "
                                                  "it was not sent",
                                                  tools::EscapeBytes(localPath)));
    }
    if (!up && e.isFile() && !e.uploadId.empty() && rule_.SkipsIncomplete()) {
      return skip(remotePath, "not complete on the drive");
    }
    const Entry* d = run.dstNames->Find(e.name);
    if (up && d != nullptr && run.dstNames->Count(e.name) > 1 && !rule_.TakesFirstOfRepeated()) {
      std::string why = RepeatedName(run.r, run.dstNames->Named(e.name), "replaced");
      batchLine(ctx_, "Error:" + tools::EscapeControls(why) + "\n", true);
      return failFile(localPath, remotePath, why, /*told=*/true);
    }
    Decision dec = e.isFile() ? rule_.ForFile(dir_, e, d, dstPath) : rule_.ForFolder(dir_, e, d, dstPath);
    bool fresh = false;  // the destination's entry was set aside: the new one goes to an empty place
    if (dec.kind == Decision::Kind::kTypeChange) {
      if (!opt_.removeOrphans) return failFile(srcPath, dstPath, dec.why);
      if (Error err = setAside(run, *d, dstPath)) return failFile(srcPath, dstPath, err.text());
      d = nullptr;
      fresh = true;
      dec = e.isFile() ? Decision{Decision::Kind::kTransfer, FileAction::kCopy, ""}
                       : Decision{Decision::Kind::kWalk, FileAction::kCopy, ""};
    }
    if (dec.kind == Decision::Kind::kFail) return failFile(srcPath, dstPath, dec.why);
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
        child->dir = LocalDir::Below(folder.dir, e.name, localPath);
        child->fresh = fresh && opt_.dryRun;
      }
      jobs.push_back(walkJob([this, child = FolderPtr(std::move(child))] {
        return dir_ == Direction::kUp ? walkUp(child) : walkDown(child);
      }, srcPath, dstPath));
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
      std::string plain = ReplacementName(e.name);
      auto t = run.temps.find(plain);
      if (t != run.temps.end() && (action == FileAction::kReplace || action == FileAction::kCompare)) {
        job.temp = std::make_shared<const Entry>(std::move(t->second));
        run.temps.erase(t);
      }
      // The plain name taken by an entry that is not ours: a tagged one.
      if (run.dstNames->Count(plain) > 0 || run.srcNames->Count(plain) > 0) job.tempName = TaggedName(plain);
    } else {
      job.dir = folder.dir;
      job.name = e.name;
      job.entry = std::make_shared<const Entry>(std::move(e));
    }
    meter_.AddFiles(1, std::max<int64_t>(job.size, 0));
    jobs.push_back(std::move(job));
  }

  // Sets the destination entry d aside for a source entry of the other
  // type (a dry run only notes its removal).
  Error setAside(FolderRun& run, const Entry& d, const std::string& dstPath) {
    const bool up = dir_ == Direction::kUp;
    Orphan old = orphanOf(run, d);
    if (opt_.dryRun) {
      std::lock_guard lk(mu_);
      orphans_.push_back(std::move(old));
      return Error();
    }
    Aside a{std::move(old), run.id, d.name, d.userMeta};
    if (up) {
      std::string plain = AsideName(d.name);
      a.now.name = run.dstNames->Count(plain) > 0 || run.srcNames->Count(plain) > 0 ? TaggedName(plain) : plain;
      Error err = SetAsideRemote(ctx_, driveId_, d, a.now.name);
      if (err) {
        // Taken meanwhile, or the call failed: once more under a tagged name.
        a.now.name = TaggedName(plain);
        err = SetAsideRemote(ctx_, driveId_, d, a.now.name);
      }
      if (err) return err;
    } else {
      auto [at, oerr] = run.folder->dir->Open(false);
      if (oerr) return oerr;
      auto [aside, merr] = MoveAsideAt(at, d.name, dstPath);
      if (merr) return merr;
      a.now.name = std::move(aside);
    }
    orvolog::Infov("Call", "f.setAside", "Path", dstPath, "Aside", a.now.name);
    std::lock_guard lk(mu_);
    asides_.push_back(std::move(a));
    return Error();
  }

  // The removal of the destination entry d of a folder.
  Orphan orphanOf(const FolderRun& run, const Entry& d) const {
    if (dir_ == Direction::kUp) return {run.r + d.name, true, d.id, "", d.name, d.isFolder()};
    return {run.l + d.name, false, "", run.folder->rel, d.name, d.isFolder()};
  }

  // Destination entries the source does not have (and the filter does not
  // leave out), and entries an earlier run set aside, to be removed at the
  // end; and replacement uploads no file of this run needs, removed at once.
  void noteOrphans(FolderRun& run) {
    if (!mirrors_) return;
    const bool up = dir_ == Direction::kUp;
    // Only an upload writes to the remote side.
    if (!opt_.dryRun && up) {
      for (const auto& [name, temp] : run.temps) f_.DeleteFile(ctx_, driveId_, temp.id);
    }
    run.temps.clear();
    if (!opt_.removeOrphans) return;
    std::lock_guard lk(mu_);
    for (const auto& d : run.dst) {
      if (run.srcNames->Count(d.name) > 0 || run.unsent.count(d.name) > 0) continue;
      std::string rel = joinRel(run.folder->rel, d.name);
      if (opt_.filter != nullptr && !(d.isFolder() ? opt_.filter->Folder(rel) : opt_.filter->File(rel))) continue;
      orphans_.push_back(orphanOf(run, d));
    }
    for (const auto& d : run.ours) orphans_.push_back(orphanOf(run, d));
  }

  // Runs fn(0) to fn(n - 1) from as many threads as the batch has workers
  // (a round trip apiece, not one after another); with one worker, in order.
  // The first error.
  Error spread(size_t n, const std::function<Error(size_t)>& fn) {
    Error first;
    std::mutex firstMu;
    std::atomic<size_t> next{0};
    auto some = [&] {
      for (size_t i; (i = next++) < n;) {
        Error err = fn(i);
        std::lock_guard lk(firstMu);
        if (err && !first) first = err;
      }
    };
    if (n == 0) return first;
    const size_t helpers = std::min<size_t>(static_cast<size_t>(std::max(opt_.workers, 1)), n) - 1;
    std::vector<std::thread> threads;
    threads.reserve(helpers);
    for (size_t k = 0; k < helpers; ++k) threads.emplace_back(some);
    some();
    for (auto& t : threads) t.join();
    return first;
  }

  // The open local folder that holds a local orphan.
  Result<UniqueFd> folderOf(const Orphan& o) {
    if (!localTop_) return {UniqueFd(), Error::New("open " + o.path + ": no local folder")};
    auto [top, err] = localTop_->Open(false);
    if (err) return {UniqueFd(), err};
    if (top < 0) return {UniqueFd(), Error::New("open " + localTop_->Path() + ": " + std::strerror(ENOENT))};
    return OpenBelow(top, o.rel, o.path);
  }

  // How many entries removing o removes: o, and for a folder everything in it.
  Result<int64_t> entriesOf(const Orphan& o) {
    if (!o.folder) return {1, Error()};
    if (o.remote) {
      auto [below, err] = CountRemoteBelow(f_, ctx_, driveId_, o.id, o.path);
      return {1 + below, err};
    }
    auto [at, err] = folderOf(o);
    if (err) return {0, err};
    return CountEntryAt(at.get(), o.name, o.path);
  }

  // After the transfers: the orphans and the entries set aside go, unless
  // something failed or more entries would go than allowed; then what was
  // set aside is put back.
  Error removeOrphans(bool failed) {
    std::vector<Orphan> orphans;
    std::vector<Aside> asides;
    {
      std::lock_guard lk(mu_);
      orphans.swap(orphans_);
      asides.swap(asides_);
    }
    for (const auto& a : asides) orphans.push_back(a.now);
    if (orphans.empty()) return Error();
    if (failed) {
      batchLine(ctx_,
                tools::GoSprintf("not deleting %d %s: the run had failures\n", orphans.size(),
                                 orphans.size() == 1 ? "entry" : "entries"),
                true);
      putBack(asides);
      return Error();
    }
    if (opt_.maxDelete >= 0) {
      std::vector<int64_t> entries(orphans.size());
      Error cerr = spread(orphans.size(), [&](size_t i) {
        auto [n, err] = entriesOf(orphans[i]);
        entries[i] = n;
        return err;
      });
      int64_t total = 0;
      for (int64_t n : entries) total += n;
      if (cerr || total > opt_.maxDelete) {
        putBack(asides);
        if (cerr) return Error::New("counting what --max-delete allows: " + cerr.text() + ": nothing was deleted");
        return Error::New(tools::GoSprintf("%d entries to delete, more than --max-delete %d: nothing was deleted",
                                           total, opt_.maxDelete));
      }
    }
    if (opt_.dryRun) {
      for (const auto& o : orphans) {
        batchLine(ctx_, "would delete " + tools::EscapeControls(o.path) + (o.folder ? "/" : "") + "\n");
        removed(o);
      }
      return Error();
    }
    return spread(orphans.size(), [&](size_t i) { return removeOrphan(orphans[i]); });
  }

  // Removes one orphan and says so; the error, if any, is counted as a failure.
  Error removeOrphan(const Orphan& o) {
    std::string shown = tools::EscapeControls(o.path) + (o.folder ? "/" : "");
    Error err;
    if (o.remote) {
      err = f_.DeleteFile(ctx_, driveId_, o.id);
    } else {
      auto [at, oerr] = folderOf(o);
      err = oerr ? oerr : RemoveEntryAt(at.get(), o.name, o.path);
    }
    if (err) {
      Error e = Error::Wrap(err, "delete " + o.path + ": " + err.text());
      orvolog::Errorv("Call", "f.removeOrphans", "Error", e);
      {
        std::lock_guard lk(mu_);
        ++counts_.failed;
        if (opt_.onFile) opt_.onFile("", o.path, FileAction::kCopy, Outcome::kFailed, 0, e);
      }
      tellFailure("", o.path, e);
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

  // Puts every entry set aside back under its own name, once what took that
  // name in this run is gone; one line for each that cannot be.
  void putBack(const std::vector<Aside>& asides) {
    for (const auto& a : asides) {
      Error err = putBackOne(a);
      if (!err) continue;
      Error e = Error::New(tools::GoSprintf("%s could not be put back (%s); it is kept as %s", a.now.path, err.text(),
                                            a.now.name));
      orvolog::Errorv("Call", "f.putBack", "Error", e);
      tellFailure("", a.now.path, e);
    }
  }

  Error putBackOne(const Aside& a) {
    if (a.now.remote) {
      auto [there, err] = ListRemote(f_, ctx_, driveId_, a.parentId, "folder " + a.parentId);
      if (err) return err;
      for (const auto& e : there) {
        if (e.name != a.name || e.id == a.now.id) continue;
        if (e.isFolder() == a.now.folder) return Error::New(a.now.path + " is taken by another entry of its type");
        if (Error d = f_.DeleteFile(ctx_, driveId_, e.id)) return d;
      }
      return PutBackRemote(ctx_, driveId_, a.now.id, a.name, a.userMeta);
    }
    auto [at, err] = folderOf(a.now);
    if (err) return err;
    struct stat st {};
    if (::fstatat(at.get(), a.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISDIR(st.st_mode) == a.now.folder) return Error::New(a.now.path + " is taken by another entry of its type");
      if (Error e = RemoveEntryAt(at.get(), a.name, a.now.path)) return e;
    }
    return PutBackAt(at.get(), a.now.name, a.name, a.now.path);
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

  std::shared_ptr<LocalDir> localTop_;  // a download's own folder

  std::mutex mu_;  // guards walkErr_, walked_, counts_, orphans_, asides_
  Error walkErr_;  // the walk's first failure
  WalkedFolders walked_;
  BatchCounts counts_;
  std::vector<Orphan> orphans_;
  std::vector<Aside> asides_;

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
    top.dir = LocalDir::Top(dst, OpenerOf(f, ctx, dst));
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
    // Into a folder that exists: the batch's own folder is a name below it,
    // which is not followed when it is a link.
    std::string into = tools::DirPathSuffix(dst);
    if (isDir && target.size() > into.size() && target.compare(0, into.size(), into) == 0) {
      top.dir = LocalDir::Below(LocalDir::Top(dst, OpenerOf(f, ctx, dst)), target.substr(into.size()), target);
    } else {
      top.dir = LocalDir::Top(target, OpenerOf(f, ctx, target));
    }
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
