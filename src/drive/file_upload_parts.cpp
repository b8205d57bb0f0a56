// The three upload steps every writer of content shares: links for a size,
// the stream put of a content to those links, and the completion.
#include <algorithm>
#include <string>
#include <vector>

#include "config/config.h"
#include "drive/call.h"
#include "drive/file.h"
#include "drive/init.h"
#include "orvolog/log.h"
#include "tools/gofmt.h"
#include "tools/http.h"
#include "tools/tools.h"

namespace orvo::drive {

namespace {

const char* const kLengthDiffers = "The data length read is different from the partinfo length";

// The link a part is put to: the internal form when the configuration asks for it.
std::string partLink(const client::UploadPartInfo& part) {
  std::string url = part.UploadUrl.value_or("");
  if (config::Conf().WhetherUseInnerURL) url = tools::ChangePub2Inner(url);
  return url;
}

// Reads until want bytes are in buf or the content ends.
Result<size_t> readFull(const File::ContentReader& content, char* buf, size_t want) {
  size_t got = 0;
  while (got < want) {
    auto [n, err] = content(buf + got, want - got);
    if (err) return {got, err};
    if (n == 0) break;
    got += n;
  }
  return {got, Error()};
}

}  // namespace

Error File::checkUploadSize(int64_t size) {
  if (size <= MaxUploadParts * PartUploadMaxSize) return Error();
  return Error::New(tools::GoSprintf("size %v is too large: an upload holds at most %v parts of %v bytes", size,
                                     MaxUploadParts, PartUploadMaxSize));
}

int64_t File::plannedPartSize(int64_t length, size_t index) {
  int64_t rest = length - static_cast<int64_t>(index) * PartUploadMaxSize;
  return std::clamp<int64_t>(rest, 0, PartUploadMaxSize);
}

File::PartList File::linkRequestParts(const PartList& parts) {
  PartList out;
  for (const auto& p : parts) {
    if (!p) continue;
    auto q = std::make_shared<client::UploadPartInfo>();
    q->PartNumber = p->PartNumber;
    q->PartSize = PartUploadMaxSize;
    out.push_back(std::move(q));
  }
  return out;
}

Result<client::GetUploadUrlResponse> File::GetUploadURLBySize(Context* ctx, const std::string& driveId,
                                                              const std::string& fileId,
                                                              const std::string& uploadId, int64_t size) {
  if (Error e = checkUploadSize(size)) return {{}, e};
  PartList parts;
  for (int64_t n = 1; size > 0 && (n - 1) * PartUploadMaxSize < size; ++n) {
    auto part = std::make_shared<client::UploadPartInfo>();
    part->PartNumber = n;
    parts.push_back(part);
  }
  client::GetUploadUrlRequest req;
  req.DriveId = driveId;
  req.FileId = fileId;
  req.UploadId = uploadId;
  req.PartInfoList = linkRequestParts(parts);
  auto [resp, err] = callService(ctx, "orvoClient.GetUploadUrl", req, &client::Client::GetUploadUrl);
  if (err) return {{}, err};
  return {resp.Body.value_or(client::GetUploadUrlResponse{}), Error()};
}

Result<client::CompleteFileResponse> File::CompleteUploadFile(Context* ctx, const std::string& driveId,
                                                              const std::string& fileId,
                                                              const std::string& uploadId, const PartList* parts) {
  client::CompleteFileRequest req;
  req.DriveId = driveId;
  req.FileId = fileId;
  req.UploadId = uploadId;
  if (parts) req.PartInfoList = *parts;
  auto [resp, err] = callService(ctx, "orvoClient.CompleteFile", req, &client::Client::CompleteFile);
  if (err) return {{}, err};
  return {resp.Body.value_or(client::CompleteFileResponse{}), Error()};
}

// Each part gets the bytes the client planned for it from the content's
// length, not the PartSize of the service's answer: the service is not told
// the size of generated content and answers its standard part size, so
// trusting that size would pad or refuse short contents.
Error File::uploadData(const ContentReader& content, int64_t length, PartList& parts) {
  std::vector<char> buf(static_cast<size_t>(std::min<int64_t>(std::max<int64_t>(length, 0), PartUploadMaxSize)));
  for (size_t i = 0; i < parts.size(); ++i) {
    if (!parts[i]) parts[i] = std::make_shared<client::UploadPartInfo>();
    client::UploadPartInfo& part = *parts[i];
    auto want = static_cast<size_t>(plannedPartSize(length, i));
    auto [n, readErr] = readFull(content, buf.data(), want);
    if (readErr) {
      orvolog::Errorv("Error", readErr);
      return readErr;
    }
    if (n != want || want == 0) {
      orvolog::Errorv("Error", kLengthDiffers);
      return Error::New(kLengthDiffers);
    }
    auto [resp, putErr] = tools::HTTPPut(partLink(part), std::string_view(buf.data(), n), {{"Content-Type", ""}});
    if (putErr) {
      orvolog::Errorv("Call", "tools.HTTPPut", "Error", putErr);
      return putErr;
    }
    if (resp.StatusCode != 200) {
      Error statusErr = storageStatusError(resp.StatusCode, resp.Body);
      orvolog::Errorv("Call", "tools.HTTPPut", "Error", statusErr.text() + "\n");
      return statusErr;
    }
    writeOut(tools::GoSprintf(" status:%v\n", std::to_string(resp.StatusCode) + " " + resp.Status));
    part.Etag = resp.Get("etag");
  }
  return Error();
}

}  // namespace orvo::drive
