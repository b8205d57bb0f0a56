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
    kLeave,     // nothing to do (unchanged, or left out)
    kFail,      // a failed file: why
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
  // Whether destination entries that no source entry has are removed.
  virtual bool RemovesOrphans() const = 0;
  // What to do with a source file (src) or folder, given the destination's
  // entry of that name (nullptr: none), and whether the destination holds
  // that name more than once.
  virtual Decision ForFile(Direction dir, const Entry& src, const Entry* dst, bool repeated) const = 0;
  virtual Decision ForFolder(Direction dir, const Entry& src, const Entry* dst, bool repeated) const = 0;
};

// cp: every source file goes to the destination; an upload leaves a target
// that exists without an open upload as it is ("exist or completed
// already"), a download replaces the local file. Uploads leave out names
// starting with ".".
const PlanRule& CopyRule();

}  // namespace orvo::drive
