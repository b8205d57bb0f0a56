// Batch transfer of a file or a folder tree: the walks that prepare the
// destination folders and list the files (looking paths up through the
// batch's own records), and the hand-over to the pool.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>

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
  // Only one trailing slash is dropped before one is added, so "/docs" and "/docs/" both give
  // "/docs/", and "/" or an empty string gives "/". Callers append an entry name directly to the
  // result.
  if (!r.empty() && r.back() == '/') r.pop_back();
  return r + "/";
}

// Why a name from the service may not be joined to a local folder, or "".
std::string unsafeName(const std::string& name) {
  // The name is later appended to a local folder path, so "..", or a separator as in "../x", would
  // point outside that folder. An embedded NUL is refused as well, because the system calls would
  // cut the path there: "a\0b" would be opened as "a".
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\\') != std::string::npos || name.find('\0') != std::string::npos) {
    return "refused remote name \"" + tools::EscapeControls(name) + "\": it would leave the destination folder";
  }
  return "";
}

// What a local entry that is no regular file or folder is, or "" for a
// regular file, a folder or a link to one.
std::string skippedKind(const std::string& path, mode_t mode) {
  // The given mode describes the link itself, so stat follows it and the target's kind decides.
  // Only a loop is reported as a reason to skip. When stat fails for another reason the result is
  // "", and the entry stays in the walk with the size -1 from localSize.
  if (S_ISLNK(mode)) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return errno == ELOOP ? "symbolic link loop" : "";
    mode = st.st_mode;
  }
  if (S_ISFIFO(mode)) return "named pipe";
  if (S_ISSOCK(mode)) return "socket";
  if (S_ISCHR(mode)) return "character device";
  if (S_ISBLK(mode)) return "block device";
  return "";
}

// The size of a local file (following a link), -1 when unknown.
int64_t localSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

using PoolMaker = std::unique_ptr<ProcessInterface> (*)(Context*, int, int64_t, JobObserver);

// The pairs of a tree (its walk) or of one file, pushed into a new pool;
// waits for them. Refused pairs count as failed files. A walk that stopped
// early fails the batch too, after the files it found have been transferred.
Error runPool(Context* ctx, PoolMaker makePool, int goCount, File& f, PairList pairs, const Error& walkErr,
              const std::string& driveId) {
  // Declared before the pool because the pool's observer and each job hold its address, so it has
  // to outlive both.
  TransferMeter meter(TransferMeter::ShouldDraw());
  for (const auto& p : pairs) {
    // A size known from the walk wins, then the size in the remote record, then 0. A download pair
    // carries -1, so with a record Size of 2048 it adds 2048 bytes. The totals are complete before
    // the pool exists, so progress is measured against the whole batch from the first file on.
    int64_t bytes = p.size >= 0 ? p.size : (p.rec ? p.rec->Size.value_or(0) : 0);
    meter.AddFiles(1, bytes > 0 ? bytes : 0);
  }
  auto pool = makePool(ctx, goCount, static_cast<int64_t>(pairs.size()),
                       [&meter](const batchUploadInfo&, const Error& err) { meter.FileDone(static_cast<bool>(err)); });
  for (auto& p : pairs) {
    // A refused pair has no destination. It goes to the pool only as a failure with its reason and
    // never becomes a job.
    if (!p.refused.empty()) {
      pool->Refuse(p.src, Error::New(p.refused));
      continue;
    }
    batchUploadInfo job;
    job.src = std::move(p.src);
    job.dst = std::move(p.dst);
    job.driveId = driveId;
    // The job keeps a plain pointer, so the File object has to stay alive until Wait has returned.
    job.f = &f;
    job.rec = std::move(p.rec);
    job.size = p.size;
    job.meter = &meter;
    pool->Push(std::move(job));
  }
  Error err = pool->Wait();
  // The pool is destroyed before the meter is ended, so its observer can no longer call FileDone
  // on a finished meter.
  pool.reset();
  meter.End();
  if (!walkErr) return err;
  // The walk error comes first, followed by the pool's error after "; " when files failed too, so
  // neither hides the other.
  return Error::New(walkErr.text() + (err ? "; " + err.text() : ""));
}

}  // namespace

