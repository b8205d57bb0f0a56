/*
 * Answers a batch's path lookups from folder listings held in memory. Lookup leaves the walk to
 * File and gives it lister_, which leads back to Children; that asks the service only for folders
 * missing from listed_. Added keeps the listings in step with what the batch creates.
 */
#include "drive/batch_index.h"

#include <utility>

namespace orvo::drive {

BatchIndex::BatchIndex(File& f, std::string driveId) : f_(f), driveId_(std::move(driveId)) {
  // Captures this, so the index must stay at its address; copying is deleted.
  lister_ = [this](Context* ctx, const std::string& fileId, ListMap* /*fields*/) { return Children(ctx, fileId); };
}

Result<client::BaseFileResponse> BatchIndex::Lookup(Context* ctx, const std::string& path) {
  return f_.GetFileInfoByPath(ctx, path, driveId_, &lister_);
}

Result<FileList> BatchIndex::Children(Context* ctx, const std::string& fileId) {
  std::lock_guard lk(mu_);
  if (auto it = listed_.find(fileId); it != listed_.end()) return {it->second, Error()};
  auto [children, err] = f_.listDirByFileIDAndFilter(ctx, driveId_, fileId, nullptr);
  // A failure is not stored, so the next call asks the service again.
  if (err) return {{}, err};
  listed_.emplace(fileId, children);
  return {std::move(children), Error()};
}

void BatchIndex::Added(const std::string& parentId, const client::BaseFileResponse& rec) {
  std::lock_guard lk(mu_);
  if (auto it = listed_.find(parentId); it != listed_.end()) {
    it->second.push_back(std::make_shared<client::BaseFileResponse>(rec));
  }
  if (rec.Type.value_or("") == "folder" && rec.FileId) listed_.emplace(*rec.FileId, FileList{});
}

}  // namespace orvo::drive
