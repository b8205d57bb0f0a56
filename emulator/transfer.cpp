// Upload links, completion and download links.
#include <algorithm>
#include <memory>
#include <set>

#include "records.h"
#include "storage.h"

namespace orvo::emu {

std::vector<std::pair<int64_t, int64_t>> ReadPartList(const App& app, const json& body);
json PartLinks(const App& app, const std::string& file_id, const std::string& upload_id,
               const std::vector<std::pair<int64_t, int64_t>>& parts);

// Loads a file whose upload is open; 404 when the file is missing, 400 when the upload
// id does not match or the file is complete.
static FileRow OpenUpload(Call& c, const std::string& drive_id, const std::string& file_id,
                          const std::optional<std::string>& upload_id) {
  FileRow f = LoadFile(c.app, drive_id, file_id);
  if (f.type != "file" || f.status != "uploading") {
    Fail(400, "IncorrectStatus", "The file " + file_id + " has no open upload.");
  }
  if (upload_id && *upload_id != f.upload_id) FailNotFound("UploadId", *upload_id);
  return f;
}

// The drive of a transfer request: given, or the file's own drive when absent.
static std::string DriveOf(Call& c, const std::string& file_id) {
  if (auto d = OptStr(c.body, "drive_id")) return *d;
  Query q(c.app.db, "SELECT drive_id FROM files WHERE file_id = ?1");
  q.Bind(1, file_id);
  if (!q.Next()) FailNotFound("File", file_id);
  return q.Text(0);
}

static Reply GetUploadUrl(Call& c) {
  std::string file_id = ReqStr(c.body, "file_id");
  std::string upload_id = ReqStr(c.body, "upload_id");
  auto parts = ReadPartList(c.app, c.body);
  auto lk = c.app.db.Lock();
  std::string drive_id = DriveOf(c, file_id);
  RequireDriveAccess(c, drive_id);
  FileRow f = OpenUpload(c, drive_id, file_id, upload_id);
  return {200,
          {{"domain_id", c.app.opt.domain_id},
           {"drive_id", drive_id},
           {"file_id", file_id},
           {"upload_id", upload_id},
           {"create_at", Rfc3339Ms(f.created_at)},
           {"part_info_list", PartLinks(c.app, file_id, upload_id, parts)}}};
}

// "part_number_marker": a part number; its wire type is an integer, and the decimal
// text that "next_part_number_marker" carries (a text on the wire) is taken as
// well, so a client may send back what it was given. Absent or "": 0.
static int64_t PartNumberMarker(const json& body) {
  auto it = body.find("part_number_marker");
  int64_t marker = 0;
  if (it != body.end() && it->is_string()) {
    const std::string& text = it->get_ref<const std::string&>();
    if (text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) {
      FailParam("part_number_marker", "It must be a part number.");
    }
    marker = text.empty() ? 0 : std::stoll(text);
  } else {
    marker = OptInt(body, "part_number_marker").value_or(0);
  }
  if (marker < 0) FailParam("part_number_marker", "It must be 0 or more.");
  return marker;
}

// The parts of an open upload stored so far, in part number order after
// "part_number_marker", one page at a time, so a client can resume an interrupted
// upload. Pages hold at most 100 parts like the file list; the client's own rule
// lets it ask for up to 1000, so a larger "limit" is not refused but served in
// pages of 100.
static Reply ListUploadedParts(Call& c) {
  static constexpr int64_t kMaxAsked = 1000, kMaxPage = 100;
  std::string file_id = ReqStr(c.body, "file_id");
  std::string upload_id = ReqStr(c.body, "upload_id");
  int64_t marker = PartNumberMarker(c.body);
  int64_t limit = OptInt(c.body, "limit").value_or(0);
  if (limit < 0 || limit > kMaxAsked) {
    Fail(400, "InvalidParameterOutOfRange", "The input parameter limit is out of range 1 to 1000.");
  }
  limit = std::min(limit == 0 ? c.app.opt.page_size : limit, kMaxPage);
  auto lk = c.app.db.Lock();
  std::string drive_id = DriveOf(c, file_id);
  RequireDriveAccess(c, drive_id);
  OpenUpload(c, drive_id, file_id, upload_id);
  Query q(c.app.db,
          "SELECT part_number, size, etag FROM parts WHERE upload_id = ?1 AND part_number > ?2 "
          "ORDER BY part_number LIMIT ?3");
  q.Bind(1, upload_id).Bind(2, marker).Bind(3, limit + 1);
  json parts = json::array();
  int64_t last = 0;
  std::string next;
  while (q.Next()) {
    if (static_cast<int64_t>(parts.size()) == limit) {
      next = std::to_string(last);
      break;
    }
    last = q.Int(0);
    std::string etag = "\"";
    etag += q.Text(2);
    etag += '"';
    parts.push_back({{"part_number", last}, {"part_size", q.Int(1)}, {"etag", std::move(etag)}});
  }
  json out = json::object();
  out["file_id"] = file_id;
  out["upload_id"] = upload_id;
  out["uploaded_parts"] = std::move(parts);
  out["next_part_number_marker"] = next;
  return {200, std::move(out)};
}

static std::string Unquote(std::string s) {
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
  return LowerCase(s);
}

struct StoredPart {
  int64_t number = 0, size = 0;
  std::string etag, blob;
};

static Reply CompleteFile(Call& c) {
  std::string file_id = ReqStr(c.body, "file_id");
  auto upload_id = OptStr(c.body, "upload_id");
  // Parts asked for: number -> tag ("" when none given).
  std::map<int64_t, std::string> asked;
  bool listed = false;
  auto it = c.body.find("part_info_list");
  if (it != c.body.end() && !it->is_null()) {
    if (!it->is_array()) FailParam("part_info_list", "It must be a list.");
    for (const auto& p : *it) {
      if (p.is_null()) continue;
      if (!p.is_object()) FailParam("part_info_list", "Its items must be objects.");
      auto n = OptInt(p, "part_number");
      if (!n) Fail(400, "InvalidParameterMissing", "The input parameter part_number is missing.");
      if (!asked.emplace(*n, OptStr(p, "etag").value_or("")).second) {
        FailParam("part_info_list", "Part " + std::to_string(*n) + " is listed twice.");
      }
      listed = true;
    }
  }

  std::string drive_id;
  FileRow f;
  std::vector<StoredPart> joined, dropped;
  {
    auto lk = c.app.db.Lock();
    drive_id = DriveOf(c, file_id);
    RequireDriveAccess(c, drive_id);
    f = OpenUpload(c, drive_id, file_id, upload_id);
    std::map<int64_t, StoredPart> stored;
    Query q(c.app.db, "SELECT part_number, size, etag, blob FROM parts WHERE upload_id = ?1 ORDER BY part_number");
    q.Bind(1, f.upload_id);
    while (q.Next()) stored[q.Int(0)] = {q.Int(0), q.Int(1), q.Text(2), q.Text(3)};
    for (auto& [n, p] : stored) {
      if (!listed || asked.count(n)) {
        joined.push_back(p);
      } else {
        dropped.push_back(p);
      }
    }
    for (const auto& [n, tag] : asked) {
      auto s = stored.find(n);
      if (s == stored.end()) {
        Fail(400, "InvalidParameter.PartNumber", "Part " + std::to_string(n) + " has not been uploaded.");
      }
      if (!tag.empty() && Unquote(tag) != s->second.etag) {
        Fail(400, "InvalidParameter.Etag", "The tag of part " + std::to_string(n) + " does not match.");
      }
    }
    int64_t joined_size = 0;
    for (const auto& p : joined) joined_size += p.size;
    RequireRoom(c.app, drive_id, joined_size);  // before the content is read for its hash
  }
  // The running digest covers the leading parts that arrived in order; only the
  // rest is read here, without holding the lock, so other calls go on meanwhile.
  std::vector<NumberedPart> numbered;
  int64_t size = 0;
  for (const auto& p : joined) {
    numbered.push_back({p.number, p.blob, p.size});
    size += p.size;
  }
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_sha1(), nullptr);
  size_t hashed = c.app.hashes.Take(f.upload_id, numbered, ctx.get());
  std::vector<Segment> rest;
  for (size_t i = hashed; i < joined.size(); ++i) rest.push_back({joined[i].blob, joined[i].size});
  if (!AddSegmentsToDigest(ctx.get(), c.app.blobs, rest, true)) {
    Fail(500, "InternalError", "A stored part cannot be read.");
  }
  std::string sha1 = FinishDigest(ctx.get());

