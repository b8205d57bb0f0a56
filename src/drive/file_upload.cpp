// Uploading one local file: the remote target with its missing folders,
// the part-by-part put with renewal of expired links, and the completion.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "config/config.h"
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

// What the storage answers in the body of a put to an expired link.
const char* const uploadExpired = "<Message>Request has expired.</Message>";
const char* const kLengthDiffers = "The data length read is different from the partinfo length";

// The one part buffer of the calling thread (a pool worker keeps it for all
// its files). Left uninitialised: only the pages a part fills are touched.
char* partBuffer() {
  thread_local std::unique_ptr<char[]> buf(new char[PartUploadMaxSize]);
  return buf.get();
}

std::string putLink(const client::UploadPartInfo& part) {
  std::string url = part.UploadUrl.value_or("");
  if (config::Conf().WhetherUseInnerURL) url = tools::ChangePub2Inner(url);
  return url;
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

std::string lastName(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  auto at = path.find_last_of('/');
  return at == std::string::npos ? path : path.substr(at + 1);
}

std::string parentPath(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  auto at = p.find_last_of('/');
  if (at == std::string::npos) return "/";
  if (at == 0) return "/";
  return p.substr(0, at);
}

// The local file read for one upload, held to the size it had when the
// upload began: a read that ends before that size (the file shrank) or runs
// past it (the file grew) fails the file, so the service never joins parts of
// a content that no state of the local file ever had.
class FixedSizeReader : public Reader {
 public:
  FixedSizeReader(int fd, std::string path, int64_t size) : file_(fd), fd_(fd), path_(std::move(path)), size_(size) {}

  Result<int64_t> ReadAt(char* buf, int64_t len, int64_t off) override {
    auto [n, err] = file_.ReadAt(buf, len, off);
    bool atEnd = err && err.text().find("EOF") != std::string::npos;
    if ((atEnd && off + n != size_) || off + n > size_) return {n, changed(off + n)};
    return {n, err};
  }

  // After the last part: the file must still have its size of the start.
  Error CheckUnchanged() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return sysError("stat " + path_, errno);
    return st.st_size == size_ ? Error() : changed(st.st_size);
  }

 private:
  Error changed(int64_t now) const {
    return Error::New(tools::GoSprintf("%s changed during its upload: %d bytes at the start, %d now", path_, size_,
                                       now));
  }
  FdReader file_;
  int fd_;
  std::string path_;
  int64_t size_;
};

}  // namespace

Error sysError(const std::string& what, int err) { return Error::New(what + ": " + std::strerror(err)); }

Error storageStatusError(int status, const std::string& body) {
  std::string flat;
  for (size_t i = 0; i < body.size(); ++i) {
    if (body[i] != '\r' && body[i] != '\n') {
      flat.push_back(body[i]);
      continue;
    }
    while (i + 1 < body.size() && std::strchr("\r\n \t", body[i + 1])) ++i;
    if (!flat.empty() && i + 1 < body.size()) flat.push_back(' ');
  }
  return Error::New(tools::GoSprintf("status:%v, body:%v", status, flat));
}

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
    if (n == 0) return {got, Error::New("EOF")};
    got += n;
  }
  return {got, Error()};
}

Result<client::GetUploadUrlResponse> File::RenewGetUploadURL(Context* ctx, const std::string& driveId,
                                                             const std::string& fileId, const std::string& uploadId,
                                                             const PartList& parts) {
  client::GetUploadUrlRequest req;
  req.DriveId = driveId;
  req.FileId = fileId;
  req.UploadId = uploadId;
  req.PartInfoList = numbersAndTags(parts);
  auto [resp, err] = callService(ctx, "orvoClient.GetUploadUrl", req, &client::Client::GetUploadUrl);
  if (err) return {{}, err};
  return {resp.Body.value_or(client::GetUploadUrlResponse{}), Error()};
}

Result<bool> File::judgeUploadURLHasExpired(const tools::HTTPResponse* resp) {
  if (!resp || resp->StatusCode == 200) return {false, Error()};
  if (resp->Body.find(uploadExpired) != std::string::npos) return {true, Error()};
  return {false, storageStatusError(resp->StatusCode, resp->Body)};
}

