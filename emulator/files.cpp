// File and folder records: create, get, list, search and update.
#include <algorithm>
#include <map>
#include <tuple>

#include "records.h"
#include "storage.h"

namespace orvo::emu {

// Both limits are inclusive: CreateFile refuses only a declared size above this one, and
// ReadPartList only a part above kMaxPartSize.
static constexpr int64_t kMaxFileSize = 53687091200;
static constexpr int64_t kMaxPartSize = 5368709120;

// Reads the "part_info_list" of a request into (part number, part size) pairs;
// an absent or empty list gives one part.
std::vector<std::pair<int64_t, int64_t>> ReadPartList(const App& app, const json& body) {
  // Order and repeated part numbers are kept as sent.
  std::vector<std::pair<int64_t, int64_t>> parts;
  auto it = body.find("part_info_list");
  if (it != body.end() && !it->is_null()) {
    if (!it->is_array()) FailParam("part_info_list", "It must be a list.");
    if (it->size() > 10000) FailParam("part_info_list", "It holds more than 10000 parts.");
    for (const auto& p : *it) {
      // Null items are skipped, so a list of nulls ends up like an empty one and gets the single
      // default part.
      if (p.is_null()) continue;
      if (!p.is_object()) FailParam("part_info_list", "Its items must be objects.");
      auto number = OptInt(p, "part_number");
      if (!number) Fail(400, "InvalidParameterMissing", "The input parameter part_number is missing.");
      if (*number < 1 || *number > 10000) {
        Fail(400, "InvalidParameterOutOfRange", "The input parameter part_number is out of range 1 to 10000.");
      }
      int64_t size = OptInt(p, "part_size").value_or(0);
      if (size < 0 || size > kMaxPartSize) {
        Fail(400, "InvalidParameterOutOfRange", "The input parameter part_size is out of range.");
      }
      // A part_size that is absent or 0 means the configured one: [{"part_number":2}] gives the
      // pair (2, app.opt.part_size).
      parts.emplace_back(*number, size == 0 ? app.opt.part_size : size);
    }
  }
  if (parts.empty()) parts.emplace_back(1, app.opt.part_size);
  return parts;
}

json PartLinks(const App& app, const std::string& file_id, const std::string& upload_id,
               const std::vector<std::pair<int64_t, int64_t>>& parts) {
  // Worked out once, so that all links of one answer carry the same expiry.
  int64_t expires = NowSec() + app.opt.link_ttl;
  json list = json::array();
  for (const auto& [number, size] : parts) {
    list.push_back({{"part_number", number},
                    {"part_size", size},
                    {"upload_url", MakeUploadUrl(app, file_id, upload_id, number, size, expires)}});
  }
  return list;
}

// No value means that the request is silent about labels, which UpdateFile takes as keep. An empty
// list gives the text [] and overwrites. The JSON text is also the form stored in the row.
static std::optional<std::string> OptLabels(const json& body) {
  auto it = body.find("labels");
  if (it == body.end() || it->is_null()) return std::nullopt;
  if (!it->is_array()) FailParam("labels", "It must be a list of texts.");
  for (const auto& l : *it)
    if (!l.is_string()) FailParam("labels", "It must be a list of texts.");
  return it->dump();
}

// Checks the body before taking the lock, so a malformed request never reaches the database. A
// folder is available at once, while a file is stored as uploading and answered with an upload id
// and one link per part.
static Reply CreateFile(Call& c) {
  std::string drive_id = ReqStr(c.body, "drive_id");
  std::string parent = ReqStr(c.body, "parent_file_id");
  std::string name = ReqStr(c.body, "name");
  std::string type = ReqStr(c.body, "type");
  CheckName(name, "name");
  if (type != "file" && type != "folder") FailParam("type", "It must be file or folder.");
  std::string mode = OptStr(c.body, "check_name_mode").value_or("ignore");
  // A true auto_rename wins over whatever check_name_mode says, even a value that would be refused
  // below.
  if (OptBool(c.body, "auto_rename").value_or(false)) mode = "auto_rename";
  if (mode.empty()) mode = "ignore";
  if (mode != "ignore" && mode != "auto_rename" && mode != "refuse") {
    FailParam("check_name_mode", "It must be ignore, auto_rename or refuse.");
  }
  auto size = OptInt(c.body, "size");
  if (size && (*size < 0 || *size > kMaxFileSize)) {
    Fail(400, "InvalidParameterOutOfRange", "The input parameter size is out of range.");
  }
  auto description = OptStr(c.body, "description").value_or("");
  if (description.size() > 1024) FailParam("description", "It is longer than 1024.");
  auto labels = OptLabels(c.body);
  // Folders have no parts, so a part_info_list sent for one is not even checked.
  auto parts = type == "file" ? ReadPartList(c.app, c.body) : std::vector<std::pair<int64_t, int64_t>>{};
  auto content_type = OptStr(c.body, "content_type");
  auto meta = OptStr(c.body, "meta"), user_meta = OptStr(c.body, "user_meta");
  auto hidden = OptBool(c.body, "hidden");
  auto encrypt = OptStr(c.body, "encrypt_mode");

  // lk lives until the return, so the name test and the insert fall under one lock.
  auto lk = c.app.db.Lock();
  RequireDriveAccess(c, drive_id);
  RequireFolder(c.app, drive_id, parent, "parent_file_id");
  // A taken name is answered with the record that has it, not with an error, and nothing is
  // created. Mode ignore lets several records share a name, so the lowest file_id is picked to
  // keep the answer the same each time.
  if (mode == "refuse") {
    Query q(c.app.db, "SELECT " ORVO_FILE_COLUMNS
                      " FROM files WHERE drive_id = ?1 AND parent_file_id = ?2 AND name = ?3 ORDER BY file_id LIMIT 1");
    q.Bind(1, drive_id).Bind(2, parent).Bind(3, name);
    if (q.Next()) {
      FileRow f = ReadFileRow(q);
      json out = {{"domain_id", c.app.opt.domain_id}, {"drive_id", f.drive_id}, {"file_id", f.file_id},
                  {"file_name", f.name}, {"parent_file_id", f.parent_file_id}, {"type", f.type},
                  {"status", f.status}, {"exist", true}, {"rapid_upload", false},
                  {"encrypt_mode", f.encrypt_mode.empty() ? "none" : f.encrypt_mode}};
      // An unfinished upload also gets its upload_id back, but no part links are made on this
      // path.
      if (f.status == "uploading") out["upload_id"] = f.upload_id;
      return {201, out};
    }
  } else if (mode == "auto_rename") {
    name = FreeName(c.app, drive_id, parent, name);
  }
  if (type == "file") RequireRoom(c.app, drive_id, size.value_or(0));  // the declared size must fit
  FileRow f;
  f.file_id = NewFileId();
  f.drive_id = drive_id;
  f.parent_file_id = parent;
  f.name = name;
  f.type = type;
  f.created_at = f.updated_at = NowMs();
  f.description = description;
  f.labels = labels.value_or("");
  f.meta = meta.value_or("");
  f.user_meta = user_meta.value_or("");
  f.hidden = hidden.value_or(false);
  f.encrypt_mode = encrypt.value_or("none");
  if (type == "file") {
    f.status = "uploading";
    f.size = size.value_or(0);  // the declared size, so a client can match an open upload to a local file
    f.upload_id = RandomHex(16);
    // Comes first, because the category and the fallback content type are both derived from the
    // extension.
    f.file_extension = ExtensionOf(name, type);
    f.category = CategoryOf(f.file_extension);
    // An empty content_type counts as absent.
    f.content_type = content_type && !content_type->empty() ? *content_type : ContentTypeOf(f.file_extension);
  } else {
    f.status = "available";
  }
  InsertFileRow(c.app, f);
  json out = {{"domain_id", c.app.opt.domain_id}, {"drive_id", f.drive_id}, {"file_id", f.file_id},
              {"file_name", f.name}, {"parent_file_id", f.parent_file_id}, {"type", f.type},
              {"status", f.status}, {"rapid_upload", false}, {"encrypt_mode", f.encrypt_mode}};
  if (type == "file") {
    out["upload_id"] = f.upload_id;
    out["part_info_list"] = PartLinks(c.app, f.file_id, f.upload_id, parts);
  }
  return {201, out};
}

static Reply GetFile(Call& c) {
  std::string drive_id = ReqStr(c.body, "drive_id");
  std::string file_id = ReqStr(c.body, "file_id");
  auto lk = c.app.db.Lock();
  // Access is tested before the lookup, so a caller without it gets the same answer whether or not
  // the file exists.
  RequireDriveAccess(c, drive_id);
  return {200, FileJson(c.app, LoadFile(c.app, drive_id, file_id))};
}

// Orders and pages a set of records: the marker holds the sort key and id of the
// last record of the previous page.
struct Order {
  std::string by = "name";
  bool desc = false;
};

static Order ReadOrder(const json& body) {
  Order o;
  auto by = OptStr(body, "order_by").value_or("");
  auto dir = LowerCase(OptStr(body, "order_direction").value_or(""));
  // Also accept the "field DESC" form in order_by.
  auto sp = by.find(' ');
  // "size DESC" splits into by "size" and dir "desc". A separate order_direction wins, and the
  // word after the space is then dropped.
  if (sp != std::string::npos) {
    if (dir.empty()) dir = LowerCase(by.substr(sp + 1));
    by = by.substr(0, sp);
  }
  if (!by.empty()) o.by = by;
  // This list, the branches of SortKey and the keys in ListSql must agree: a key missing from
  // ListSql would make texts.at throw.
  static const std::vector<std::string> keys = {"name", "created_at", "updated_at", "size", "file_id"};
  if (std::find(keys.begin(), keys.end(), o.by) == keys.end()) {
    FailParam("order_by", "It must be name, created_at, updated_at, size or file_id.");
  }
  if (!dir.empty() && dir != "asc" && dir != "desc") FailParam("order_direction", "It must be ASC or DESC.");
  o.desc = dir == "desc";
  return o;
}

// The JSON type of the result matters too: Page and ListFiles take it from an empty row to check
// that a marker fits the order. A key not named here falls through to file_id.
static json SortKey(const FileRow& f, const std::string& by) {
  if (by == "name") return f.name;
  if (by == "created_at") return f.created_at;
  if (by == "updated_at") return f.updated_at;
  if (by == "size") return f.size;
  return f.file_id;
}

// The marker is the hex form of a small JSON object: key 5 and id "a" give {"i":"a","k":5} before
// the hex step. It holds values, not a position, so paging goes on even if that record is gone.
static std::string EncodeMarker(const json& key, const std::string& id) {
  std::string s = json{{"k", key}, {"i", id}}.dump();
  return Hex(reinterpret_cast<const unsigned char*>(s.data()), s.size());
}

// Undoes EncodeMarker on text sent by a client, so odd length, a non-hex character, broken JSON
// and a missing member all end in the same parameter error. The type of k is left to the callers,
// who know the order.
static std::pair<json, std::string> DecodeMarker(const std::string& m) {
  std::string raw;
  bool ok = m.size() % 2 == 0;
  for (size_t i = 0; ok && i < m.size(); i += 2) {
    // stoi throws on some bad pairs and reads others, such as 4g, in part, so both characters are
    // tested first.
    if (!isxdigit(static_cast<unsigned char>(m[i])) || !isxdigit(static_cast<unsigned char>(m[i + 1]))) {
      ok = false;
      break;
    }
    raw.push_back(static_cast<char>(std::stoi(m.substr(i, 2), nullptr, 16)));
  }
  // With exceptions off, parse returns a discarded value for broken text, which the is_object test
  // below turns away.
  json j = ok ? json::parse(raw, nullptr, false) : json();
  if (!j.is_object() || !j.contains("k") || !j.contains("i") || !j["i"].is_string()) {
    FailParam("marker", "It is not a marker of this listing.");
  }
  return {j["k"], j["i"].get<std::string>()};
}

// Sorts, skips past the marker and cuts one page; sets next_marker.
static json Page(const App& app, std::vector<FileRow> rows, const Order& o, const std::string& marker,
                 int64_t limit) {
  // The id breaks ties, so a marker names exactly one place in the order. Ties go by rising
  // file_id in both directions here, while ListSql turns the id round together with the key.
  auto less = [&](const FileRow& a, const FileRow& b) {
    json ka = SortKey(a, o.by), kb = SortKey(b, o.by);
    if (ka != kb) return o.desc ? kb < ka : ka < kb;
    return a.file_id < b.file_id;
  };
  std::sort(rows.begin(), rows.end(), less);
  size_t start = 0;
  if (!marker.empty()) {
    auto [key, id] = DecodeMarker(marker);
    // A parsed 5 is an unsigned number and the key of an empty row a signed one, so comparing
    // types alone would refuse good markers; numbers therefore count as one group.
    if (key.type() != SortKey(FileRow{}, o.by).type() && !(key.is_number() && SortKey(FileRow{}, o.by).is_number())) {
      FailParam("marker", "It is not a marker of this listing.");
    }
    // Must agree with less. Descending by size with marker (5, "b"), records (5, "c") and (4, "a")
    // come after it, (5, "a") and (6, "z") do not. The aliases are there because C++17 lambdas
    // cannot capture structured bindings directly.
    auto after = [&, &key = key, &id = id](const FileRow& r) {
      json k = SortKey(r, o.by);
      if (k != key) return o.desc ? k < key : key < k;
      return r.file_id > id;
    };
    while (start < rows.size() && !after(rows[start])) ++start;
  }
  json items = json::array();
  size_t end = std::min(rows.size(), start + static_cast<size_t>(limit));
  for (size_t i = start; i < end; ++i) items.push_back(FileJson(app, rows[i]));
  std::string next;
  // Stays empty when no records remain. The second test also keeps end - 1 from running below 0 on
  // an empty page.
  if (end < rows.size() && end > start) next = EncodeMarker(SortKey(rows[end - 1], o.by), rows[end - 1].file_id);
  return {{"items", items}, {"next_marker", next}};
}

// The listing query of one order: keyset paging on (key, file_id), so a page costs
// the same wherever it lies in the folder. One text per order key and direction, made
// once; only the whitelisted key names of ReadOrder ever reach the SQL text.
static const char* ListSql(const Order& o, bool after_marker) {
  // The lambda runs on the first call and makes 5 keys x 2 directions x 2 marker states = 20
  // texts. The map never changes afterwards, so the pointers from c_str stay valid.
  static const std::map<std::tuple<std::string, bool, bool>, std::string> texts = [] {
    std::map<std::tuple<std::string, bool, bool>, std::string> m;
    for (const char* key : {"name", "created_at", "updated_at", "size", "file_id"}) {
      for (bool desc : {false, true}) {
        for (bool after : {false, true}) {
          std::string k = key, dir = desc ? " DESC" : " ASC";
          // A row-value comparison lets the (parent, name, id) index seek to the page.
          std::string keyset = after ? std::string(" AND (") + k + ", file_id) " + (desc ? "<" : ">") + " (?7, ?8)" : "";
          // The id sorts in the direction of the key, because one row-value comparison covers a
          // single direction. Descending by size after a marker this reads (size, file_id) < (?7,
          // ?8) with both columns DESC. A null in ?3 to ?6 switches that filter off.
          m[{k, desc, after}] = "SELECT " ORVO_FILE_COLUMNS
                                " FROM files WHERE drive_id = ?1 AND parent_file_id = ?2 AND (?3 IS NULL OR type = ?3) "
                                "AND (?4 IS NULL OR status = ?4) AND (?5 IS NULL OR category = ?5) AND "
                                "(?6 IS NULL OR starred = ?6)" +
                                keyset + " ORDER BY " + k + dir + ", file_id" + dir + " LIMIT ?9";
        }
      }
    }
    return m;
  }();
  return texts.at({o.by, o.desc, after_marker}).c_str();
}

static Reply ListFiles(Call& c) {
  std::string drive_id = ReqStr(c.body, "drive_id");
  std::string parent = ReqStr(c.body, "parent_file_id");
  int64_t limit = PageLimit(c.body, c.app.opt.page_size);
  std::string marker = OptStr(c.body, "marker").value_or("");
  Order order = ReadOrder(c.body);
  auto type = OptStr(c.body, "type"), status = OptStr(c.body, "status"), category = OptStr(c.body, "category");
  auto starred = OptBool(c.body, "Starred");
  // The capitalised key is read first, the lower-case one only if that is absent.
  if (!starred) starred = OptBool(c.body, "starred");
  SqlValue after_key = nullptr, after_id = nullptr;
  if (!marker.empty()) {
    auto [key, id] = DecodeMarker(marker);
    // The marker's key must have the type of the chosen order, since it is compared with that
    // column. A marker made under name thus fails under size.
    bool numeric = SortKey(FileRow{}, order.by).is_number();
    if (numeric && key.is_number_integer()) {
      after_key = key.get<int64_t>();
    } else if (!numeric && key.is_string()) {
      after_key = key.get<std::string>();
    } else {
      FailParam("marker", "It is not a marker of this listing.");
    }
    after_id = id;
  }
  auto lk = c.app.db.Lock();
  RequireDriveAccess(c, drive_id);
  RequireFolder(c.app, drive_id, parent, "parent_file_id");
  Query q(c.app.db, ListSql(order, !marker.empty()));
  // An empty filter text counts as no filter.
  auto opt = [](const std::optional<std::string>& s) -> SqlValue {
    return s && !s->empty() ? SqlValue(*s) : SqlValue(nullptr);
  };
  q.Bind(1, drive_id).Bind(2, parent).Bind(3, opt(type)).Bind(4, opt(status)).Bind(5, opt(category));
  q.Bind(6, starred ? SqlValue(static_cast<int64_t>(*starred)) : SqlValue(nullptr));
  // ListSql puts ?7 and ?8 in its text only when told of a marker, so this test must match the one
  // passed to it.
  if (!marker.empty()) q.Bind(7, after_key).Bind(8, after_id);
  // One record more than asked for shows whether another page follows, without a count query. With
  // limit 2 and 3 records back, the third is dropped and the marker is made from the second, so
  // the third opens the next page.
  q.Bind(9, limit + 1);
  std::vector<FileRow> rows;
  while (q.Next()) rows.push_back(ReadFileRow(q));
  std::string next;
  if (static_cast<int64_t>(rows.size()) > limit) {
    rows.pop_back();
    next = EncodeMarker(SortKey(rows.back(), order.by), rows.back().file_id);
  }
  // Written as text: building a JSON value per record cost most of a page.
  Reply page;
  // An estimate that spares regrowth; longer records simply make the string grow.
  page.text.reserve(rows.size() * 700 + 64);
  page.text = "{\"items\":[";
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i) page.text += ',';
    AppendFileText(page.text, c.app, rows[i]);
  }
  page.text += "],\"next_marker\":";
  // Written even when empty, so the last page has the field too, as in Page.
  AppendJsonString(page.text, next);
  page.text += '}';
  return page;
}

