// Guards for the walks of the drive layer over listings the service sends;
// every paging loop of the client goes through one of them.
//
// A listing goes on page by page for as long as the service sends a next
// marker, and a walk goes down into every folder a listing names. A broken
// or hostile service can send a marker it has sent before, a new marker on
// every page (with the entries it gave already, or with new ones for ever),
// list a folder inside itself (or anywhere it was walked already), or page
// through the parts of an upload without end; without these guards such a
// walk repeats the same pages or folders for ever, its memory growing. Each
// guard remembers what one walk has met and turns a repeat, or a listing
// past its bounds, into a ListingLoopError naming the folder (or the file).
// One guard per walk, used by one thread; the entry cap is a process-wide
// setting, safe to read from any thread.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>

#include "tools/error.h"

namespace orvo::drive {

// A walk stopped because the service's listings go round in circles or do
// not end. Callers that go on after other failures of a level (the tree)
// stop for this one.
class ListingLoopError : public TextError {
 public:
  using TextError::TextError;
};

// The most entries one folder's listing may hold (the ListMaxEntries
// setting); 0 means no cap. Default: kDefaultListMaxEntries, until the
// start-up sets it from the configuration.
inline constexpr int64_t kDefaultListMaxEntries = 10000000;
void SetListMaxEntries(int64_t maxEntries);
int64_t ListMaxEntries();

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

// All pages of one folder's listing: their markers (PageMarkers), the file
// ids of their entries, and how many entries there are.
class FolderListing {
 public:
  // folder names the listed folder in the errors, as for PageMarkers.
  explicit FolderListing(std::string folder, int64_t maxEntries = ListMaxEntries());
  // One entry of a page: an error for a file id this listing gave already
  // (an entry without id is only counted) or for one entry past the cap.
  Error Entry(const std::string& fileId);
  // The page's next marker: as PageMarkers::Follow.
  Error Follow(const std::string& marker) { return markers_.Follow(marker); }
  // The folder the errors name.
  const std::string& Folder() const { return folder_; }

 private:
  std::string folder_;
  int64_t maxEntries_;
  int64_t entries_ = 0;
  std::unordered_set<std::string> ids_;
  PageMarkers markers_;
};

// All pages of the parts an open upload holds: their part numbers grow from
// first to last (within a page and from page to page) and stay within the
// service's numbering, 1 to MaxUploadParts (10000); the page markers, part
// numbers too, grow and stay below that limit, and only a page that gave
// parts names a next one. A listing that breaks this would go on for ever
// (or claims parts no upload can have); one that keeps it ends within
// 10000 pages.
class UploadedParts {
 public:
  // fileId names the upload's file in the errors.
  explicit UploadedParts(std::string fileId) : fileId_(std::move(fileId)) {}
  // One part of a page: an error for a number out of 1..10000 or one not
  // above the part or marker before it.
  Error Part(int64_t number);
  // The page's next marker: empty for the last page (*next = 0); otherwise a
  // part number above the last marker and below the limit, after a page that
  // gave parts; *next is then the number to ask with.
  Error Follow(const std::string& marker, int64_t* next);

 private:
  Error stop(const std::string& why) const;

  std::string fileId_;
  int64_t lastPart_ = 0;
  int64_t lastMarker_ = 0;
  int64_t pageParts_ = 0;  // parts of the page since the last marker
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
