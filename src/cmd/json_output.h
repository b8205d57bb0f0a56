// The output of a command asked for JSON (--json): one document on standard
// output and nothing else there (no table, no next-page line, no timing
// line). Records are written from the wire models' own field declarations,
// under the service's keys, with sizes in bytes and times as RFC 3339 UTC;
// a failure is the document {"error": {"code": ..., "message": ...}} and the
// command fails (exit status 1). Link secrets are masked and control
// characters escaped, as in every other output. Main thread only.
#pragma once

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "client/models.h"
#include "cmd/root.h"
#include "drive/context.h"
#include "drive/listing_guard.h"
#include "tools/error.h"

namespace orvo::cmd {

using JsonDoc = nlohmann::ordered_json;

// A record's document: its present fields under their keys, in declaration
// order. Files: "created_at", "updated_at", "trashed_at" in RFC 3339 UTC
// (a text that is no RFC 3339 time is kept as the service sent it); users:
// "created_at", "updated_at" (milliseconds on the wire) so too.
JsonDoc RecordJson(const client::BaseFileResponse& r);
JsonDoc RecordJson(const client::BaseDriveResponse& r);
JsonDoc RecordJson(const client::BaseUserResponse& r);

// {"error": {"code", "message"}}: a service error's code and message, the
// program's own API error's, "NotFound.File" for a path that names nothing,
// else "ClientError" and the error's text.
JsonDoc ErrorJson(const Error& err);

// The document's text as printed: indented by two blanks, invalid UTF-8
// replaced, C1 controls and DEL escaped, link secrets masked, a line end.
std::string JsonText(const JsonDoc& doc);
// The same on one line (a document of a stream of them, one per line).
std::string JsonLine(const JsonDoc& doc);

// The frame of a JSON command: a timing record for body (its line is not
// printed; log records that would reach standard output go to standard
// error), then the document or the error document. Returns body's error as
// drive::Reported, or a failure to write standard output.
Error RunJsonFramed(const std::string& name, const std::function<Result<JsonDoc>(drive::Context&)>& body);

// The page size asked for when every page is followed.
inline constexpr const char* kAllPagesLimit = "100";

// Appends the records of a listing to items: fetch gets one page for the
// option map (whose "marker" it is given). With onePage, the one page the
// map asks for, and next holds its next marker ("" on the last page);
// otherwise every page from the first, of kAllPagesLimit records, and a
// marker the service sends twice ends it with a drive::ListingLoopError
// naming `what`.
template <class Page>
Error AppendPages(SsMap fields, bool onePage, const std::string& what,
                  const std::function<Result<Page>(const SsMap&)>& fetch, JsonDoc& items, std::string& next) {
  drive::PageMarkers markers(what);
  if (!onePage) {
    fields["limit"] = kAllPagesLimit;
    fields["marker"] = "";
  }
  for (;;) {
    auto [page, err] = fetch(fields);
    if (err) return err;
    if (page.Items) {
      for (const auto& item : *page.Items)
        if (item) items.push_back(RecordJson(*item));
    }
    next = page.NextMarker.value_or("");
    if (onePage || next.empty() || !page.Items || page.Items->empty()) return {};
    if (Error loop = markers.Follow(next)) return loop;
    fields["marker"] = next;
  }
}

// The document of one listing: {"items": [...]}, with "next_marker" when
// one page was asked for.
template <class Page>
Result<JsonDoc> PagesJson(const SsMap& fields, bool onePage, const std::string& what,
                          const std::function<Result<Page>(const SsMap&)>& fetch) {
  JsonDoc items = JsonDoc::array();
  std::string next;
  if (Error err = AppendPages(fields, onePage, what, fetch, items, next)) return {{}, err};
  JsonDoc doc{{"items", std::move(items)}};
  if (onePage) doc["next_marker"] = next;
  return {std::move(doc), {}};
}

}  // namespace orvo::cmd
