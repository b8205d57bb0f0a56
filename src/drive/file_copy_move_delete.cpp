// Changing files on the service without moving their bytes: copy (within
// and across drives), move or rename, delete, and the batch call.
#include <string>

#include "client/models.h"
#include "drive/call.h"
#include "drive/file.h"
#include "drive/init.h"
#include "orvolog/log.h"
#include "tools/gofmt.h"
#include "tools/tools.h"

namespace orvo::drive {

namespace {

// Path-based copies and moves go through place, which turns two paths into a source record, a
// target parent record and an optional new name; the request then carries only ids and that name.
// A failed lookup returns before the changing call is sent. Deleting by path resolves one record
// and passes its id to DeleteFile, while CopyFile and BatchOperation send what the caller supplies
// without a lookup.
bool isSeparator(char c) { return c == '/' || c == '\\'; }

// The last element of a path ("/" and "\" separate; trailing separators
// ignored): "." for an empty path, "/" for separators only.
std::string lastName(const std::string& path) {
  // For "/a/b/" end stops at 4 and start at 3, which gives "b".
  size_t end = path.size();
  while (end > 0 && isSeparator(path[end - 1])) --end;
  if (end == 0) return path.empty() ? "." : "/";
  size_t start = end;
  while (start > 0 && !isSeparator(path[start - 1])) --start;
  return path.substr(start, end - start);
}

// The folder holding a target path ("/" for a top-level one).
std::string parentOf(const std::string& target) {
  // "/docs/a.txt" has its last separator at 5 and gives "/docs"; "/a.txt" has it at 0 and gives
  // "/". A target ending in a separator would give itself back without it, so callers pass a path
  // already trimmed.
  size_t pos = target.find_last_of("/\\");
  if (pos == std::string::npos || pos == 0) return "/";
  return target.substr(0, pos);
}

std::string valueOf(const ListMap& m, const std::string& key) {
  auto it = m.find(key);
  return it == m.end() ? std::string() : it->second;
}

// Where src lands under dst, as the source record, the target's parent
// record and the name to give it (empty: the source's own name).
struct Placement {
  client::BaseFileResponse source;
  client::BaseFileResponse parent;
  std::string newName;
};

// The source is looked up first because its type decides where the target lands. The target itself
// need not exist, but its parent must.
Result<Placement> place(File& f, Context* ctx, const std::string& src, const std::string& srcDriveId,
                        const std::string& dst, const std::string& dstDriveId) {
  Placement p;
  auto [source, err] = f.GetFileInfoByPath(ctx, src, srcDriveId);
  if (err) {
    orvolog::Errorv("Call", "f.GetFileInfoByPath", "Error", err);
    return {{}, err};
  }
  p.source = std::move(source);
  bool isFolder = p.source.Type.value_or("") == "folder";
  // With dst "/b" an existing folder, the file "/a/x.txt" lands at "/b/x.txt", but a folder "/a/d"
  // gets the target "/b" unless dst is written "/b/". If "/b" does not exist, the target is "/b"
  // for both.
  std::string target = f.saveToRealPathWithDrive(ctx, src, dstDriveId, dst, dstDriveId, isFolder);
  auto [parent, parentErr] = f.GetFileInfoByPath(ctx, parentOf(target), dstDriveId);
  if (parentErr) {
    orvolog::Errorv("Call", "f.GetFileInfoByPath", "Error", parentErr);
    return {{}, parentErr};
  }
  p.parent = std::move(parent);
  // Both names come from the path texts with trailing separators dropped, so "/a/d/" to "/c/d"
  // counts as keeping the name, while "/a/x" to "/c/y" sets "y".
  if (std::string name = lastName(target); name != lastName(src)) p.newName = name;
  return {std::move(p), Error()};
}

}  // namespace

Error File::CpFile(Context* ctx, const std::string& src, const std::string& srcDriveId, const std::string& dst,
                   const std::string& dstDriveId) {
  auto [p, err] = place(*this, ctx, src, srcDriveId, dst, dstDriveId);
  if (err) return err;
  // A copy onto itself would only add a second record of the same name.
  if (srcDriveId == dstDriveId && p.newName.empty() && p.parent.FileId == p.source.ParentFileId) {
    // Copying "/a/x.txt" to "/a/" or to its own path ends here, since both give the target
    // "/a/x.txt". Parents are compared by id, and the same path on another drive passes.
    return Error::New(tools::GoSprintf("cp: '%s' and '%s' are the same file", tools::EscapeControls(src),
                                       tools::EscapeControls(dst)));
  }
  client::CopyFileRequest req;
  req.DriveId = srcDriveId;
  req.FileId = p.source.FileId.value_or("");
  req.ToDriveId = dstDriveId;
  req.ToParentFileId = p.parent.FileId.value_or("");
  // The field stays absent when the name is kept, instead of being sent as empty text.
  if (!p.newName.empty()) req.NewName = p.newName;
  return callService(ctx, "orvoClient.CopyFile", req, &client::Client::CopyFile).err;
}

Error File::MoveFile(Context* ctx, const std::string& src, const std::string& dst, const std::string& driveId) {
  auto [p, err] = place(*this, ctx, src, driveId, dst, driveId);
  if (err) return err;
  client::MoveFileRequest req;
  req.DriveId = driveId;
  req.FileId = p.source.FileId.value_or("");
  req.Overwrite = true;
  req.ToParentFileId = p.parent.FileId.value_or("");
  if (!p.newName.empty()) req.NewName = p.newName;
  return callService(ctx, "orvoClient.MoveFile", req, &client::Client::MoveFile).err;
}

Error File::DeleteFile(Context* ctx, const std::string& driveId, const std::string& fileId) {
  client::DeleteFileRequest req;
  req.DriveId = driveId;
  req.FileId = fileId;
  return callService(ctx, "orvoClient.DeleteFile", req, &client::Client::DeleteFile).err;
}

Error File::DeleteFileByPath(Context* ctx, const std::string& driveId, const std::string& path) {
  auto [item, err] = GetFileInfoByPath(ctx, path, driveId);
  if (err) {
    orvolog::Errorv("Call", "f.GetFileInfoByPath", "Error", err);
    return err;
  }
  // The delete goes by the id found above, not by the path.
  if (Error e = DeleteFile(ctx, driveId, item.FileId.value_or(""))) {
    orvolog::Errorv("Call", "f.DeleteFile", "Error", e);
    return e;
  }
  return Error();
}

Error File::CopyFile(Context* ctx, const ListMap& fields) {
  client::CopyFileRequest req;
  req.DriveId = valueOf(fields, "drive_id");
  req.FileId = valueOf(fields, "file_id");
  req.ToDriveId = valueOf(fields, "to_drive_id");
  req.ToParentFileId = valueOf(fields, "to_parent_file_id");
  // Set even when the key is missing, unlike in CpFile, where an unchanged name leaves the field
  // absent.
  req.NewName = valueOf(fields, "new_name");
  return callService(ctx, "orvoClient.CopyFile", req, &client::Client::CopyFile).err;
}

Result<client::BatchResponse> File::BatchOperation(Context* ctx, const client::BatchRequest& req) {
  auto [resp, err] = callService(ctx, "orvoClient.Operation", req, &client::Client::BatchOperation);
  if (err) return {{}, err};
  // An answer without a body becomes an empty response, not an error, so success alone does not
  // mean there are results to read.
  return {resp.Body.value_or(client::BatchResponse{}), Error()};
}

}  // namespace orvo::drive
