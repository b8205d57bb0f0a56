/*
 * Each guard is a set for one walk, and a single insert both looks up and remembers: a new key
 * passes, a known one becomes a ListingLoopError.
 */
#include "drive/listing_guard.h"

#include "tools/gofmt.h"

namespace orvo::drive {

Error PageMarkers::Follow(const std::string& marker) {
  // An empty marker passes without being stored.
  if (marker.empty() || seen_.insert(marker).second) return Error();
  return Error::Make<ListingLoopError>(tools::GoSprintf(
      "listing of %s stopped: the service sent the page marker %q a second time", folder_, marker));
}

Error WalkedFolders::Enter(const std::string& driveId, const std::string& fileId, const std::string& path) {
  if (seen_.insert({driveId, fileId}).second) return Error();
  return Error::Make<ListingLoopError>(tools::GoSprintf(
      "walk stopped at %s: the service lists a folder walked already (file id %s)", path, fileId));
}

}  // namespace orvo::drive