Error File::uploadDataWithRenewGetURL(Context* /*ctx*/, const std::string& localPath, const std::string& remotePath,
                                      Reader& content, PartList& parts, const RenewFn& fn) {
  char* buf = partBuffer();
  int64_t offset = 0;
  int64_t firstUnfinished = 0;
  PartList current = parts;
  size_t i = 0;
  while (i < current.size()) {
    if (!current[i]) current[i] = std::make_shared<client::UploadPartInfo>();
    client::UploadPartInfo& part = *current[i];
    auto [n, readErr] = content.ReadAt(buf, PartUploadMaxSize, offset);
    if (readErr && readErr.text().find("EOF") == std::string::npos) {
      orvolog::Errorv("Call", "content.ReadAt", "Src", localPath, "Dst", remotePath, "Error", readErr);
      return readErr;
    }
    if (!readErr && n != part.PartSize.value_or(0)) {
      orvolog::Errorv("Call", "content.ReadAt", "Src", localPath, "Dst", remotePath, "Error", kLengthDiffers);
      return Error::New(kLengthDiffers);
    }
    auto [resp, putErr] = tools::HTTPPut(putLink(part), std::string_view(buf, static_cast<size_t>(n)),
                                         {{"Content-Type", ""}});
    if (putErr) {
      orvolog::Errorv("Call", "tools.HTTPPut", "Error", putErr);
      return putErr;
    }
    std::string etag = resp.Get("etag");
    auto [expired, judgeErr] = judgeUploadURLHasExpired(&resp);
    if (judgeErr) {
      orvolog::Errorv("Call", "f.judgeUploadURLHasExpired", "Error", judgeErr);
      return judgeErr;
    }
    if (expired) {
      firstUnfinished += static_cast<int64_t>(i);
      auto [fresh, renewErr] = fn(firstUnfinished);
      if (renewErr) {
        orvolog::Errorv("Call", "fn", "Error", renewErr);
        return renewErr;
      }
      current = std::move(fresh);
      i = 0;
      continue;
    }
    part.Etag = etag;
    offset += part.PartSize.value_or(0);
    ++i;
  }
  return Error();
}

