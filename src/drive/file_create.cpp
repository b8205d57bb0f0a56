// Creating file and folder records (with generated content), reading a
// file's content through its download link, and the small record
// operations: metadata, search and rename.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>

#include "client/models.h"
#include "drive/call.h"
#include "drive/file.h"
#include "drive/init.h"
#include "orvolog/log.h"
#include "tools/gofmt.h"
#include "tools/http.h"
#include "vesk/convert.h"

namespace orvo::drive {

namespace {

// Creates records on the service and, for files, can fill them with given or generated content; it
// also reads content back and handles record details, search and metadata changes. A file creation
// runs in a fixed order: size check, record creation, upload links, part uploads, completion, with
// the file and upload ids of the new record handed to the later steps. Input arrives mostly as
// string maps, where a missing key reads the same as an empty value. Service errors are passed
// back to the caller.
std::string valueOf(const ListMap& m, const std::string& key) {
  auto it = m.find(key);
  return it == m.end() ? std::string() : it->second;
}

// "data-size" as a size above 0, or 0 when it is absent, not a number or not above 0.
int64_t generatedSize(const ListMap& fields) {
  std::string text = valueOf(fields, "data-size");
  int64_t n = 0;
  // The whole text must be digits that fit in 64 bits: "1024" gives 1024, while "10k" stops before
  // its end, "-5" is not above 0 and an overflowing number sets ec, so these all give 0.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || n <= 0) return 0;
  return n;
}

// c bytes of pattern repeated from its first byte; zero bytes for an empty pattern.
std::string fillPart(const std::string& pattern, int64_t c) {
  // c must not be negative, since the cast would turn it into a huge length. Pattern "abc" with c
  // = 7 gives "abcabca".
  std::string part(static_cast<size_t>(c), '\0');
  if (pattern.empty()) return part;
  for (size_t i = 0; i < part.size(); ++i) part[i] = pattern[i % pattern.size()];
  return part;
}

// A reader over bytes that stay alive for its use.
File::ContentReader readerOf(const std::string& bytes) {
  // The offset lives in the closure and advances with each call: 10 bytes read with len 4 come out
  // as 4, 4, 2 and then 0, which marks the end. The bytes are captured by reference, so a
  // temporary string must not be passed.
  return [&bytes, off = size_t(0)](char* buf, size_t len) mutable -> Result<size_t> {
    size_t n = std::min(len, bytes.size() - off);
    std::memcpy(buf, bytes.data() + off, n);
    off += n;
    return {n, Error()};
  };
}

}  // namespace

Result<client::CreateFileResponse> File::create(Context* ctx, const ListMap& fields) {
  client::CreateFileRequest req;
  vesk::FillStructWithMap(req, fields);
  auto [resp, err] = callService(ctx, "orvoClient.CreateFile", req, &client::Client::CreateFile);
  if (err) return {{}, err};
  return {resp.Body.value_or(client::CreateFileResponse{}), Error()};
}

Result<client::CreateFileResponse> File::CreateFile(Context* ctx, const ListMap& fields) {
  // Checked before the record is created, so that a refused size leaves no record on the service.
  // Folders and create-only requests upload nothing and skip the check.
  if (valueOf(fields, "create-only").empty() && valueOf(fields, "type") == "file") {
    if (Error e = checkUploadSize(generatedSize(fields))) {
      orvolog::Errorv("Call", "f.CreateFile", "Error", e);
      return {{}, e};
    }
  }
  auto [created, err] = create(ctx, fields);
  if (err) {
    orvolog::Errorv("Call", "f.create", "Error", err);
    return {{}, err};
  }
  // Any non-empty "create-only" value stops here, even "false"; so does every type other than
  // "file".
  if (!valueOf(fields, "create-only").empty() || valueOf(fields, "type") != "file") return {created, Error()};

  const std::string driveId = valueOf(fields, "drive_id");
  const std::string fileId = created.FileId.value_or("");
  const std::string uploadId = created.UploadId.value_or("");
  const bool hasData = fields.count("data") > 0;
  const std::string data = valueOf(fields, "data");
  // Stays unset when there is no content to upload; completion then gets a null part list.
  std::optional<PartList> parts;

  auto fail = [](const char* step, const Error& e) -> Result<client::CreateFileResponse> {
    orvolog::Errorv("Call", step, "Error", e);
    return {{}, e};
  };

  // "data-size" wins over plain "data", which then serves only as the fill pattern: size 5 with
  // data "ab" uploads "ababa" if it fits in one part, and without data the content is zero bytes.
  // An unusable size falls through to uploading "data" as it stands.
  if (int64_t size = generatedSize(fields); size > 0) {
    auto [links, linkErr] = GetUploadURLBySize(ctx, driveId, fileId, uploadId, size);
    if (linkErr) return fail("f.GetUploadURLBySize", linkErr);
    PartList all = links.PartInfoList.value_or(PartList{});
    // One part at a time: each is built, put and dropped before the next.
    for (size_t i = 0; i < all.size(); ++i) {
      // Only the current part is held in memory, so a large generated file does not need its full
      // size in RAM. Each part starts the pattern again from its first byte.
      std::string bytes = fillPart(hasData ? data : std::string(), plannedPartSize(size, i));
      // An empty entry gets an object first. The one-element list shares that object with the full
      // list, so what the upload records in it is also seen at completion.
      if (!all[i]) all[i] = std::make_shared<client::UploadPartInfo>();
      PartList one{all[i]};
      if (Error e = uploadData(readerOf(bytes), static_cast<int64_t>(bytes.size()), one))
        return fail("f.uploadData", e);
    }
    parts = std::move(all);
  } else if (!data.empty()) {
    auto size = static_cast<int64_t>(data.size());
    auto [links, linkErr] = GetUploadURLBySize(ctx, driveId, fileId, uploadId, size);
    if (linkErr) return fail("f.GetUploadURLBySize", linkErr);
    PartList all = links.PartInfoList.value_or(PartList{});
    // Here the content is already in memory, so one reader runs through all the parts in a single
    // call.
    if (Error e = uploadData(readerOf(data), size, all)) return fail("f.uploadData", e);
    parts = std::move(all);
  }

  auto [done, completeErr] = CompleteUploadFile(ctx, created.DriveId.value_or(""), fileId, uploadId,
                                                parts ? &*parts : nullptr);
  if (completeErr) return fail("f.CompleteUploadFile", completeErr);
  // The caller gets the record from the creation step; the completion's answer is used only for
  // its error.
  return {created, Error()};
}

// Works in two steps: the service gives a download link, then a plain HTTP GET fetches the bytes,
// which are returned whole in memory.
Result<std::string> File::GetFileContents(Context* ctx, const std::string& driveId, const std::string& fileId,
                                          const std::string& fileName, const std::string& rangeText) {
  client::GetDownloadUrlRequest req;
  req.DriveId = driveId;
  req.FileId = fileId;
  req.FileName = fileName;
  auto [link, err] = callService(ctx, "orvoClient.GetDownloadUrl", req, &client::Client::GetDownloadUrl);
  if (err) return {{}, err};

  tools::HTTPHeader header;
  // "0-99" becomes "bytes=0-99", the first 100 bytes; an empty text sends no Range header and so
  // asks for the whole file.
  if (!rangeText.empty()) header["Range"] = "bytes=" + rangeText;
  std::string url = link.Body ? link.Body->Url.value_or("") : "";
  auto [resp, getErr] = tools::HTTPGet(url, header);
  if (getErr) {
    orvolog::Errorv("Call", "tools.HTTPGet", "Error", getErr);
    return {{}, getErr};
  }
  // An error page of the storage is not the file's content.
  if (resp.StatusCode < 200 || resp.StatusCode > 299) {
    Error statusErr = storageStatusError(resp.StatusCode, resp.Body);
    orvolog::Errorv("Call", "tools.HTTPGet", "Error", statusErr);
    return {{}, statusErr};
  }
  return {std::move(resp.Body), Error()};
}

// Takes no context, so callService is given null; search and UpdateFileMeta do the same.
Result<client::GetFileResponse> File::getinfo(const std::string& driveId, const std::string& fileId) {
  client::GetFileRequest req;
  req.DriveId = driveId;
  req.FileId = fileId;
  auto [resp, err] = callService(nullptr, "orvoClient.GetFile", req, &client::Client::GetFile);
  if (err) return {{}, err};
  return {resp.Body.value_or(client::GetFileResponse{}), Error()};
}

Error File::GetFileInfo(const ListMap& fields) {
  auto [info, err] = getinfo(valueOf(fields, "drive_id"), valueOf(fields, "file_id"));
  if (err) {
    orvolog::Errorv("Call", "f.getinfo", "Error", err);
    return err;
  }
  writeOut(info.String() + "\n");
  return Error();
}

Result<client::SearchFileResponse> File::search(const ListMap& fields) {
  client::SearchFileRequest req;
  req.DriveId = valueOf(fields, "drive_id");
  req.Query = valueOf(fields, "query");
  auto [resp, err] = callService(nullptr, "orvoClient.SearchFile", req, &client::Client::SearchFile);
  if (err) return {{}, err};
  return {resp.Body.value_or(client::SearchFileResponse{}), Error()};
}

Error File::SearchFile(const ListMap& fields) {
  auto [found, err] = search(fields);
  if (err) {
    orvolog::Errorv("Call", "f.search", "Error", err);
    return err;
  }
  // Only the items and the marker for the next page are copied, which keeps the response's other
  // fields out of the printed text.
  client::SearchFileResponse shown;
  shown.Items = found.Items;
  shown.NextMarker = found.NextMarker;
  writeOut(shown.String() + "\n");
  return Error();
}

Error File::UpdateFileMeta(const ListMap& fields) {
  client::UpdateFileMetaRequest req;
  req.DriveId = valueOf(fields, "drive_id");
  req.FileId = valueOf(fields, "file_id");
  // Name and description are assigned even when their keys are missing, in which case they are
  // empty strings.
  req.Name = valueOf(fields, "name");
  req.Description = valueOf(fields, "description");
  return callService(nullptr, "orvoClient.UpdateFile", req, &client::Client::UpdateFile).err;
}

}  // namespace orvo::drive
