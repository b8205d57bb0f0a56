#include "store.h"

#include <stdexcept>

namespace orvo::emu {

// IF NOT EXISTS lets the script run at each open; a table already there is left as it is. No
// foreign keys are declared, so deleting a file's row leaves its segments rows behind unless the
// caller deletes them too.
static const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS meta (k TEXT PRIMARY KEY, v TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS users (
  user_id TEXT PRIMARY KEY, user_name TEXT, nick_name TEXT, email TEXT, phone TEXT,
  role TEXT, status TEXT, avatar TEXT, description TEXT, user_data TEXT,
  default_drive_id TEXT, created_at INTEGER, updated_at INTEGER);
CREATE TABLE IF NOT EXISTS drives (
  drive_id INTEGER PRIMARY KEY, drive_name TEXT, drive_type TEXT, owner TEXT, creator TEXT,
  description TEXT, status TEXT, store_id TEXT, total_size INTEGER, used_size INTEGER,
  relative_path TEXT, encrypt_mode TEXT, encrypt_data_access INTEGER, created_at INTEGER);
CREATE INDEX IF NOT EXISTS drives_owner ON drives(owner, drive_id);
CREATE TABLE IF NOT EXISTS files (
  file_id TEXT PRIMARY KEY, drive_id TEXT NOT NULL, parent_file_id TEXT NOT NULL,
  name TEXT NOT NULL, type TEXT NOT NULL, status TEXT NOT NULL, upload_id TEXT,
  size INTEGER NOT NULL DEFAULT 0, content_type TEXT, file_extension TEXT, category TEXT,
  content_hash TEXT, description TEXT, starred INTEGER NOT NULL DEFAULT 0,
  hidden INTEGER NOT NULL DEFAULT 0, labels TEXT, meta TEXT, user_meta TEXT,
  encrypt_mode TEXT, created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS files_parent ON files(drive_id, parent_file_id, name, file_id);
CREATE TABLE IF NOT EXISTS parts (
  upload_id TEXT NOT NULL, part_number INTEGER NOT NULL, size INTEGER NOT NULL,
  etag TEXT NOT NULL, blob TEXT NOT NULL, PRIMARY KEY (upload_id, part_number));
CREATE TABLE IF NOT EXISTS segments (
  file_id TEXT NOT NULL, idx INTEGER NOT NULL, blob TEXT NOT NULL, size INTEGER NOT NULL,
  PRIMARY KEY (file_id, idx));
CREATE TABLE IF NOT EXISTS tokens (
  token TEXT PRIMARY KEY, kind TEXT NOT NULL, user_id TEXT NOT NULL, role TEXT NOT NULL,
  expires_at INTEGER NOT NULL);
)sql";

Db::~Db() { Close(); }

void Db::Open(const std::string& path) {
  // NOMUTEX turns off SQLite's own locking of the connection, so threads depend on the caller
  // holding Lock().
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK) {
    Throw("open");
  }
  sqlite3_busy_timeout(db_, 5000);
  Exec("PRAGMA journal_mode=WAL");
  Exec("PRAGMA synchronous=NORMAL");
  Exec("PRAGMA foreign_keys=OFF");
  if (sqlite3_exec(db_, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK) Throw("schema");
}

void Db::Close() {
  // Statements are finalized first because sqlite3_close refuses a connection that still has some.
  // Emptying the cache and clearing the pointer makes a second call, such as the destructor's, do
  // nothing.
  for (auto& [k, st] : cache_) sqlite3_finalize(st);
  cache_.clear();
  if (db_) {
    sqlite3_close(db_);
    db_ = nullptr;
  }
}

void Db::Throw(const char* what) const {
  throw std::runtime_error(std::string("database ") + what + ": " + (db_ ? sqlite3_errmsg(db_) : "closed"));
}

sqlite3_stmt* Db::Prepare(const char* sql) {
  auto it = cache_.find(sql);
  if (it != cache_.end()) return it->second;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr) != SQLITE_OK) Throw("prepare");
  cache_[sql] = st;
  return st;
}

void Db::Exec(const char* sql) {
  if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) Throw(sql);
}

std::optional<std::string> Db::GetMeta(const std::string& key) {
  Query q(*this, "SELECT v FROM meta WHERE k = ?1");
  q.Bind(1, key);
  if (!q.Next()) return std::nullopt;
  return q.Text(0);
}

void Db::SetMeta(const std::string& key, const std::string& value) {
  Query q(*this, "INSERT INTO meta(k, v) VALUES(?1, ?2) ON CONFLICT(k) DO UPDATE SET v = excluded.v");
  q.Bind(1, key).Bind(2, value).Run();
}

Query::Query(Db& db, const char* sql) : db_(db), st_(db.Prepare(sql)) {}

Query::~Query() {
  // Reset ends the statement's run, and clearing the bindings makes a parameter left unbound next
  // time NULL instead of a leftover value.
  sqlite3_reset(st_);
  sqlite3_clear_bindings(st_);
}

Query& Query::Bind(int idx, const SqlValue& v) {
  int rc = SQLITE_OK;
  if (std::holds_alternative<std::nullptr_t>(v)) {
    rc = sqlite3_bind_null(st_, idx);
  } else if (auto* i = std::get_if<int64_t>(&v)) {
    rc = sqlite3_bind_int64(st_, idx, *i);
  } else {
    const auto& s = std::get<std::string>(v);
    // TRANSIENT makes SQLite copy the bytes, needed because the Bind overloads pass temporaries
    // that are gone before the statement is stepped.
    rc = sqlite3_bind_text(st_, idx, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
  }
  if (rc != SQLITE_OK) db_.Throw("bind");
  return *this;
}

bool Query::Next() {
  int rc = sqlite3_step(st_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  db_.Throw("step");
}

void Query::Run() {
  while (Next()) {
  }
}

int64_t Query::Int(int col) const { return sqlite3_column_int64(st_, col); }

std::string Query::Text(int col) const {
  const unsigned char* t = sqlite3_column_text(st_, col);
  if (!t) return {};
  // The length comes from sqlite3_column_bytes, asked after the text conversion, so embedded zero
  // bytes survive. A NULL column has already returned an empty string; IsNull tells the two apart.
  return std::string(reinterpret_cast<const char*>(t), static_cast<size_t>(sqlite3_column_bytes(st_, col)));
}

bool Query::IsNull(int col) const { return sqlite3_column_type(st_, col) == SQLITE_NULL; }

}  // namespace orvo::emu
