// The batch transfer engine: one engine moves a file or a folder tree
// between a local folder and a remote one, in either direction.
//
// The walk and the transfers share one pool of workers (task.h): a step of
// the walk lists one folder on both sides (the destination's only when it
// existed before the batch), pairs the entries by name, lets the plan
// (batch_plan.h) decide each pair and hands the files and subfolders it
// finds to the pool at once, ahead of what is queued. Folders and file
// records are made by the workers, a folder before anything inside it, so
// the first bytes move while the walk goes on, and each remote folder is
// listed at most once per batch (all its pages). With one worker the walk
// and the files run strictly depth first, in listing order.
//
// Memory: a listed folder is held as compact entries only while its step
// plans it; the queue holds the entries found and not yet transferred.
#pragma once

#include <cstdint>
#include <string>

#include "drive/batch_plan.h"
#include "drive/context.h"
#include "tools/error.h"

namespace orvo::drive {

class File;

// How one batch runs.
struct BatchOptions {
  int workers = 8;
  const PlanRule* rule = nullptr;  // nullptr: CopyRule()
};

// What one batch did, file by file.
struct BatchCounts {
  int64_t files = 0;  // files met (transferred, left or failed)
  int64_t copied = 0, replaced = 0, skipped = 0, unchanged = 0, failed = 0;
  int64_t bytes = 0;  // bytes of the files copied or replaced
};

// Uploads the local file or tree src to dst on driveId; downloads the remote
// file or tree src of driveId to the local dst. The result is empty when
// every file went through; otherwise it names what failed (the walk's first
// failure, then "<n> of <m> files failed: ...").
Error RunUpload(File& f, Context* ctx, const std::string& src, const std::string& dst, const std::string& driveId,
                const BatchOptions& opt, BatchCounts* counts = nullptr);
Error RunDownload(File& f, Context* ctx, const std::string& src, const std::string& dst, const std::string& driveId,
                  const BatchOptions& opt, BatchCounts* counts = nullptr);

}  // namespace orvo::drive
