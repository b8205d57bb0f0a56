// What a remote folder holds: the number of files and folders below it and
// the bytes of those files, as the `size` command prints them.
//
// MeasureRemote lists every folder of the tree once (all its pages, through
// the batch listing ListRemote), several at a time; it runs on the calling
// thread and its own worker threads, which end before it returns.
#pragma once

#include <cstdint>
#include <string>

#include "drive/context.h"
#include "tools/error.h"

namespace orvo::drive {

class File;

struct TreeSize {
  int64_t files = 0;
  int64_t folders = 0;  // below the measured folder, itself not counted
  int64_t bytes = 0;    // of the files (a record without a size counts 0)
};

// The size of the file or folder at path on the drive: a file counts as one
// file of its size; a folder as what is below it, its folders listed by up
// to `workers` threads at once (at least 1). The first listing that fails
// ends the walk with its error (the folder's path named, as the batch
// listing names it); so does Ctrl-C (tools::kCancelledText).
Result<TreeSize> MeasureRemote(File& f, Context* ctx, const std::string& driveId, const std::string& path, int workers);

}  // namespace orvo::drive
