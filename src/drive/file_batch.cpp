// Batch transfer of a file or a folder tree: the walks that prepare the
// destination folders and list the files, and the hand-over to the pool.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "drive/call.h"
#include "drive/file.h"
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

// Why a name from the service may not be joined to a local folder, or "".
std::string unsafeName(const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\\') != std::string::npos || name.find('\0') != std::string::npos) {
    return "refused remote name \"" + name + "\": it would leave the destination folder";
  }
  return "";
}

using PoolMaker = std::unique_ptr<ProcessInterface> (*)(Context*, int, int64_t);

// The pairs of a tree (its walk) or of one file, pushed into a new pool;
// waits for them. Refused pairs count as failed files. A walk that stopped
// early fails the batch too, after the files it found have been transferred.
Error runPool(Context* ctx, PoolMaker makePool, int goCount, File& f, bool tree,
              const std::function<Result<PairList>()>& walk, const std::string& src, const std::string& target,
              const std::string& driveId) {
  PairList pairs;
  Error walkErr;
  if (tree) {
    auto walked = walk();
    pairs = std::move(walked.value);
    walkErr = walked.err;
  } else {
    pairs.push_back({src, target, ""});
  }
  auto pool = makePool(ctx, goCount, static_cast<int64_t>(pairs.size()));
  for (const auto& p : pairs) {
    if (p.refused.empty()) {
      pool->Push(p.src, p.dst, driveId, &f);
    } else {
      pool->Refuse(p.src, Error::New(p.refused));
    }
  }
  Error err = pool->Wait();
  if (!walkErr) return err;
  return Error::New(walkErr.text() + (err ? "; " + err.text() : ""));
}

}  // namespace

Error File::BatchUpload(Context* ctx, const std::string& src, const std::string& dst, const std::string& driveId,
                        int goCount) {
  UniqueFd fd(::open(src.c_str(), O_RDONLY | O_CLOEXEC));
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
  fd.reset();
  std::string target = saveToRealPathWithDrive(ctx, src, driveId, dst, driveId, isDir);
  return runPool(
      ctx, NewUpProcess, goCount, *this, isDir, [&] { return batchUploadDir(ctx, src, target, driveId); }, src,
      target, driveId);
}

Result<PairList> File::batchUploadDir(Context* ctx, const std::string& localDir, const std::string& remoteDir,
                                      const std::string& driveId) {
  PairList pairs;
  auto [entries, err] = tools::EchoRealFiles(localDir);
  if (err) {
    orvolog::Errorv("Call", tools::GoSprintf("tools.EchoRealFiles(%s)", localDir), "Error", err);
    return {pairs, err};
  }
  std::string l = tools::DirPathSuffix(localDir);
  std::string r = remoteDirSlash(remoteDir);
  for (const auto& e : entries) {
    if (!e.name.empty() && e.name[0] == '.') continue;
    const char* type = e.is_dir ? "folder" : "file";
    auto [rec, cerr] = createRemoteFileRecursiveBase(ctx, r + e.name, type, driveId, 50, 50);
    if (cerr) {
      orvolog::Errorv("Call", tools::GoSprintf("f.CreateRemoteFileRecursive(ctx,%v,%v,%v,50)", r + e.name, type, driveId),
                      "Error", cerr);
      return {pairs, cerr};
    }
    if (e.is_dir) {
      auto [sub, werr] = batchUploadDir(ctx, l + e.name, r + e.name, driveId);
      if (werr) {
        orvolog::Errorv("Call",
                        tools::GoSprintf("f.batchUploadDir(ctx,%v,%v,%v,proc)", l + e.name, r + e.name, driveId),
                        "Error", werr);
        return {pairs, werr};
      }
      pairs.insert(pairs.end(), sub.begin(), sub.end());
    } else {
      pairs.push_back({l + e.name, r + e.name, ""});
    }
  }
  return {pairs, Error()};
}

Error File::BatchDownload(Context* ctx, const std::string& src, const std::string& dst, const std::string& driveId,
                          int goCount) {
  auto [info, err] = GetFileInfoByPath(ctx, src, driveId);
  if (err) {
    orvolog::Errorv("Call", "f.GetFileInfoByPath", "Error", err);
    return err;
  }
  bool isDir = false;
  UniqueFd fd(::open(dst.c_str(), O_RDONLY | O_CLOEXEC));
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
  auto [target, nameErr] = saveToRealLocalPath(ctx, src, dst, driveId, isDir);
  if (nameErr) {
    orvolog::Errorv("Call", "f.saveToRealLocalPath", "Error", nameErr);
    writeOut(tools::GoSprintf("Error: %s", nameErr.text()));
    return nameErr;
  }
  return runPool(
      ctx, NewDownProcess, goCount, *this, info.Type.value_or("") == "folder",
      [&, &target = target] { return batchDownloadDir(ctx, src, target, driveId); }, src, target, driveId);
}

Result<PairList> File::batchDownloadDir(Context* ctx, const std::string& remoteDir, const std::string& localDir,
                                        const std::string& driveId) {
  PairList pairs;
  auto [info, err] = GetFileInfoByPath(ctx, remoteDir, driveId);
  if (err) {
    orvolog::Errorv("Call", tools::GoSprintf("f.GetFileInfoByPath(ctx, %v, %v)", remoteDir, driveId), "Error", err);
    return {pairs, err};
  }
  std::string fileId = info.FileId.value_or("");
  auto [children, lerr] = listDirByFileIDAndFilter(ctx, driveId, fileId, nullptr);
  if (lerr) {
    orvolog::Errorv("Call", tools::GoSprintf("f.listDirByFileID(ctx, %v, %v)", driveId, fileId), "Error", lerr);
    return {pairs, lerr};
  }
  std::string r = remoteDirSlash(remoteDir);
  std::string l = tools::DirPathSuffix(localDir);
  writeOut(tools::GoSprintf("%s -> %s\n", r, l));
  for (const auto& child : children) {
    if (!child) continue;
    std::string name = child->Name.value_or("");
    if (std::string why = unsafeName(name); !why.empty()) {
      orvolog::Errorv("Call", "f.batchDownloadDir", "Src", r + name, "Error", why);
      pairs.push_back({r + name, "", why});
      continue;
    }
    if (child->Type.value_or("") == "file") {
      pairs.push_back({r + name, l + name, ""});
      continue;
    }
    auto [dfd, derr] = createLocalFileRevise(ctx, l + name, "folder", 50, 50);
    if (derr) {
      orvolog::Errorv("Call", tools::GoSprintf("f.createLocalFileRevise(ctx, %v, %v, 50, 50)", l + name, "folder"),
                      "Error", derr);
      return {pairs, derr};
    }
    auto [sub, werr] = batchDownloadDir(ctx, r + name, l + name, driveId);
    pairs.insert(pairs.end(), sub.begin(), sub.end());
    if (werr) {
      orvolog::Errorv("Call",
                      tools::GoSprintf("f.batchDownloadFile/batchDownloadDir(ctx, %v, %v, %v, proc)", r + name,
                                       l + name, driveId),
                      "Error", werr);
      return {pairs, werr};
    }
  }
  return {pairs, Error()};
}

}  // namespace orvo::drive