Result<client::BaseFileResponse> File::createRemoteFileRecursiveBase(Context* ctx, std::string path,
                                                                     const std::string& type,
                                                                     const std::string& driveId, int budget,
                                                                     int baseBudget) {
  std::replace(path.begin(), path.end(), '\\', '/');
  if (budget < 0) {
    Error e = Error::New(tools::GoSprintf("%s, No such file or directory", path));
    orvolog::Errorv("Error", e);
    return {{}, e};
  }
  auto [found, lookErr] = GetFileInfoByPath(ctx, path, driveId);
  if (!lookErr) return {found, Error()};
  if (!tools::ErrIsNotFoundFile(lookErr)) {
    orvolog::Errorv("Call", tools::GoSprintf("f.GetFileInfoByPath(ctx, %v, %v)", path, driveId), "Error", lookErr);
    return {{}, lookErr};
  }
  auto [parent, parentErr] = createRemoteFileRecursiveBase(ctx, parentPath(path), type, driveId, budget - 1,
                                                           baseBudget);
  if (parentErr) {
    orvolog::Errorv("Call", "f.createRemoteFileRecursiveBase", "Error", parentErr);
    return {{}, Error::New(tools::GoSprintf("error:%s", parentErr.text()))};
  }
  ListMap fields{{"drive_id", driveId},
                 {"name", lastName(path)},
                 {"type", budget == baseBudget ? type : "folder"},
                 {"parent_file_id", parent.FileId.value_or("")}};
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

void File::deferCompleteUploadFile(Context* ctx, Error& err, const std::string& driveId, const std::string& fileId,
                                   const std::string& uploadId, const PartList* parts) {
  if (err) {
    orvolog::Errorv("Error", err);
    return;
  }
  std::optional<PartList> joined;
  if (parts) joined = numbersAndTags(*parts);
  Error last = tools::Retry(
      [&] { return CompleteUploadFile(ctx, driveId, fileId, uploadId, joined ? &*joined : nullptr).err; }, 3);
  if (last) {
    orvolog::Errorv("Call", "f.CompleteUploadFile", "Error", last);
    // A file whose upload could not be completed is not on the drive.
    err = last;
  }
}

Error File::uploadFile(Context* ctx, const std::string& localPath, const std::string& remotePath,
                       const std::string& driveId) {
  std::string base = localPath;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  base = base.substr(base.find_last_of('/') == std::string::npos ? 0 : base.find_last_of('/') + 1);
  if (!base.empty() && base[0] == '.') return Error();

  UniqueFd fd(::open(localPath.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    Error e = sysError("open " + localPath, errno);
    orvolog::Errorv("Call", tools::GoSprintf("os.Open(%s)", localPath), "Error", e);
    return e;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    Error e = sysError("stat " + localPath, errno);
    orvolog::Errorv("Call", tools::GoSprintf("os.Open(%s)", localPath), "Error", e);
    return e;
  }
  if (S_ISDIR(st.st_mode)) {
    Error e = Error::New("read " + localPath + ": is a directory");
    orvolog::Errorv("Call", tools::GoSprintf("os.Open(%s)", localPath), "Error", e);
    return e;
  }
  int64_t size = st.st_size;

  auto [target, targetErr] = createRemoteFileRecursiveBase(ctx, remotePath, "file", driveId, 50, 50);
  if (targetErr) {
    orvolog::Errorv("Call", tools::GoSprintf("f.CreateRemoteFileRecursive(ctx, %v,%v, %v, 50)", remotePath, "file",
                                             driveId),
                    "Error", targetErr);
    return targetErr;
  }
  std::string uploadId = target.UploadId.value_or("");
  if (uploadId.empty()) {
    orvolog::Warnv("Error", tools::GoSprintf("%s exist or completed already", remotePath));
    writeOut(tools::GoSprintf("Error:%s exist or completed already\n", remotePath));
    return Error();
  }
  std::string fileId = target.FileId.value_or("");

  Error err;
  std::optional<PartList> parts;
  if (size < 1) {
    orvolog::Warnv("Error", tools::GoSprintf("%s size empty", localPath));
    deferCompleteUploadFile(ctx, err, driveId, fileId, uploadId, nullptr);
    return err;
  }
  auto [links, linkErr] = GetUploadURLBySize(ctx, driveId, fileId, uploadId, size);
  if (linkErr) {
    orvolog::Errorv("Call", tools::GoSprintf("f.GetUploadURLBySize(ctx,%v,%v,%v,%v)", driveId, fileId, uploadId, size),
                    "Error", linkErr);
    err = linkErr;
  } else {
    PartList first = links.PartInfoList.value_or(PartList{});
    writeOut(tools::GoSprintf("uploading %s -> %s parts:%v\n", localPath, remotePath, first.size()));
    RenewFn renew = [&](int64_t index) -> Result<PartList> {
      PartList rest(first.begin() + std::min<int64_t>(index, static_cast<int64_t>(first.size())), first.end());
      auto [fresh, renewErr] = RenewGetUploadURL(ctx, driveId, fileId, uploadId, rest);
      if (renewErr) {
        orvolog::Errorv("Call",
                        tools::GoSprintf("f.RenewGetUploadURL(ctx,%v,%v,%v, PartInfoList)", driveId, fileId, uploadId),
                        "Error", renewErr);
        return {{}, renewErr};
      }
      writeOut(tools::GoSprintf("uploading %s -> %s %d/%d Request has expired. Renew GetUploadURL ok\n", localPath,
                                remotePath, first.size(), index));
      PartList freshList = fresh.PartInfoList.value_or(PartList{});
      for (size_t k = 0; k < freshList.size() && static_cast<size_t>(index) + k < first.size(); ++k) {
        first[static_cast<size_t>(index) + k] = freshList[k];
      }
      return {freshList, Error()};
    };
    FixedSizeReader reader(fd.get(), localPath, size);
    Error putErr = uploadDataWithRenewGetURL(ctx, localPath, remotePath, reader, first, renew);
    if (!putErr) putErr = reader.CheckUnchanged();
    if (putErr) {
      orvolog::Errorv("Call", "f.uploadDataWithRenewGetURL", "Error", putErr);
      err = putErr;
    } else {
      parts = std::move(first);
    }
  }
  deferCompleteUploadFile(ctx, err, driveId, fileId, uploadId, parts ? &*parts : nullptr);
  return err;
}

}  // namespace orvo::drive
