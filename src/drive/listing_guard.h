// Guards for the walks of the drive layer over listings the service sends.
//
// A listing goes on page by page for as long as the service sends a next
// marker, and a walk goes down into every folder a listing names. A broken
// or hostile service can send a marker it has sent before, or list a folder
// inside itself (or anywhere it was walked already); without these guards
// such a walk repeats the same pages or folders for ever. Each guard
// remembers what one walk has met and turns a repeat into a ListingLoopError
// naming the folder. One guard per walk, used by one thread.
#pragma once

#include <set>
#include <string>
#include <utility>

#include "tools/error.h"

namespace orvo::drive {

// A walk stopped because the service's listings go round in circles. Callers
// that go on after other failures of a level (the tree) stop for this one.
class ListingLoopError : public TextError {
 public:
  using TextError::TextError;
};

// The page markers of one folder's listing.
class PageMarkers {
 public:
  // folder names the listed folder in the error (its path, or "folder <id>").
  explicit PageMarkers(std::string folder) : folder_(std::move(folder)) {}
  // No error for an empty marker (the last page) or one not seen before in
  // this listing, which is remembered; a ListingLoopError for a repeat.
  Error Follow(const std::string& marker);

 private:
  std::string folder_;
  std::set<std::string> seen_;
};

// The folders one walk has gone into, by drive and file id.
class WalkedFolders {
 public:
  // No error the first time a folder is entered; a ListingLoopError naming
  // path (where the walk met it again) every later time.
  Error Enter(const std::string& driveId, const std::string& fileId, const std::string& path);

 private:
  std::set<std::pair<std::string, std::string>> seen_;
};

}  // namespace orvo::drive