// The search language: clauses joined by "and"; a clause is a field, "=" or "match",
// and a double-quoted text. Fields: name, type, status, category, file_extension,
// parent_file_id. "match" on a name is a case-insensitive substring test.
struct Clause {
  std::string field, op, value;
};

// One pass over the shared index i, which skip and word move forward. The query name match "a\"b"
// and type = "file" gives {name, match, a"b} and {type, =, file}. A blank query gives no clauses,
// and Matches then accepts each record.
static std::vector<Clause> ParseQuery(const std::string& q) {
  std::vector<Clause> out;
  size_t i = 0;
  auto skip = [&] {
    while (i < q.size() && isspace(static_cast<unsigned char>(q[i]))) ++i;
  };
  // Counted on not to return: the code after each check reads on as if the check had held.
  auto bad = [&](const std::string& why) { FailParam("query", why); };
  // Gives an empty text without moving when no letter, digit or underscore follows, and the
  // caller's check then refuses it.
  auto word = [&] {
    size_t s = i;
    while (i < q.size() && (isalnum(static_cast<unsigned char>(q[i])) || q[i] == '_')) ++i;
    return q.substr(s, i - s);
  };
  static const std::vector<std::string> fields = {"name", "type", "status", "category", "file_extension",
                                                  "parent_file_id"};
  skip();
  while (i < q.size()) {
    std::string field = word();
    if (std::find(fields.begin(), fields.end(), field) == fields.end()) bad("Unknown field \"" + field + "\".");
    skip();
    std::string op = "=";
    if (i < q.size() && q[i] == '=') {
      ++i;
    } else {
      // The operator and the joining "and" may have any letter case; field names must be lower
      // case.
      op = LowerCase(word());
      if (op != "match") bad("Expected = or match after " + field + ".");
    }
    skip();
    if (i >= q.size() || q[i] != '"') bad("Expected a double-quoted text.");
    ++i;
    std::string value;
    while (i < q.size() && q[i] != '"') {
      if (q[i] == '\\' && i + 1 < q.size()) ++i;
      value.push_back(q[i++]);
    }
    if (i >= q.size()) bad("Unterminated text.");
    ++i;
    Clause c{std::move(field), std::move(op), std::move(value)};
    out.push_back(c);
    skip();
    if (i < q.size()) {
      if (LowerCase(word()) != "and") bad("Expected and between clauses.");
      skip();
      // Without this test the loop would simply end and accept a trailing "and".
      if (i >= q.size()) bad("Nothing after and.");
    }
  }
  return out;
}

