/*
 * Maps rows of the `files` table to and from FileRow, writes them as JSON, and holds the name,
 * folder, quota and tree rules for changing them. ReadFileRow is the one decoder: single lookups
 * and the tree walk both pass their rows through it. Nothing here takes the database lock or opens
 * a transaction, so a check such as NameTaken or RequireRoom still holds at the later write only
 * if the caller's lock spans both. Deleting removes records only and hands the names of the
 * content back to the caller.
 */
#include "records.h"

#include <algorithm>
#include <deque>

namespace orvo::emu {

// Reads by position: the query must select ORVO_FILE_COLUMNS in its own order. InsertFileRow binds
// the same fields in the same order but counts from 1, so a new column has to be added in all
// three places.
FileRow ReadFileRow(const Query& q) {
  FileRow f;
  f.file_id = q.Text(0);
  f.drive_id = q.Text(1);
  f.parent_file_id = q.Text(2);
  f.name = q.Text(3);
  f.type = q.Text(4);
  f.status = q.Text(5);
  f.upload_id = q.Text(6);
  f.size = q.Int(7);
  f.content_type = q.Text(8);
  f.file_extension = q.Text(9);
  f.category = q.Text(10);
  f.content_hash = q.Text(11);
  f.description = q.Text(12);
  f.starred = q.Int(13) != 0;
  f.hidden = q.Int(14) != 0;
  f.labels = q.Text(15);
  f.meta = q.Text(16);
  f.user_meta = q.Text(17);
  f.encrypt_mode = q.Text(18);
  f.created_at = q.Int(19);
  f.updated_at = q.Int(20);
  return f;
}

// The record's JSON text, written directly (a listing writes thousands): keys in
// byte order, as the JSON library would order and write them.
void AppendFileText(std::string& out, const App& app, const FileRow& f) {
  // A folder may have the status "available" too, but has no content hash, hence the test of both.
  bool file = f.type == "file", available = file && f.status == "available";
  // The first key is preceded by '{' and later ones by ','. No check for an empty object is
  // needed, as `created_at` and others are always written.
  char sep = '{';
  // The key goes out unescaped, so pass only plain literals; values go through AppendJsonString.
  auto key = [&](const char* k) {
    out += sep;
    sep = ',';
    out += '"';
    out += k;
    out += "\":";
  };
  auto text = [&](const char* k, std::string_view v) {
    key(k);
    AppendJsonString(out, v);
  };
  auto flag = [&](const char* k, bool v) {
    key(k);
    out += v ? "true" : "false";
  };
  // A new field belongs at its sorted place, not at the end; a key that is a prefix of another
  // comes first, as `content_hash` before `content_hash_name`.
  if (file) text("category", f.category);
  if (available) text("content_hash", f.content_hash), text("content_hash_name", "sha1");
  if (file) text("content_type", f.content_type);
  text("created_at", Rfc3339Ms(f.created_at));
  if (!f.description.empty()) text("description", f.description);
  text("domain_id", app.opt.domain_id);
  text("drive_id", f.drive_id);
  text("encrypt_mode", f.encrypt_mode.empty() ? "none" : f.encrypt_mode);
  if (file) text("file_extension", f.file_extension);
  text("file_id", f.file_id);
  flag("hidden", f.hidden);
  // Goes out raw, not as a quoted string: text that is not valid JSON would spoil the whole record
  // and make FileJson throw.
  if (!f.labels.empty()) key("labels"), out += f.labels;  // stored as the library wrote it
  if (!f.meta.empty()) text("meta", f.meta);
  text("name", f.name);
  text("parent_file_id", f.parent_file_id);
  key("size");
  out += std::to_string(f.size);
  flag("starred", f.starred);
  text("status", f.status);
  text("type", f.type);
  text("updated_at", Rfc3339Ms(f.updated_at));
  if (file && f.status == "uploading") text("upload_id", f.upload_id);
  if (!f.user_meta.empty()) text("user_meta", f.user_meta);
  out += '}';
}

// Parses the written text back, so the fields and their conditions are defined once, in
// AppendFileText. Costs a full parse per record.
json FileJson(const App& app, const FileRow& f) {
  std::string text;
  AppendFileText(text, app, f);
  return json::parse(text);
}

void InsertFileRow(App& app, const FileRow& f) {
  Query q(app.db, "INSERT INTO files(" ORVO_FILE_COLUMNS
                  ") VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, "
                  "?19, ?20, ?21)");
  // Optional text is stored as NULL when empty; the columns bound without it keep an empty string
  // as it is.
  auto opt = [](const std::string& s) -> SqlValue { return s.empty() ? SqlValue(nullptr) : SqlValue(s); };
  q.Bind(1, f.file_id).Bind(2, f.drive_id).Bind(3, f.parent_file_id).Bind(4, f.name).Bind(5, f.type);
  q.Bind(6, f.status).Bind(7, opt(f.upload_id)).Bind(8, f.size).Bind(9, opt(f.content_type));
  q.Bind(10, opt(f.file_extension)).Bind(11, opt(f.category)).Bind(12, opt(f.content_hash));
  q.Bind(13, opt(f.description)).Bind(14, f.starred).Bind(15, f.hidden).Bind(16, opt(f.labels));
  q.Bind(17, opt(f.meta)).Bind(18, opt(f.user_meta)).Bind(19, opt(f.encrypt_mode)).Bind(20, f.created_at);
  q.Bind(21, f.updated_at).Run();
}

// The drive is part of the match, so an id that exists in another drive counts as not found.
// Reading the row after the check relies on FailNotFound not returning.
FileRow LoadFile(App& app, const std::string& drive_id, const std::string& file_id) {
  Query q(app.db, "SELECT " ORVO_FILE_COLUMNS " FROM files WHERE drive_id = ?1 AND file_id = ?2");
  q.Bind(1, drive_id).Bind(2, file_id);
  if (!q.Next()) FailNotFound("File", file_id);
  return ReadFileRow(q);
}

// "root" passes without a query, so this does not prove that the drive exists. `field` only names
// the request field in the message.
void RequireFolder(App& app, const std::string& drive_id, const std::string& folder_id, const char* field) {
  if (folder_id == "root") return;
  Query q(app.db, "SELECT type FROM files WHERE drive_id = ?1 AND file_id = ?2");
  q.Bind(1, drive_id).Bind(2, folder_id);
  if (!q.Next()) FailNotFound("File", folder_id);
  if (q.Text(0) != "folder") Fail(404, "NotFound.ParentFileId", std::string(field) + " " + folder_id + " is not a folder.");
}

// Counts folders and unfinished uploads as well, since neither type nor status is tested.
// `except_id` lets a file being renamed or moved not collide with itself.
bool NameTaken(App& app, const std::string& drive_id, const std::string& parent, const std::string& name,
               const std::string& except_id) {
  Query q(app.db,
          "SELECT 1 FROM files WHERE drive_id = ?1 AND parent_file_id = ?2 AND name = ?3 AND file_id != ?4 LIMIT 1");
  q.Bind(1, drive_id).Bind(2, parent).Bind(3, name).Bind(4, except_id);
  return q.Next();
}

std::string FreeName(App& app, const std::string& drive_id, const std::string& parent, const std::string& name) {
  if (!NameTaken(app, drive_id, parent, name)) return name;
  // The number goes before the last dot: "a.txt" gives "a(1).txt" and "a.tar.gz" gives
  // "a.tar(1).gz". A leading dot starts no extension, so ".profile" gives ".profile(1)".
  auto dot = name.rfind('.');
  std::string stem = (dot == std::string::npos || dot == 0) ? name : name.substr(0, dot);
  std::string ext = (dot == std::string::npos || dot == 0) ? "" : name.substr(dot);
  // Takes the lowest free number, so gaps are filled again. One query per try, and the name found
  // is not reserved.
  for (int i = 1;; ++i) {
    std::string candidate = stem + "(" + std::to_string(i) + ")" + ext;
    if (!NameTaken(app, drive_id, parent, candidate)) return candidate;
  }
}

std::string NewFileId() { return RandomHex(20); }

// "Photo.JPG" gives "jpg"; folders, ".profile" and "name." give an empty extension.
std::string ExtensionOf(const std::string& name, const std::string& type) {
  if (type != "file") return "";
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return "";
  return LowerCase(name.substr(dot + 1));
}

// Matches exactly, so `ext` must be in lower case without its dot, as ExtensionOf returns it.
std::string CategoryOf(const std::string& ext) {
  static const std::vector<std::pair<const char*, std::vector<std::string>>> kinds = {
      {"image", {"jpg", "jpeg", "png", "gif", "bmp", "webp", "heic", "tif", "tiff", "svg"}},
      {"video", {"mp4", "mkv", "avi", "mov", "wmv", "flv", "webm", "m4v"}},
      {"audio", {"mp3", "wav", "flac", "aac", "ogg", "m4a", "wma"}},
      {"doc", {"txt", "md", "pdf", "doc", "docx", "xls", "xlsx", "ppt", "pptx", "csv", "json", "xml", "html"}},
      {"zip", {"zip", "rar", "7z", "tar", "gz", "bz2", "xz"}},
      {"app", {"apk", "exe", "msi", "dmg", "deb", "rpm"}}};
  for (const auto& [cat, exts] : kinds)
    if (std::find(exts.begin(), exts.end(), ext) != exts.end()) return cat;
  return "others";
}

// Knows fewer extensions than CategoryOf: "mkv" is in the category video but gets the general
// binary type.
std::string ContentTypeOf(const std::string& ext) {
  static const std::map<std::string, std::string> types = {
      {"txt", "text/plain"},       {"md", "text/markdown"},   {"html", "text/html"},
      {"json", "application/json"}, {"pdf", "application/pdf"}, {"png", "image/png"},
      {"jpg", "image/jpeg"},       {"jpeg", "image/jpeg"},    {"gif", "image/gif"},
      {"mp4", "video/mp4"},        {"mp3", "audio/mpeg"},     {"zip", "application/zip"}};
  auto it = types.find(ext);
  return it == types.end() ? "application/octet-stream" : it->second;
}

// Walks breadth first with a queue, so the root comes first and each folder precedes its contents.
// It ends only if no folder lies below itself, which whoever moves folders must ensure.
std::vector<FileRow> Subtree(App& app, const FileRow& root) {
  std::vector<FileRow> out{root};
  std::deque<std::string> folders;
  if (root.type == "folder") folders.push_back(root.file_id);
  while (!folders.empty()) {
    std::string id = folders.front();
    folders.pop_front();
    std::vector<FileRow> kids;
    {
      Query q(app.db, "SELECT " ORVO_FILE_COLUMNS
                      " FROM files WHERE drive_id = ?1 AND parent_file_id = ?2 ORDER BY name, file_id");
      q.Bind(1, root.drive_id).Bind(2, id);
      while (q.Next()) kids.push_back(ReadFileRow(q));
    }
    for (auto& k : kids) {
      // The id is copied before the row is moved into `out`; the other order would read a
      // moved-from string.
      if (k.type == "folder") folders.push_back(k.file_id);
      out.push_back(std::move(k));
    }
  }
  return out;
}

// The sum stops at 0: 100 used with a delta of -150 leaves 0. The id must be a decimal number, or
// stoll throws; an unknown drive changes nothing.
void AddUsedSize(App& app, const std::string& drive_id, int64_t delta) {
  if (delta == 0) return;
  Query q(app.db, "UPDATE drives SET used_size = MAX(0, used_size + ?2) WHERE drive_id = ?1");
  q.Bind(1, std::stoll(drive_id)).Bind(2, delta).Run();
}

void RequireRoom(App& app, const std::string& drive_id, int64_t more) {
  if (more <= 0) return;
  Query q(app.db, "SELECT total_size, used_size FROM drives WHERE drive_id = ?1");
  q.Bind(1, std::stoll(drive_id));
  if (!q.Next()) FailNotFound("Drive", drive_id);
  int64_t total = q.Int(0), used = q.Int(1);
  // A negative total means no limit. With 100 in total and 70 used, 30 more fit (70 > 70 is false)
  // and 31 do not (70 > 69). Subtracting avoids the overflow that `used + more` could have.
  if (total >= 0 && (more > total || used > total - more)) {
    Fail(400, "QuotaExhausted.Drive",
         "The drive " + drive_id + " has no room for " + std::to_string(more) + " more bytes: " + std::to_string(used) +
             " of its " + std::to_string(total) + " bytes are used.");
  }
}

// Returns the segment blobs and appends those of upload parts to `part_blobs`, which may not be
// null if a file has an upload id. The content files stay until the caller removes them, which
// must wait for the commit: after a rollback the records still need them.
std::vector<std::string> DeleteSubtree(App& app, const FileRow& root, std::vector<std::string>* part_blobs) {
  std::vector<std::string> blobs;
  int64_t freed = 0;
  for (const auto& f : Subtree(app, root)) {
    // Only finished files give space back; an upload in progress is left out of the sum.
    if (f.type == "file" && f.status == "available") freed += f.size;
    {
      // The names are collected before the rows holding them are deleted; afterwards nothing would
      // lead to the content.
      Query s(app.db, "SELECT blob FROM segments WHERE file_id = ?1");
      s.Bind(1, f.file_id);
      while (s.Next()) blobs.push_back(s.Text(0));
    }
    Query ds(app.db, "DELETE FROM segments WHERE file_id = ?1");
    ds.Bind(1, f.file_id).Run();
    if (!f.upload_id.empty()) {
      app.hashes.Forget(f.upload_id);
      {
        Query p(app.db, "SELECT blob FROM parts WHERE upload_id = ?1");
        p.Bind(1, f.upload_id);
        while (p.Next()) part_blobs->push_back(p.Text(0));
      }
      Query dp(app.db, "DELETE FROM parts WHERE upload_id = ?1");
      dp.Bind(1, f.upload_id).Run();
    }
    Query df(app.db, "DELETE FROM files WHERE file_id = ?1");
    df.Bind(1, f.file_id).Run();
  }
  AddUsedSize(app, root.drive_id, -freed);
  return blobs;
}

}  // namespace orvo::emu
