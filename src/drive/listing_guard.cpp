/*
 * Holds a walk to steady progress: an empty Error means go on, a ListingLoopError means a repeat
 * or a broken bound. Page markers, file ids and folders have no order to check, so sets remember
 * them; upload parts have to grow, so the last numbers are enough. UploadedParts needs a page's
 * parts reported before its next marker. Apart from the atomic entry cap, the state belongs to the
 * guard object and has no lock.
 */
#include "drive/listing_guard.h"

#include <algorithm>
#include <atomic>
#include <charconv>

#include "drive/base.h"
#include "tools/gofmt.h"
#include "tools/tools.h"

namespace orvo::drive {

namespace {

std::atomic<int64_t> gListMaxEntries{kDefaultListMaxEntries};

}  // namespace

// A negative setting becomes 0, no cap. A FolderListing copies the cap when it is built, so a
// later change does not reach it.
void SetListMaxEntries(int64_t maxEntries) { gListMaxEntries.store(std::max<int64_t>(maxEntries, 0)); }

int64_t ListMaxEntries() { return gListMaxEntries.load(); }

Error PageMarkers::Follow(const std::string& marker) {
  if (marker.empty() || seen_.insert(marker).second) return Error();
  return Error::Make<ListingLoopError>(tools::GoSprintf(
      "listing of %s stopped: the service sent the page marker %q a second time", folder_, marker));
}

FolderListing::FolderListing(std::string folder, int64_t maxEntries)
    : folder_(folder), maxEntries_(maxEntries), markers_(std::move(folder)) {}

Error FolderListing::Entry(const std::string& fileId) {
  if (maxEntries_ > 0 && ++entries_ > maxEntries_) {
    return Error::Make<ListingLoopError>(tools::GoSprintf(
        "listing of %s stopped: it passes %v entries (the ListMaxEntries setting)", folder_, maxEntries_));
  }
  if (fileId.empty() || ids_.insert(fileId).second) return Error();
  return Error::Make<ListingLoopError>(tools::GoSprintf(
      "listing of %s stopped: the service lists the file id %s a second time", folder_,
      tools::EscapeControls(fileId)));
}

Error UploadedParts::stop(const std::string& why) const {
  return Error::Make<ListingLoopError>("list uploaded parts of " + fileId_ + ": " + why);
}

Error UploadedParts::Part(int64_t number) {
  if (number < 1 || number > MaxUploadParts) {
    return stop(tools::GoSprintf("the part number %v is out of 1..%v", number, MaxUploadParts));
  }
  // A page's parts lie after its marker: with last part 3 and last marker 5, part 5 fails and part
  // 6 passes.
  int64_t before = std::max(lastPart_, lastMarker_);
  if (number <= before) return stop(tools::GoSprintf("the part number %v does not grow (after %v)", number, before));
  lastPart_ = number;
  ++pageParts_;
  return Error();
}

Error UploadedParts::Follow(const std::string& marker, int64_t* next) {
  *next = 0;
  const int64_t pageParts = pageParts_;
  pageParts_ = 0;
  if (marker.empty()) return Error();
  const std::string shown = "\"" + tools::EscapeControls(marker) + "\"";
  int64_t n = 0;
  auto [end, ec] = std::from_chars(marker.data(), marker.data() + marker.size(), n);
  // The end pointer catches trailing text such as "12x", ec catches overflow; "-1" parses and
  // fails the checks below.
  if (ec != std::errc() || end != marker.data() + marker.size()) {
    return stop("the next part marker " + shown + " is not a part number");
  }
  if (pageParts == 0) return stop("a page without parts names a next page (" + shown + ")");
  if (n <= lastMarker_) return stop(tools::GoSprintf("the next part marker %s does not grow (after %v)", shown, lastMarker_));
  // No part number could follow a marker of 10000, so 9999 is the highest accepted.
  if (n >= MaxUploadParts) {
    return stop(tools::GoSprintf("the next part marker %s passes the part-number limit (%v)", shown, MaxUploadParts));
  }
  lastMarker_ = n;
  *next = n;
  return Error();
}

Error WalkedFolders::Enter(const std::string& driveId, const std::string& fileId, const std::string& path) {
  if (seen_.insert({driveId, fileId}).second) return Error();
  return Error::Make<ListingLoopError>(tools::GoSprintf(
      "walk stopped at %s: the service lists a folder walked already (file id %s)", path, fileId));
}

}  // namespace orvo::drive