static bool Matches(const FileRow& f, const std::vector<Clause>& clauses) {
  for (const auto& c : clauses) {
    // The last branch takes parent_file_id untested, relying on the field list of ParseQuery; a
    // field added there needs a branch here.
    const std::string& v = c.field == "name"             ? f.name
                           : c.field == "type"           ? f.type
                           : c.field == "status"         ? f.status
                           : c.field == "category"       ? f.category
                           : c.field == "file_extension" ? f.file_extension
                                                         : f.parent_file_id;
    // "=" compares the whole text, letter case included. "match" works on each field, not on name
    // alone, and an empty value is found in every text.
    if (c.op == "=") {
      if (v != c.value) return false;
    } else if (LowerCase(v).find(LowerCase(c.value)) == std::string::npos) {
      return false;
    }
  }
  return true;
}

// Reads every record of the drive, across all folders, and has Page sort the hits in memory, so
// the cost grows with the drive and not with the page.
static Reply SearchFiles(Call& c) {
  std::string drive_id = ReqStr(c.body, "drive_id");
  std::string query = OptStr(c.body, "query").value_or("");
  if (query.size() > 4096) FailParam("query", "It is longer than 4096.");
  // A bad query is refused before the lock; a bad marker only later, in Page.
  auto clauses = ParseQuery(query);
  int64_t limit = PageLimit(c.body, c.app.opt.page_size);
  std::string marker = OptStr(c.body, "marker").value_or("");
  Order order = ReadOrder(c.body);
  auto lk = c.app.db.Lock();
  RequireDriveAccess(c, drive_id);
  std::vector<FileRow> rows;
  Query q(c.app.db, "SELECT " ORVO_FILE_COLUMNS " FROM files WHERE drive_id = ?1");
  q.Bind(1, drive_id);
  while (q.Next()) {
    FileRow f = ReadFileRow(q);
    if (Matches(f, clauses)) rows.push_back(std::move(f));
  }
  return {200, Page(c.app, std::move(rows), order, marker, limit)};
}