// Checks the source, works out the remote target, then either walks the folder or makes a single
// pair, and leaves the transfer to runPool. The batch index serves the folder case; for a single
// file the target is looked up without it.
Error File::BatchUpload(Context* ctx, const std::string& src, const std::string& dst, const std::string& driveId,
                        int goCount) {
  // O_NONBLOCK keeps the open from hanging when the path is a named pipe without a writer.
  UniqueFd fd(::open(src.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) {
    Error e = sysError("open " + src, errno);
    orvolog::Errorv("Call", tools::GoSprintf("os.Open(%s)", src), "Error", e);
    return e;
  }
  auto [isDir, dirErr] = tools::IsDir(fd.get());
  if (dirErr) {
    orvolog::Errorv("Call", "tools.IsDir", "Error", dirErr);
    return dirErr;
  }
  // The descriptor only served to prove that the source opens and to tell its kind. Jobs carry
  // paths, not descriptors.
  fd.reset();
  BatchIndex index(*this, driveId);
  std::string target = saveToRealPathWithDrive(ctx, src, driveId, dst, driveId, isDir, isDir ? &index : nullptr);
  PairList pairs;
  Error walkErr;
  if (isDir) {
    auto walked = batchUploadDir(ctx, src, target, driveId, index);
    // The pairs are taken even when the walk failed, since runPool transfers what was found before
    // it reports walkErr.
    pairs = std::move(walked.value);
    walkErr = walked.err;
  } else {
    // No record is passed here, so uploadJob finds or creates the target itself. In a folder walk
    // the record already exists by then.
    pairs.push_back({src, target, "", nullptr, localSize(src)});
  }
  return runPool(ctx, NewUpProcess, goCount, *this, std::move(pairs), walkErr, driveId);
}

// Walks depth first. Each entry gets its remote record before its children are visited, so a
// subfolder's parent is already in the index when the children are created.
Result<PairList> File::batchUploadDir(Context* ctx, const std::string& localDir, const std::string& remoteDir,
                                      const std::string& driveId, BatchIndex& index) {
  PairList pairs;
  auto [entries, err] = tools::EchoRealFiles(localDir);
  if (err) {
    orvolog::Errorv("Call", tools::GoSprintf("tools.EchoRealFiles(%s)", localDir), "Error", err);
    return {pairs, err};
  }
  std::string l = tools::DirPathSuffix(localDir);
  std::string r = remoteDirSlash(remoteDir);
  for (const auto& e : entries) {
    // Skipping a folder whose name starts with a dot skips its whole subtree, as the walk never
    // enters it.
    if (!e.name.empty() && e.name[0] == '.') continue;
    if (std::string kind = e.is_dir ? "" : skippedKind(l + e.name, e.mode); !kind.empty()) {
      writeOut(tools::GoSprintf("skipping %s: %s\n", tools::EscapeControls(l + e.name), kind));
      continue;
    }
    const char* type = e.is_dir ? "folder" : "file";
    // Folders pass -1, which declares no size in the create request; a file's size is declared
    // there and reused for its pair.
    int64_t size = e.is_dir ? -1 : localSize(l + e.name);
    auto [rec, cerr] = createRemoteFileRecursiveBase(ctx, r + e.name, type, driveId, 50, 50, &index, size);
    if (cerr) {
      orvolog::Errorv("Call", tools::GoSprintf("f.CreateRemoteFileRecursive(ctx,%v,%v,%v,50)", r + e.name, type, driveId),
                      "Error", cerr);
      return {pairs, cerr};
    }
    if (e.is_dir) {
      auto [sub, werr] = batchUploadDir(ctx, l + e.name, r + e.name, driveId, index);
      if (werr) {
        orvolog::Errorv("Call",
                        tools::GoSprintf("f.batchUploadDir(ctx,%v,%v,%v,proc)", l + e.name, r + e.name, driveId),
                        "Error", werr);
        return {pairs, werr};
      }
      pairs.insert(pairs.end(), std::make_move_iterator(sub.begin()), std::make_move_iterator(sub.end()));
    } else {
      // The record goes along with the pair, so the upload job starts from it instead of looking
      // the path up again.
      pairs.push_back({l + e.name, r + e.name, "", std::make_shared<const client::BaseFileResponse>(std::move(rec)),
                       size});
    }
  }
  return {std::move(pairs), Error()};
}

Error File::BatchDownload(Context* ctx, const std::string& src, const std::string& dst, const std::string& driveId,
                          int goCount) {
  // The same index serves this first lookup and the walk below, so records fetched once can be
  // reused.
  BatchIndex index(*this, driveId);
  auto [info, err] = index.Lookup(ctx, src);
  if (err) {
    orvolog::Errorv("Call", "f.GetFileInfoByPath", "Error", err);
    return err;
  }
  bool isDir = false;
  UniqueFd fd(::open(dst.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) {
    // A missing destination is fine: isDir stays false and saveToRealLocalPath decides where the
    // download lands. Other open failures end the batch before anything is transferred.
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
  auto [target, nameErr] = saveToRealLocalPath(ctx, src, dst, driveId, isDir);
  if (nameErr) {
    orvolog::Errorv("Call", "f.saveToRealLocalPath", "Error", nameErr);
    writeOut(tools::GoSprintf("Error: %s", tools::EscapeControls(nameErr.text())));
    return nameErr;
  }
  PairList pairs;
  Error walkErr;
  // A record without a type is handled as a single file here.
  if (info.Type.value_or("") == "folder") {
    auto walked = batchDownloadDir(ctx, src, target, driveId, index);
    pairs = std::move(walked.value);
    walkErr = walked.err;
  } else {
    // Splits the target into folder and name: "out/a.txt" gives "out" and "a.txt", "/a.txt" gives
    // "/" and "a.txt", and a bare "a.txt" gives an empty folder.
    auto slash = target.find_last_of('/');
    removeStaleTemporaries(slash == std::string::npos ? "" : (slash == 0 ? "/" : target.substr(0, slash)),
                           {slash == std::string::npos ? target : target.substr(slash + 1)});
    pairs.push_back({src, target, "", std::make_shared<const client::BaseFileResponse>(info), -1});
  }
  return runPool(ctx, NewDownProcess, goCount, *this, std::move(pairs), walkErr, driveId);
}

namespace {

// The download walk below one folder record; walked holds the folders
// walked so far, so a folder met again (listed inside itself, or twice)
// stops the walk instead of repeating it.
Result<PairList> downloadWalk(File& f, Context* ctx, const client::BaseFileResponse& folder,
                              const std::string& remoteDir, const std::string& localDir, const std::string& driveId,
                              BatchIndex& index, WalkedFolders& walked) {
  PairList pairs;
  std::string fileId = folder.FileId.value_or("");
  std::string r = remoteDirSlash(remoteDir);
  // Entering the folder comes before listing it, so a cycle ends here with an error instead of
  // another round of listing. One set is shared by the whole recursion.
  if (Error e = walked.Enter(driveId, fileId, remoteDir)) {
    orvolog::Errorv("Call", "f.batchDownloadDir", "Error", e);
    return {pairs, e};
  }
  auto [children, lerr] = index.Children(ctx, fileId);
  if (lerr) {
    orvolog::Errorv("Call", tools::GoSprintf("f.listDirByFileID(ctx, %v, %v)", driveId, fileId), "Error", lerr);
    return {pairs, lerr};
  }
  std::string l = tools::DirPathSuffix(localDir);
  writeOut(tools::GoSprintf("%s -> %s\n", tools::EscapeControls(r), tools::EscapeControls(l)));
  std::set<std::string> files;
  for (const auto& child : children) {
    // An absent name reads as "", which unsafeName refuses, so dereferencing Name in the body is
    // sound.
    if (child && child->Type.value_or("") == "file" && unsafeName(child->Name.value_or("")).empty()) {
      files.insert(*child->Name);
    }
  }
  // Runs during the walk, before the pool is created, so no download of this batch has a temporary
  // file in the folder yet.
  removeStaleTemporaries(localDir, files);
  for (const auto& child : children) {
    if (!child) continue;
    std::string name = child->Name.value_or("");
    // One bad name does not stop the walk: it becomes a refused pair that runPool counts as a
    // failed file. For a folder, nothing below it is listed.
    if (std::string why = unsafeName(name); !why.empty()) {
      orvolog::Errorv("Call", "f.batchDownloadDir", "Src", r + name, "Error", why);
      pairs.push_back({r + name, "", why});
      continue;
    }
    if (child->Type.value_or("") == "file") {
      pairs.push_back({r + name, l + name, "", child, -1});
      continue;
    }
    // Whatever is not of type "file" is treated as a folder. It is created before its children are
    // listed, so an empty remote folder still appears locally.
    auto [dfd, derr] = f.createLocalFileRevise(ctx, l + name, "folder", 50, 50);
    if (derr) {
      orvolog::Errorv("Call", tools::GoSprintf("f.createLocalFileRevise(ctx, %v, %v, 50, 50)", l + name, "folder"),
                      "Error", derr);
      return {pairs, derr};
    }
    auto [sub, werr] = downloadWalk(f, ctx, *child, r + name, l + name, driveId, index, walked);
    // The pairs are appended before the error is checked, so files found below a subfolder whose
    // walk stopped early are still downloaded.
    pairs.insert(pairs.end(), std::make_move_iterator(sub.begin()), std::make_move_iterator(sub.end()));
    if (werr) {
      orvolog::Errorv("Call",
                      tools::GoSprintf("f.batchDownloadFile/batchDownloadDir(ctx, %v, %v, %v, proc)", r + name,
                                       l + name, driveId),
                      "Error", werr);
      return {pairs, werr};
    }
  }
  return {std::move(pairs), Error()};
}

}  // namespace

Result<PairList> File::batchDownloadDir(Context* ctx, const std::string& remoteDir, const std::string& localDir,
                                        const std::string& driveId, BatchIndex& index) {
  auto [info, err] = index.Lookup(ctx, remoteDir);
  if (err) {
    orvolog::Errorv("Call", tools::GoSprintf("f.GetFileInfoByPath(ctx, %v, %v)", remoteDir, driveId), "Error", err);
    return {{}, err};
  }
  // Each call starts with an empty set, so downloading the same folder again in a later batch is
  // not taken for a loop.
  WalkedFolders walked;
  return downloadWalk(*this, ctx, info, remoteDir, localDir, driveId, index, walked);
}

}  // namespace orvo::drive
