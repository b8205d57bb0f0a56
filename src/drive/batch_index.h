// What one batch transfer knows of a drive's tree: the children of every
// folder it has listed (all pages, each folder at most once per batch) and
// the records it created itself. Path lookups inside a batch go through it
// instead of walking the drive from the root again for every file, so a
// batch's calls per file stay the same however large its folders grow.
//
// Lookups follow exactly the rules of File::GetFileInfoByPath (the same walk,
// fed from the known listings). Records that change on the service during the
// batch are not seen: a file removed meanwhile fails when its transfer calls
// the service, with the service's error.
//
// Safe to share between the threads of one batch (one mutex guards the
// listings; a folder is listed under it, so it is never listed twice).
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "drive/file.h"

namespace orvo::drive {

class BatchIndex {
 public:
  BatchIndex(File& f, std::string driveId);
  BatchIndex(const BatchIndex&) = delete;
  BatchIndex& operator=(const BatchIndex&) = delete;

  // The first record at path, as GetFileInfoByPath finds it.
  Result<client::BaseFileResponse> Lookup(Context* ctx, const std::string& path);
  // Every child of the folder fileId, in listing order.
  Result<FileList> Children(Context* ctx, const std::string& fileId);
  // Records a record the batch created in the folder parentId. A new folder
  // is known to be empty and is never listed.
  void Added(const std::string& parentId, const client::BaseFileResponse& rec);
  // The walks' lister over what the batch knows (for File's lookups).
  const File::FolderLister* Lister() const { return &lister_; }

 private:
  File& f_;
  std::string driveId_;
  File::FolderLister lister_;
  std::mutex mu_;
  std::unordered_map<std::string, FileList> listed_;  // folder id -> children; guarded by mu_
};

}  // namespace orvo::drive
