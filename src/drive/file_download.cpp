// Downloading one remote file: the 20 MiB ranges of its link, the local
// target with its missing folders, the fetch into a temporary file that
// replaces the target only when whole, and the two destination-naming rules.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "drive/call.h"
#include "drive/file.h"
#include "drive/init.h"
#include "orvolog/log.h"
#include "tools/gofmt.h"
#include "tools/http.h"
#include "tools/linux.h"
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

// Writes all of data at off.
bool pwriteAll(int fd, const char* data, size_t len, int64_t off) {
  while (len > 0) {
    ssize_t n = ::pwrite(fd, data, len, off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    len -= static_cast<size_t>(n);
    off += n;
  }
  return true;
}

}  // namespace

Result<std::vector<DownloadPartInfo>> File::GetSplitDownloadURL(Context* ctx, const std::string& path,
                                                                const std::string& driveId) {
  auto [info, err] = GetFileInfoByPath(ctx, path, driveId);
  if (err) {
    orvolog::Errorv("Call", tools::GoSprintf("f.GetFileInfoByPath(ctx, %v, %v)", path, driveId), "Error", err);
    return {{}, err};
  }
  client::GetDownloadUrlRequest req;
  req.DriveId = driveId;
  req.FileId = info.FileId;
  req.FileName = info.Name;
  auto [resp, callErr] = (orvoClient.GetDownloadUrl)(req);
  orvolog::Debugv("Call", "orvoClient.GetDownloadUrl", "Req", req, "Resp", resp);
  if (callErr) {
    orvolog::Errorv("Call", "orvoClient.GetDownloadUrl", "Error", callErr);
    return {{}, callErr};
  }
  std::vector<DownloadPartInfo> ranges;
  if (!resp.Body) return {ranges, Error()};
  GetSrvExTimeByRespHeader(ctx, resp.Headers ? &*resp.Headers : nullptr);
  std::string url = resp.Body->Url.value_or("");
  int64_t size = info.Size.value_or(0);
  int64_t idx = 1;
  for (int64_t off = 0; off < size; off += PartDownloadMaxSize) {
    ranges.push_back(DownloadPartInfo{idx++, std::min<int64_t>(PartDownloadMaxSize, size - off), url});
  }
  return {ranges, Error()};
}

Error File::splitDownloadFile(Context* ctx, const std::string& remotePath, const std::string& /*localPath*/,
                              const std::string& driveId, int fd) {
  auto [ranges, err] = GetSplitDownloadURL(ctx, remotePath, driveId);
  if (err) {
    orvolog::Errorv("Call", tools::GoSprintf("f.GetSplitDownloadURL(ctx, %v, %v)", remotePath, driveId), "Error",
                    err);
    return err;
  }
  int64_t offset = 0;
  for (const auto& item : ranges) {
    tools::HTTPHeader header{{"Range", tools::GoSprintf("bytes=%v-%v", offset, offset + item.Size - 1)}};
    int64_t got = 0;
    bool tooLong = false, writeFailed = false;
    int writeErrno = 0;
    auto [resp, getErr] = tools::HTTPGetStream(item.URL, header, [&](const char* data, size_t len) {
      if (got + static_cast<int64_t>(len) > item.Size) {
        tooLong = true;
        return false;
      }
      if (!pwriteAll(fd, data, len, offset + got)) {
        writeFailed = true;
        writeErrno = errno;
        return false;
      }
      got += static_cast<int64_t>(len);
      return true;
    });
    if (writeFailed) {
      orvolog::Errorv("Call", "content.Write", "URL", item.URL, "Error", "size, _ = Write(data) != item.Size");
      (void)writeErrno;
      return Error::New(tools::GoSprintf("splitDownloadFile URL:%s, Write(data) != item.Size", item.URL));
    }
    if (getErr && !tooLong) {
      // A body cut short by the connection is a transport error here.
      orvolog::Errorv("Call", tools::GoSprintf("tools.HTTPGet(%v, %v)", item.URL, header), "Error", getErr);
      return getErr;
    }
    // The storage's error page is never content, whatever its length.
    if (!getErr && resp.StatusCode != 206 && resp.StatusCode != 200) {
      Error e = storageStatusError(resp.StatusCode, resp.Body);
      orvolog::Errorv("Call", tools::GoSprintf("tools.HTTPGet(%v, %v)", item.URL, header), "Error", e);
      return e;
    }
    if (tooLong || got != item.Size) {
      orvolog::Errorv("Call", "ioutil.ReadAll", "URL", item.URL, "Error", "len(resp.Body) != item.Size");
      return Error::New(tools::GoSprintf("splitDownloadFile URL:%s, len(resp.Body) != item.Size", item.URL));
    }
    offset += item.Size;
  }
  return Error();
}

