// Remote path resolution: the one-page listing call, all pages of a folder,
// and the walks that turn a path into the file records it names.
#include <algorithm>
#include <source_location>
#include <string>
#include <vector>

#include "client/models.h"
#include "drive/call.h"
#include "drive/file.h"
#include "drive/init.h"
#include "drive/listing_ahead.h"
#include "drive/listing_guard.h"
#include "orvolog/log.h"
#include "tools/gofmt.h"
#include "tools/tools.h"
#include "vesk/convert.h"

namespace orvo::drive {

namespace {

// Works on its own copy, so the caller's text is unchanged: "a\b/c" becomes "a/b/c".
std::string slashes(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

// The root folder of a drive, made without a call.
client::BaseFileResponse rootRecord(const std::string& driveId) {
  client::BaseFileResponse r;
  r.DriveId = driveId;
  // The same id is given as the parent when the walk lists the top folder, and with type "folder"
  // ListFilesByPathAndFilter goes on to list this record instead of returning it as a single file.
  r.FileId = "root";
  r.Type = "folder";
  r.Name = "/";
  return r;
}

// The path without one trailing "/", then without one leading "/".
std::string trimSlashes(std::string q) {
  // At most one slash goes at each end, so "/a/b/" gives "a/b". For "/" the first step already
  // empties the text, which is why the second step tests for empty again before looking at the
  // front.
  if (!q.empty() && q.back() == '/') q.pop_back();
  if (!q.empty() && q.front() == '/') q.erase(0, 1);
  return q;
}

// createRemoteFileRecursiveBase makes a missing entry only when the lookup error counts as not
// found and gives up on any other, so a change of kind or wording here can reach uploads too.
Error notFound(const std::string& path) { return Error::New(path + ": No such file or directory", ErrorKind::kNotFound); }

// Follows a page's next marker and hands its items to fn, each checked by
// the listing's guard; the guard's error ends the listing. A page without
// a list of items says nothing of what the folder holds: an error, never
// an empty folder.
Error append(FolderListing& listing, const client::ListFileResponse& page, const File::ItemFn& fn) {
  if (!page.Items) {
    Error e = Error::New(tools::GoSprintf("the listing of %s holds no list of items; the folder is not taken as empty",
                                          tools::EscapeControls(listing.Folder())));
    orvolog::Errorv("Call", "f.list", "Error", e);
    return e;
  }
  // The marker is checked before the items are handed out: if the guard rejects it, nothing of
  // this page reaches fn. The last page passes through here as well, with an empty marker.
  Error loop = listing.Follow(page.NextMarker.value_or(""));
  if (!loop && page.Items) {
    for (const auto& item : *page.Items) {
      // A null item has no id to check but is still handed to fn, so a finished list can hold null
      // pointers and its readers must test for them, as followMatches does. An item the guard
      // rejects ends the loop before fn sees it.
      if (item) loop = listing.Entry(item->FileId.value_or(""));
      if (loop) break;
      fn(item);
    }
  }
  if (loop) orvolog::Errorv("Call", "f.list", "Error", loop);
  return loop;
}

Error append(FolderListing& listing, FileList& out, const client::ListFileResponse& page) {
  return append(listing, page, [&](const std::shared_ptr<client::BaseFileResponse>& item) { out.push_back(item); });
}

// Every page of the listing m describes, from an empty marker on; folder
// names it in the error of a listing that goes round or does not end.
Result<FileList> allPages(File& f, Context* ctx, ListMap& m, const std::string& folder) {
  FileList out;
  Error err = f.forEachListed(ctx, m, folder, [&](const std::shared_ptr<client::BaseFileResponse>& item) {
    out.push_back(item);
  });
  // The result is the whole folder or nothing: pages gathered before a failure are dropped with
  // the error.
  if (err) return {{}, err};
  return {std::move(out), Error()};
}

// The children named names[0] (of the path q still to find), followed
// below while names remain; every match, depth first, in listing order.
Result<FileList> followMatches(File& f, Context* ctx, const FileList& children, const std::string& q,
                               const std::vector<std::string>& names, const std::string& fullPath,
                               const std::string& driveId, ListMap* fields, const File::FolderLister* lister) {
  FileList out;
  for (const auto& child : children) {
    // Names are compared exactly, including case. Several children may carry the same name, so the
    // loop goes on after a match.
    if (!child || child->Name.value_or("") != names[0]) continue;
    if (names.size() == 1) {
      out.push_back(child);
      continue;
    }
    // The rest of the path is cut by length, so q has to begin with names[0] and one "/": with q
    // "a/b/c" and names[0] "a", substr(2) leaves "b/c" for the folder found.
    auto [found, err] = f.getFilesByFileIDAndFilterBase(ctx, child->FileId.value_or(""),
                                                        q.substr(names[0].size() + 1), fullPath, driveId, fields,
                                                        lister);
    // One branch that cannot be read fails the whole walk, and matches already found in sibling
    // folders are not returned.
    if (err) {
      orvolog::Errorv("Call", "f.getFilesByFileIDAndFilterBase", "Error", err);
      return {{}, err};
    }
    out.insert(out.end(), found.begin(), found.end());
  }
  return {std::move(out), Error()};
}

// The first record a walk found; a failure or nothing found is logged under label.
Result<client::BaseFileResponse> firstFound(const Result<FileList>& walk, const char* label, const std::string& path) {
  Error err = walk.err;
  // A walk can succeed with an empty list. Turning that into an error here is what makes front()
  // below valid.
  if (!err && walk.value.empty()) err = notFound(path);
  if (err) {
    orvolog::Errorv("Call", label, "Error", err);
    return {{}, err};
  }
  return {*walk.value.front(), Error()};
}

}  // namespace

// Items are handed to fn page by page, so when a later page fails, fn has already seen the earlier
// ones; a caller that needs all or nothing must discard them itself, as allPages does. The map m
// is changed by the call.
Error File::forEachListed(Context* ctx, ListMap& m, const std::string& folder, const ItemFn& fn) {
  FolderListing listing(folder);
  std::string marker;
  do {
    // Written before every request, the first included: the empty first value replaces a marker
    // left in m by an earlier listing, which would otherwise start this one in the middle.
    m["marker"] = marker;
    auto [page, err] = list(ctx, m);
    if (err) {
      orvolog::Errorv("Call", "f.list", "Error", err);
      return err;
    }
    if (Error loop = append(listing, page, fn)) return loop;
    marker = page.NextMarker.value_or("");
  } while (!marker.empty());
  return Error();
}

client::ListFileRequest File::listRequest(const ListMap& fields) {
  client::ListFileRequest req;
  vesk::FillStructWithMap(req, fields);
  // The entries of "spec" are applied after the plain fields and so win over them. The text
  // "limit=50,type=file" in quotes loses one quote at each end, is split at the commas, and then
  // sets Limit to 50 and Type to "file".
  if (auto spec = fields.find("spec"); spec != fields.end()) {
    std::string v = spec->second;
    if (!v.empty() && v.back() == '"') v.pop_back();
    if (!v.empty() && v.front() == '"') v.erase(0, 1);
    for (const auto& item : tools::Split(v, ",")) {
      auto kv = tools::Split(item, "=");
      // An entry without a value is skipped silently; the size test keeps kv[1] within range.
      if (kv.size() >= 2) fillFileListReq(req, kv[0], kv[1]);
    }
  }
  return req;
}

Result<client::ListFileResponse> File::list(Context* ctx, const ListMap& fields) {
  client::ListFileRequest req = listRequest(fields);
  const char* label = "orvoClient.ListFile";
  // Taken once, outside the branches, so that an answer fetched ahead and a direct call are
  // reported with the same place.
  const std::source_location where = std::source_location::current();
  Result<client::ListFileModel> answer;
  if (auto ahead = TakeListingAhead(req)) {
    // Sent ahead, during the start-up, and sent once: here it may have to go
    // once more, as the call would have gone from this thread.
    answer = std::move(*ahead);
    if (client::ReadGoesAgainHere(answer.err)) {
      // The guard lives only to the end of this block, so it covers the one repeated call and
      // nothing after it.
      client::ReadsGoOnce once;
      answer = orvoClient.ListFile(req);
    }
    answer = noteAnswer(ctx, label, req, std::move(answer), where);
  } else {
    answer = callService(ctx, label, req, &client::Client::ListFile, where);
  }
  auto& [resp, err] = answer;
  if (err) return {{}, err};
  // An answer without a body becomes a response whose Items is unset, not an empty list. append
  // tells the two apart and reports the unset one as an error.
  return {resp.Body.value_or(client::ListFileResponse{}), Error()};
}

// Keys must match exactly, and an unknown key is ignored without an error. Only "all" and "limit"
// are converted from text; the others are stored as given.
void File::fillFileListReq(client::ListFileRequest& req, const std::string& key, const std::string& value) {
  if (key == "marker") req.Marker = value;
  else if (key == "status") req.Status = value;
  else if (key == "category") req.Category = value;
  else if (key == "drive_id") req.DriveId = value;
  else if (key == "order_by") req.OrderBy = value;
  else if (key == "parent_file_id") req.ParentFileId = value;
  else if (key == "type") req.Type = value;
  else if (key == "all") req.All = vesk::detail::TextToBool(value);
  else if (key == "limit") req.Limit = vesk::detail::TextToInt(value);
}

Result<FileList> File::listDirByFileIDAndFilter(Context* ctx, const std::string& driveId, const std::string& fileId,
                                                ListMap* fields) {
  ListMap fresh;
  // A map passed in by the caller is written to, not copied: its drive and parent are replaced
  // here, and the paging leaves its last marker in it.
  ListMap& m = fields != nullptr ? *fields : fresh;
  m["drive_id"] = driveId;
  m["parent_file_id"] = fileId;
  return allPages(*this, ctx, m, "folder " + fileId);
}

// This and followMatches call each other, one folder level at a time. Each round uses up one name
// of the path, so the recursion ends after as many levels as there are names. A lister, when
// given, replaces the service listing at every level.
Result<FileList> File::getFilesByFileIDAndFilterBase(Context* ctx, const std::string& fileId,
                                                     const std::string& path, const std::string& fullPath,
                                                     const std::string& driveId, ListMap* fields,
                                                     const FolderLister* lister) {
  std::string p = slashes(path);
  if (p.empty()) return {};
  // The caller's fields apply only while the path is still the full one. For "a/b" the first
  // folder is listed with them; the walk then passes down just "b", which differs from fullPath,
  // so that folder is listed without them.
  ListMap* narrow = p == fullPath ? fields : nullptr;
  auto [children, err] = lister != nullptr ? (*lister)(ctx, fileId, narrow)
                                           : listDirByFileIDAndFilter(ctx, driveId, fileId, narrow);
  if (err) {
    orvolog::Errorv("Call", "f.listDirByFileIDAndFilter", "Error", err);
    return {{}, err};
  }
  std::string q = trimSlashes(p);
  auto names = tools::Split(q, "/");
  // With no name left to look for, "/" asks for the folder's own children; another path that trims
  // down to nothing gives an empty list without an error.
  if (names.empty()) {
    if (p == "/") return {std::move(children), Error()};
    return {};
  }
  return followMatches(*this, ctx, children, q, names, fullPath, driveId, fields, lister);
}

Result<FileList> File::getFilesByPathAndFilterBase(Context* ctx, const std::string& path, const std::string& fullPath,
                                                   const std::string& driveId, ListMap* fields,
                                                   const FolderLister* lister) {
  std::string p = slashes(path);
  // An empty path is an error here, whereas the walk by file id answers it with an empty list.
  if (p.empty()) {
    orvolog::Errorv("Error", "src path is empty");
    return {{}, Error::New("path is empty")};
  }
  if (p == "/") return {{std::make_shared<client::BaseFileResponse>(rootRecord(driveId))}, Error()};
  // The path "/" makes the walk by id return the children of the root themselves. For
  // "/docs/a.txt", followMatches then picks "docs" among them and lists that folder to find
  // "a.txt".
  auto [children, err] = getFilesByFileIDAndFilterBase(ctx, "root", "/", fullPath, driveId, fields, lister);
  if (err) {
    orvolog::Errorv("Call", "f.getFilesByFileIDAndFilterBase", "Error", err);
    return {{}, err};
  }
  std::string q = trimSlashes(p);
  auto names = tools::Split(q, "/");
  if (names.empty()) return {};
  auto [out, ferr] = followMatches(*this, ctx, children, q, names, fullPath, driveId, fields, lister);
  if (ferr) return {{}, ferr};
  // Names that match nothing are an error in this walk, while the walk by id returns an empty list
  // and leaves the judgement to its caller.
  if (out.empty()) {
    Error e = notFound(p);
    orvolog::Errorv("Error", e);
    return {{}, e};
  }
  return {std::move(out), Error()};
}

Result<FileList> File::GetFilesByFileID(Context* ctx, const std::string& fileId, const std::string& path,
                                        const std::string& driveId) {
  return getFilesByFileIDAndFilterBase(ctx, fileId, path, path, driveId, nullptr);
}

Result<FileList> File::GetFilesByFileIDAndFilter(Context* ctx, const std::string& fileId, const std::string& path,
                                                 const std::string& driveId, ListMap* fields) {
  return getFilesByFileIDAndFilterBase(ctx, fileId, path, path, driveId, fields);
}

Result<FileList> File::GetFilesByPath(Context* ctx, const std::string& path, const std::string& driveId) {
  return getFilesByPathAndFilterBase(ctx, path, path, driveId, nullptr);
}

Result<FileList> File::GetFilesByPathAndFilter(Context* ctx, const std::string& path, const std::string& driveId,
                                               ListMap* fields) {
  return getFilesByPathAndFilterBase(ctx, path, path, driveId, fields);
}

// When several entries share the path, the first in listing order is returned and the others are
// not reported.
Result<client::BaseFileResponse> File::GetFileInfoByPath(Context* ctx, const std::string& path,
                                                         const std::string& driveId, const FolderLister* lister) {
  std::string p = slashes(path);
  if (p == "/") return {rootRecord(driveId), Error()};
  return firstFound(getFilesByPathAndFilterBase(ctx, p, p, driveId, nullptr, lister), "f.GetFilesByPath", p);
}

Result<client::BaseFileResponse> File::GetFileInfoByPathByFilter(Context* ctx, const std::string& path,
                                                                 const std::string& driveId, ListMap* fields) {
  // Here an empty path means the root; GetFileInfoByPath passes it on and gets the "path is empty"
  // error.
  std::string p = path.empty() ? "/" : path;
  return firstFound(getFilesByPathAndFilterBase(ctx, p, p, driveId, fields), "f.GetFilesByPathAndFilter", p);
}

Result<FileList> File::ListDirOrFileByPath(Context* ctx, const std::string& driveId, const std::string& path) {
  auto [info, err] = GetFileInfoByPath(ctx, path, driveId);
  if (err) {
    orvolog::Errorv("Call", "f.GetFileInfoByPath", "Error", err);
    return {{}, err};
  }
  // Only a record of type "file" is returned as itself; one without a type is listed like a
  // folder. ListFilesByPathAndFilter decides the other way round and lists only what says
  // "folder".
  if (info.Type.value_or("") == "file") return {{std::make_shared<client::BaseFileResponse>(info)}, Error()};
  ListMap m{{"all", "true"}, {"drive_id", driveId}, {"parent_file_id", info.FileId.value_or("")}};
  return allPages(*this, ctx, m, path);
}

Result<client::ListFileResponse> File::ListFilesByPathAndFilter(Context* ctx, const std::string& path,
                                                                const std::string& driveId, ListMap* fields) {
  std::string p = slashes(path);
  auto [info, err] = GetFileInfoByPath(ctx, p, driveId);
  if (err) {
    orvolog::Errorv("Call", tools::GoSprintf("f.GetFileInfoByPath(ctx, %v, %v)", p, driveId), "Error", err);
    return {{}, err};
  }
  client::ListFileResponse out;
  // Set before anything is added, because both the single-file case and the paging below
  // dereference Items, and so that callers get a list even when it is empty.
  out.Items = FileList{};
  if (info.Type.value_or("") != "folder") {
    out.Items->push_back(std::make_shared<client::BaseFileResponse>(info));
    return {std::move(out), Error()};
  }
  ListMap fresh;
  // The caller's map is reused and changed: drive, "all", parent and marker are overwritten
  // whatever it held, while its other fields narrow every page.
  ListMap& m = fields != nullptr ? *fields : fresh;
  m["drive_id"] = driveId;
  m["all"] = "true";
  m["parent_file_id"] = info.FileId.value_or("");
  FolderListing listing(p);
  std::string marker;
  while (true) {
    m["marker"] = marker;
    auto [page, perr] = list(ctx, m);
    if (perr) {
      orvolog::Errorv("Call", "f.list", "Error", perr);
      return {{}, perr};
    }
    if (!page.Items || page.Items->empty()) break;
    // An error from the guard discards the pages already gathered in out.
    if (Error loop = append(listing, *out.Items, page)) return {{}, loop};
    marker = page.NextMarker.value_or("");
    if (marker.empty()) break;
  }
  return {std::move(out), Error()};
}

Result<client::ListFileResponse> File::ListFileByPath(Context* ctx, const std::string& path,
                                                      const std::string& driveId) {
  return ListFilesByPathAndFilter(ctx, path, driveId, nullptr);
}

}  // namespace orvo::drive
