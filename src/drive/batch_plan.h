// The plan of a batch transfer: the rule that turns each pair the walk
// meets (a source entry, and what the destination holds under its name)
// into what the batch does with it. `cp` and `sync` run the same engine
// and differ only in this rule.
//
// Rules keep no state; one rule serves every thread of a batch.
#pragma once

#include <string>

#include "drive/batch_endpoint.h"
#include "drive/task.h"

namespace orvo::drive {

// Which way a batch moves files.
enum class Direction : uint8_t { kUp, kDown };

// What to do with one source entry.
struct Decision {
  enum class Kind : uint8_t {
    kTransfer,  // a file: run action
    kWalk,      // a folder: walk it (made on the destination when missing)
    kLeave,     // nothing to do (the same content is there)
    kFail,      // a failed file: why
    // The destination holds an entry of the other type (a folder where the
    // source has a file, or the reverse): with removals it is set aside and
    // the source entry goes there as to an empty place; else it fails (why).
    kTypeChange,
  };
  Kind kind = Kind::kLeave;
  FileAction action = FileAction::kCopy;
  std::string why;
};

class PlanRule {
 public:
  virtual ~PlanRule() = default;
  // Whether the source's names starting with "." are left out.
  virtual bool SkipsDotNames(Direction dir) const = 0;
  // Whether the walk needs a local destination folder's entries (it always
  // lists a remote destination folder that existed before the batch).
  virtual bool ListsLocalDestination() const = 0;
  // Whether a name the remote destination holds more than once is taken as
  // its first entry (else the name fails: which one is meant cannot be told).
  virtual bool TakesFirstOfRepeated() const = 0;
  // Whether the walk names each remote folder it downloads in a line.
  virtual bool NamesDownloadedFolders() const = 0;
  // Whether a download leaves out a file whose upload is still open on the
  // drive ("skipping PATH: not complete on the drive") instead of failing it.
  virtual bool SkipsIncomplete() const = 0;
  // Whether every failed file and folder gets a line of its own as it fails
  // (else the batch's closing error names them).
  virtual bool NamesFailures() const = 0;
  // What to do with a source file or folder, given the destination's entry
  // of that name (nullptr: none). path names the destination in reasons.
  virtual Decision ForFile(Direction dir, const Entry& src, const Entry* dst, const std::string& path) const = 0;
  virtual Decision ForFolder(Direction dir, const Entry& src, const Entry* dst, const std::string& path) const = 0;
};

// cp: every source file goes to the destination; an upload leaves a target
// that exists without an open upload as it is ("exist or completed
// already"), a download replaces the local file. Uploads leave out names
// starting with ".". A download of a file whose upload is open fails.
const PlanRule& CopyRule();

// sync: the destination's contents become the source's. An open upload on
// the drive is gone on with (resumed); a file whose size differs, or whose
// remote side has no hash, is replaced;
// one of the same size is compared by SHA-1 (the local side's from the hash
// cache, or read). Names starting with "." are copied like any other. A
// file on one side where the other holds a folder (or the reverse) is a
// type change; a local symbolic link where a folder goes fails, one where
// a file goes is replaced by the file. A download leaves out files still
// uploading. Every failure gets its line.
const PlanRule& SyncRule();

}  // namespace orvo::drive