  auto lk = c.app.db.Lock();
  Txn t(c.app.db);
  FileRow now = OpenUpload(c, drive_id, file_id, f.upload_id);
  // Checked here, under the lock that adds the size, so that two completions cannot
  // both take the last room; the upload stays open when it does not fit.
  RequireRoom(c.app, drive_id, size);
  for (const auto& p : joined) {
    Query q(c.app.db, "SELECT blob FROM parts WHERE upload_id = ?1 AND part_number = ?2");
    q.Bind(1, f.upload_id).Bind(2, p.number);
    if (!q.Next() || q.Text(0) != p.blob) {
      Fail(409, "StateConflict", "A part changed while the upload was being completed; complete it again.");
    }
  }
  // The parts get their content names by hard links before the commit and lose their
  // part names after it, so the commit alone decides: a kill before it leaves the
  // upload open with every part, a kill after it a complete file.
  std::vector<std::string> linked;
  struct Unlink {
    const Blobs& blobs;
    std::vector<std::string>& names;
    ~Unlink() {
      for (const auto& b : names) blobs.RemoveBlob(b);
    }
  } undo{c.app.blobs, linked};
  int64_t idx = 0;
  for (const auto& p : joined) {
    if (!c.app.blobs.LinkPartAsBlob(p.blob)) Fail(500, "InternalError", "A stored part cannot be read.");
    linked.push_back(p.blob);
    Query q(c.app.db, "INSERT INTO segments(file_id, idx, blob, size) VALUES(?1, ?2, ?3, ?4)");
    q.Bind(1, file_id).Bind(2, idx++).Bind(3, p.blob).Bind(4, p.size).Run();
  }
  {
    Query q(c.app.db, "DELETE FROM parts WHERE upload_id = ?1");
    q.Bind(1, f.upload_id).Run();
  }
  now.size = size;
  now.content_hash = sha1;
  now.status = "available";
  now.upload_id.clear();
  now.updated_at = NowMs();
  {
    Query q(c.app.db,
            "UPDATE files SET size = ?2, content_hash = ?3, status = 'available', upload_id = NULL, updated_at = ?4 "
            "WHERE file_id = ?1");
    q.Bind(1, file_id).Bind(2, size).Bind(3, sha1).Bind(4, now.updated_at).Run();
  }
  AddUsedSize(c.app, drive_id, size);
  CrashPoint("complete.linked");
  t.Commit();
  linked.clear();
  CrashPoint("complete.committed");
  for (const auto& p : joined) c.app.blobs.RemovePart(p.blob);
  for (const auto& p : dropped) c.app.blobs.RemovePart(p.blob);
  return {200, FileJson(c.app, now)};
}