Result<UniqueFd> File::createLocalFileRevise(Context* ctx, const std::string& path, const std::string& type,
                                             int budget, int baseBudget) {
  if (budget < 0) {
    Error e = Error::New(tools::GoSprintf("%s: No such file or directory", path));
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
  std::string parent = localDir(path);
  if (parent.empty()) parent = ".";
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
    Error e = Error::New(tools::GoSprintf("%s. No such file or directory, err:%v", path, parentErr.text()));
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
  if (::mkdir(path.c_str(), 0766) != 0 && errno != EEXIST) {
    Error e = sysError("mkdir " + path, errno);
    orvolog::Errorv("Call", tools::GoSprintf("os.Mkdir(%s, os.ModeDir|0766)", path), "Error", e);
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

// The target is written through a temporary file in the same folder and
// renamed over it only when every range arrived: a failed download never
// destroys the local file it was to replace, and leaves nothing behind.
Error File::downloadFile(Context* ctx, const std::string& remotePath, const std::string& localPath,
                         const std::string& driveId) {
  std::string desc = tools::GoSprintf("%s:%s -> %s", driveId, remotePath, localPath);
  auto fail = [&](const Error& e) {
    orvolog::Errorv("Call", tools::GoSprintf("f.createLocalFileRevise(ctx, %v, %v, 50, 50)", localPath, "file"),
                    "Error", e);
    return e;
  };
  struct stat st {};
  if (::stat(localPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    return fail(Error::New("open " + localPath + ": is a directory"));
  }
  std::string dir = localDir(localPath);
  if (!dir.empty()) {
    // Missing folders on the way are created (at most 49 of them; the file is the 50th level).
    auto [dfd, derr] = createLocalFileRevise(ctx, dir, "folder", 49, 50);
    if (derr) return fail(derr);
  }
  std::string tmpl = (dir.empty() ? std::string() : (dir == "/" ? dir : dir + "/")) + "." + localBase(localPath) +
                     ".orvocli-XXXXXX";
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  UniqueFd fd(::mkostemp(name.data(), O_CLOEXEC));
  if (fd.get() < 0) return fail(sysError("open " + localPath, errno));
  std::string tmpPath(name.data());
  mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd.get(), 0666 & ~mask);

  auto start = std::chrono::steady_clock::now();
  Error err = splitDownloadFile(ctx, remotePath, localPath, driveId, fd.get());
  if (!err && ::fsync(fd.get()) != 0) err = sysError("write " + localPath, errno);
  fd.reset();
  if (!err && ::rename(tmpPath.c_str(), localPath.c_str()) != 0) err = sysError("rename " + localPath, errno);
  if (err) {
    ::unlink(tmpPath.c_str());
    orvolog::Errorv("Call", "f.splitDownloadFile", "Download", desc, "Error", err);
    return err;
  }
  auto cost = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
  orvolog::Debugv("Call", "f.splitDownloadFile", "Download",
                  tools::GoSprintf("%s, end cost %v", desc, tools::GoDuration(cost)));
  return Error();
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
                                          const std::string& dst, const std::string& dstDriveId, bool srcIsDir) {
  std::string d = dst;
  if (!d.empty() && d.back() == '/') d.pop_back();
  d += "/";
  std::string name = lastNameOf(src);
  std::string candidate = dst;
  if (endsWith(dst, "/")) candidate = d + name;
  auto [info, err] = GetFileInfoByPath(ctx, candidate, dstDriveId);
  if (!err && !srcIsDir && info.Type.value_or("") == "folder") candidate = d + name;
  if (endsWith(src, "/")) candidate = d;
  if (candidate.size() > 1 && candidate.back() == '/') candidate.pop_back();
  return candidate;
}

}  // namespace orvo::drive
