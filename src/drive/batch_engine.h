// The batch transfer engine: one engine moves a file or a folder tree
// between a local folder and a remote one, in either direction, for `cp`
// and `sync` alike.
//
// The walk and the transfers share one pool of workers (task.h): a step of
// the walk lists one folder on both sides (the destination's only when it
// existed before the batch, or the plan needs it), pairs the entries by
// name, lets the plan (batch_plan.h) decide each pair and hands what it
// finds to the pool, at most workers × 10 entries at a time, ahead of what
// is queued. Folders and file records are made by the workers, a folder
// before anything inside it, so the first bytes move while the walk goes
// on, and each remote folder is listed at most once per batch (all its
// pages). With one worker the walk and the files run strictly depth first,
// in listing order.
//
// Memory: a listed folder is held as compact entries while its entries are
// handed out; the queue holds at most a few hand-outs of them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "drive/batch_plan.h"
#include "drive/context.h"
#include "tools/bandwidth.h"
#include "tools/error.h"

namespace orvo::drive {

class File;
class HashCache;
class PathFilter;

// How one batch runs.
struct BatchOptions {
  int workers = 8;
  const PlanRule* rule = nullptr;  // nullptr: CopyRule()
  // Paths (relative to the source) left out; nullptr: none.
  const PathFilter* filter = nullptr;
  // The local hashes a comparison looks up first; nullptr: every file
  // compared is read.
  HashCache* cache = nullptr;
  // Every file compared is read (and its hash refreshed in the cache).
  bool rehash = false;
  // Paces every storage exchange of the batch, up and down (nullptr: no limit).
  tools::BandwidthLimit* limit = nullptr;
  // Nothing is changed anywhere: each copy, replacement and removal is
  // printed ("would copy SRC -> DST") instead.
  bool dryRun = false;
  // Destination entries the source does not have are removed, once every
  // file of the batch went through, and a destination entry of another
  // type than the source's is replaced (set aside during the run, removed
  // at its end or put back after a failure); at most maxDelete entries go,
  // every file and folder counted, those inside a removed folder too (-1:
  // any number), else none.
  bool removeOrphans = false;
  int64_t maxDelete = -1;
  // The destination path names the batch's own folder itself, made when
  // missing (else cp's naming rules apply); the source must be a folder.
  bool exactTarget = false;
  // Told of each file as it ends (its source, destination, what the plan
  // meant to do, the outcome, the bytes moved and the error), and of each
  // removal (kDeleted, the removed path as dst); called on a worker thread
  // or the command's, one call at a time.
  std::function<void(const std::string& src, const std::string& dst, FileAction planned, Outcome outcome,
                     int64_t bytes, const Error& err)>
      onFile;
};

// What one batch did, file by file.
struct BatchCounts {
  int64_t files = 0;  // files met (transferred, left or failed)
  int64_t copied = 0, replaced = 0, skipped = 0, unchanged = 0, failed = 0, deleted = 0;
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