static Reply GetDownloadUrl(Call& c) {
  std::string drive_id = ReqStr(c.body, "drive_id");
  std::string file_id = ReqStr(c.body, "file_id");
  int64_t ttl = OptInt(c.body, "expire_sec").value_or(0);
  if (ttl < 0 || ttl > 14400) Fail(400, "InvalidParameterOutOfRange", "The input parameter expire_sec is out of range 0 to 14400.");
  if (ttl == 0) ttl = c.app.opt.link_ttl;
  auto lk = c.app.db.Lock();
  RequireDriveAccess(c, drive_id);
  FileRow f = LoadFile(c.app, drive_id, file_id);
  if (f.type != "file") FailParam("file_id", "It names a folder.");
  if (f.status != "available") Fail(400, "IncorrectStatus", "The file " + file_id + " is not complete.");
  int64_t expires = NowSec() + ttl;
  return {200,
          {{"url", MakeDownloadUrl(c.app, file_id, expires)},
           {"internal_url", MakeDownloadUrl(c.app, file_id, expires)},
           {"size", f.size},
           {"expiration", Rfc3339Ms(expires * 1000)},
           {"method", "GET"}}};
}

void AddTransferRoutes(RouteTable& t) {
  t["/v2/file/get_upload_url"] = GetUploadUrl;
  t["/v2/file/complete"] = CompleteFile;
  t["/v2/file/list_uploaded_parts"] = ListUploadedParts;
  t["/v2/file/get_download_url"] = GetDownloadUrl;
}

}  // namespace orvo::emu