// Changes just the fields that the body names; the others are written back as loaded.
static Reply UpdateFile(Call& c) {
  std::string drive_id = ReqStr(c.body, "drive_id");
  std::string file_id = ReqStr(c.body, "file_id");
  auto name = OptStr(c.body, "name");
  if (name) CheckName(*name, "name");
  auto description = OptStr(c.body, "description");
  if (description && description->size() > 1024) FailParam("description", "It is longer than 1024.");
  auto starred = OptBool(c.body, "starred"), hidden = OptBool(c.body, "hidden");
  auto labels = OptLabels(c.body);
  auto meta = OptStr(c.body, "meta"), user_meta = OptStr(c.body, "user_meta");
  auto encrypt = OptStr(c.body, "encrypt_mode");
  std::string mode = OptStr(c.body, "check_name_mode").value_or("ignore");
  // One lock spans load, name test and write: the UPDATE sets all its columns and would otherwise
  // put old values over a change made in between.
  auto lk = c.app.db.Lock();
  RequireDriveAccess(c, drive_id);
  FileRow f = LoadFile(c.app, drive_id, file_id);
  // Sending the present name again skips the collision test, so it is no error under refuse.
  if (name && *name != f.name) {
    if (mode == "refuse" && NameTaken(c.app, drive_id, f.parent_file_id, *name, f.file_id)) {
      Fail(409, "AlreadyExist.File", "The resource file already exists. " + *name);
    }
    if (mode == "auto_rename") *name = FreeName(c.app, drive_id, f.parent_file_id, *name);
    f.name = *name;
    // Derived from the final name, after a possible auto_rename. A folder keeps its category.
    f.file_extension = ExtensionOf(f.name, f.type);
    if (f.type == "file") f.category = CategoryOf(f.file_extension);
  }
  if (description) f.description = *description;
  if (starred) f.starred = *starred;
  if (hidden) f.hidden = *hidden;
  if (labels) f.labels = *labels;
  if (meta) f.meta = *meta;
  if (user_meta) f.user_meta = *user_meta;
  if (encrypt) f.encrypt_mode = *encrypt;
  // Moves on each successful call, even if the body names nothing to change.
  f.updated_at = NowMs();
  Query q(c.app.db,
          "UPDATE files SET name = ?2, file_extension = ?3, category = ?4, description = ?5, starred = ?6, "
          "hidden = ?7, labels = ?8, meta = ?9, user_meta = ?10, encrypt_mode = ?11, updated_at = ?12 "
          "WHERE file_id = ?1");
  // The numbers follow the SQL text, with ?1 as the id in WHERE, so a new column needs its place
  // in both.
  q.Bind(1, f.file_id).Bind(2, f.name).Bind(3, f.file_extension).Bind(4, f.category).Bind(5, f.description);
  q.Bind(6, f.starred).Bind(7, f.hidden).Bind(8, f.labels).Bind(9, f.meta).Bind(10, f.user_meta);
  q.Bind(11, f.encrypt_mode).Bind(12, f.updated_at).Run();
  // Answered from f, which holds the values just written, so the row is not read again.
  return {200, FileJson(c.app, f)};
}

// The entries carry only the function, so a new handler must call RequireDriveAccess itself, as
// these do.
void AddFileRoutes(RouteTable& t) {
  t["/v2/file/create"] = CreateFile;
  t["/v2/file/get"] = GetFile;
  t["/v2/file/list"] = ListFiles;
  t["/v2/file/search"] = SearchFiles;
  t["/v2/file/update"] = UpdateFile;
}

}  // namespace orvo::emu
