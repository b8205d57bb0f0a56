#include "drive/hash_cache.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <utility>
#include <vector>

#include "orvolog/log.h"
#include "tools/digest.h"
#include "tools/linux.h"

namespace orvo::drive {

// What stands in the way of using the file.
enum class HashCache::Trouble {
  kNone,
  kBusy,     // another connection holds a lock longer than busy_timeout
  kCorrupt,  // not a database, or a malformed one
  kNewer,    // a layout of a later version of the program
  kForeign,  // a database of something else
  kOther,    // anything else (permissions, a full disk, I/O errors)
};

namespace {

// Marks the database as this program's ("ORVO"), so that a file of anything
// else is never taken for an older layout and dropped.
constexpr int kApplicationId = 0x4f52564f;
// The layout below; a file with a smaller user_version is rebuilt.
constexpr int kLayout = 1;
// Lookups share one read transaction, up to this many or for this long: a
// transaction per lookup costs several system calls for its locks. Writes of
// other processes are seen when the next transaction starts.
constexpr uint32_t kReadLookups = 4096;
constexpr std::chrono::milliseconds kReadAge(250);
constexpr const char* kSchema =
    "CREATE TABLE hashes(dev INTEGER NOT NULL, ino INTEGER NOT NULL, size INTEGER NOT NULL,"
    " mtime_ns INTEGER NOT NULL, ctime_ns INTEGER NOT NULL, sha1 TEXT NOT NULL,"
    " PRIMARY KEY (dev, ino)) WITHOUT ROWID";

int64_t toNs(const struct timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

int64_t nowNs() {
  struct timespec t {};
  clock_gettime(CLOCK_REALTIME, &t);
  return toNs(t);
}

// The digest in lower case, or "" when it is not 40 hex digits.
std::string normalDigest(const std::string& hex) {
  if (hex.size() != 40) return "";
  std::string out = hex;
  for (char& c : out) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return "";
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

// "open <path>: <reason>", the reason in lower case as the file-system errors read.
Error openError(const std::string& path, int errnum) {
  std::string reason = std::strerror(errnum);
  if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  return Error::New("open " + path + ": " + reason, tools::KindOfErrno(errnum));
}

int primary(int rc) { return rc & 0xff; }

bool failed(int rc) { return rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE; }

// One integer from a one-row query.
int queryInt(sqlite3* db, const char* sql, int& out) {
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
  if (rc == SQLITE_OK) {
    rc = sqlite3_step(st);
    if (rc == SQLITE_ROW) out = sqlite3_column_int(st, 0);
  }
  sqlite3_finalize(st);
  return failed(rc) ? rc : SQLITE_OK;
}

struct Identity {
  int app = 0, layout = 0, tables = 0, pages = 0;
  // Ours: the mark, or nothing at all in it yet (a file just made, or left
  // empty). Inside a write transaction an empty file counts one page, the
  // one the transaction would write: empty is what the look before it saw.
  bool ours(bool wasEmpty) const {
    return app == kApplicationId || (wasEmpty && app == 0 && layout == 0 && tables == 0);
  }
};

int readIdentity(sqlite3* db, Identity& id) {
  int rc = queryInt(db, "PRAGMA application_id", id.app);
  if (rc == SQLITE_OK) rc = queryInt(db, "PRAGMA user_version", id.layout);
  if (rc == SQLITE_OK) rc = queryInt(db, "PRAGMA page_count", id.pages);
  if (rc == SQLITE_OK) rc = queryInt(db, "SELECT count(*) FROM sqlite_master WHERE type = 'table'", id.tables);
  return rc;
}

// The first n bytes of the file at path (fewer at its end: got), read through
// SQLite's own file layer. A descriptor of our own would not do: closing it
// drops every lock this process holds on the file, those of open connections
// included, which SQLite's layer knows to keep.
int readHead(const std::string& path, unsigned char* out, int n, int& got) {
  sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
  if (vfs == nullptr) return SQLITE_ERROR;
  std::vector<char> full(static_cast<size_t>(vfs->mxPathname) + 1);
  int rc = vfs->xFullPathname(vfs, path.c_str(), vfs->mxPathname + 1, full.data());
  if (rc != SQLITE_OK) return rc;
  std::vector<char> mem(static_cast<size_t>(vfs->szOsFile));
  auto* file = reinterpret_cast<sqlite3_file*>(mem.data());
  file->pMethods = nullptr;
  int flags = 0;
  rc = vfs->xOpen(vfs, full.data(), file, SQLITE_OPEN_READONLY | SQLITE_OPEN_MAIN_DB, &flags);
  if (rc == SQLITE_OK) {
    std::fill(out, out + n, 0);
    sqlite3_int64 size = 0;
    rc = file->pMethods->xFileSize(file, &size);
    got = static_cast<int>(std::min<sqlite3_int64>(size, n));
    if (rc == SQLITE_OK && got > 0) rc = file->pMethods->xRead(file, out, got, 0);
  }
  if (file->pMethods != nullptr) file->pMethods->xClose(file);
  return rc;
}

uint32_t bigEndian32(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// Drops every table: the file is this program's, in a layout no longer used.
int dropTables(sqlite3* db) {
  std::vector<std::string> names;
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'",
                              -1, &st, nullptr);
  while (rc == SQLITE_OK && (rc = sqlite3_step(st)) == SQLITE_ROW) {
    names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    rc = SQLITE_OK;
  }
  sqlite3_finalize(st);
  if (failed(rc)) return rc;
  for (const std::string& name : names) {
    std::string quoted;
    for (char c : name) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    rc = sqlite3_exec(db, ("DROP TABLE \"" + quoted + "\"").c_str(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

}  // namespace

HashKey HashKey::Of(const struct stat& st) {
  return HashKey{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), static_cast<int64_t>(st.st_size),
                 toNs(st.st_mtim), toNs(st.st_ctim)};
}

std::string HashCacheCounters::String() const {
  return "lookups=" + std::to_string(lookups) + " hits=" + std::to_string(hits) + " misses=" + std::to_string(misses) +
         " reads=" + std::to_string(reads) + " stores=" + std::to_string(stores) + " racy=" + std::to_string(racy);
}

size_t HashCache::InodeHash::operator()(const std::pair<uint64_t, uint64_t>& k) const noexcept {
  return std::hash<uint64_t>()(k.second * 0x9e3779b97f4a7c15ULL ^ k.first);
}

Result<std::string> HashCache::DefaultPath() {
  const char* env = std::getenv("ORVO_HASH_CACHE");
  std::string v = env ? env : "";
  std::string lower = v;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "off") return {"", Error()};
  if (!v.empty() && v.compare(0, 2, "~/") != 0) return {v, Error()};
  auto [home, err] = tools::HomeDir();
  if (err) return {"", err};
  return {home + (v.empty() ? "/.orvocli/hashes.db" : v.substr(1)), Error()};
}

HashCache& HashCache::Default() {
  static HashCache* cache = [] {
    auto [path, err] = DefaultPath();
    if (err) std::fprintf(stderr, "Warning: no place for the hash cache (%s); going on without it\n", err.text().c_str());
    auto* c = new HashCache(path);
    std::atexit([] { Default().Close(); });
    return c;
  }();
  return *cache;
}

HashCache::HashCache(std::string path, Options opts) : path_(std::move(path)), opts_(opts) {}

HashCache::~HashCache() { Close(); }

std::optional<std::string> HashCache::Lookup(const struct stat& st) {
  ++lookups_;
  std::optional<std::string> found;
  if (S_ISREG(st.st_mode)) {
    std::lock_guard<std::mutex> lock(mu_);
    if (ready()) found = lookupLocked(HashKey::Of(st));
  }
  ++(found ? hits_ : misses_);
  return found;
}

std::vector<std::optional<std::string>> HashCache::Lookup(const std::vector<struct stat>& sts) {
  std::vector<std::optional<std::string>> found(sts.size());
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (size_t i = 0; i < sts.size() && ready(); ++i) {
      if (S_ISREG(sts[i].st_mode)) found[i] = lookupLocked(HashKey::Of(sts[i]));
    }
  }
  for (const auto& f : found) ++(f ? hits_ : misses_);
  lookups_ += sts.size();
  return found;
}

std::optional<std::string> HashCache::lookupLocked(const HashKey& key) {
  auto it = pending_.find({key.dev, key.ino});
  // A buffered store is newer than what the file holds for the inode.
  if (it != pending_.end()) return it->second.key == key ? std::optional(it->second.sha1) : std::nullopt;
  int rc = beginRead();
  if (rc != SQLITE_OK) {
    fail(troubleOf(rc), sqlite3_errmsg(db_));
    return std::nullopt;
  }
  sqlite3_bind_int64(select_, 1, static_cast<sqlite3_int64>(key.dev));
  sqlite3_bind_int64(select_, 2, static_cast<sqlite3_int64>(key.ino));
  std::optional<std::string> found;
  rc = sqlite3_step(select_);
  if (rc == SQLITE_ROW && sqlite3_column_int64(select_, 0) == key.size &&
      sqlite3_column_int64(select_, 1) == key.mtime_ns && sqlite3_column_int64(select_, 2) == key.ctime_ns) {
    const unsigned char* text = sqlite3_column_text(select_, 3);
    std::string hex = normalDigest(text ? reinterpret_cast<const char*>(text) : "");
    if (!hex.empty()) found = std::move(hex);
  }
  sqlite3_reset(select_);
  if (failed(rc)) fail(troubleOf(rc), sqlite3_errmsg(db_));
  return found;
}

void HashCache::Store(const struct stat& st, const std::string& sha1) {
  std::string hex = normalDigest(sha1);
  if (path_.empty() || hex.empty() || !S_ISREG(st.st_mode)) return;
  put(HashKey::Of(st), hex);
}

Result<HashCache::ReadStart> HashCache::StartRead(int fd) {
  ++reads_;
  ReadStart start;
  // The time comes first: any later change of the file gets a change time
  // past it (less one tick of the file clock, which the margin covers).
  start.at_ns = nowNs();
  if (fstat(fd, &start.st) != 0) return {{}, tools::SysError("stat", errno)};
  return {start, Error()};
}

void HashCache::StoreRead(const ReadStart& start, int fd, int64_t bytesRead, const std::string& sha1) {
  std::string hex = normalDigest(sha1);
  if (path_.empty() || hex.empty() || !S_ISREG(start.st.st_mode)) return;
  const HashKey key = HashKey::Of(start.st);
  // Files whose size says nothing of their content (those of /proc and /sys
  // read as size 0) are never remembered.
  if (bytesRead != key.size) return;
  struct stat now {};
  if (fstat(fd, &now) != 0 || !(HashKey::Of(now) == key)) return;  // changed while it was read
  int64_t margin = opts_.racy_margin.count();
  if (start.st.st_mtim.tv_nsec == 0 && start.st.st_ctim.tv_nsec == 0) margin = std::max<int64_t>(margin, 2'000'000'000);
  if (key.ctime_ns > start.at_ns - margin) {
    ++racy_;
    return;
  }
  put(key, hex);
}

void HashCache::put(const HashKey& key, const std::string& sha1) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!ready()) return;
  const auto now = std::chrono::steady_clock::now();
  if (pending_.empty()) oldestPending_ = now;
  pending_[{key.dev, key.ino}] = Pending{key, sha1};
  ++stores_;
  if (pending_.size() >= opts_.flush_entries || now - oldestPending_ >= opts_.flush_age) flushLocked();
}

void HashCache::Open() {
  std::lock_guard<std::mutex> lock(mu_);
  ready();
}

void HashCache::Flush() {
  std::lock_guard<std::mutex> lock(mu_);
  if (state_ == State::kOpen) endRead();
  flushLocked();
}

int HashCache::beginRead() {
  // Without WAL a reader holds off every writer: one transaction a lookup.
  if (!wal_) return SQLITE_OK;
  const auto now = std::chrono::steady_clock::now();
  if (reading_ && (++readLookups_ < kReadLookups && now - readSince_ < kReadAge)) return SQLITE_OK;
  endRead();
  int rc = sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return rc;
  reading_ = true;
  readLookups_ = 0;
  readSince_ = now;
  return SQLITE_OK;
}

void HashCache::endRead() {
  if (!reading_) return;
  reading_ = false;
  if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
}

void HashCache::flushLocked() {
  if (state_ != State::kOpen || pending_.empty()) return;
  // A write from a read transaction's snapshot fails when another process
  // has written since; the write starts from the newest state instead.
  endRead();
  // IMMEDIATE takes the write lock up front: a deferred transaction that
  // turns into a write can fail at once, without waiting, under WAL.
  int rc = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  for (auto it = pending_.begin(); rc == SQLITE_OK && it != pending_.end(); ++it) {
    const HashKey& k = it->second.key;
    sqlite3_bind_int64(upsert_, 1, static_cast<sqlite3_int64>(k.dev));
    sqlite3_bind_int64(upsert_, 2, static_cast<sqlite3_int64>(k.ino));
    sqlite3_bind_int64(upsert_, 3, k.size);
    sqlite3_bind_int64(upsert_, 4, k.mtime_ns);
    sqlite3_bind_int64(upsert_, 5, k.ctime_ns);
    sqlite3_bind_text(upsert_, 6, it->second.sha1.data(), static_cast<int>(it->second.sha1.size()), SQLITE_STATIC);
    rc = sqlite3_step(upsert_);
    sqlite3_reset(upsert_);
    if (rc == SQLITE_DONE) rc = SQLITE_OK;
  }
  if (rc == SQLITE_OK) rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) {
    pending_.clear();
    return;
  }
  std::string reason = sqlite3_errmsg(db_);
  if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  fail(troubleOf(rc), reason);
}

void HashCache::Close() {
  std::lock_guard<std::mutex> lock(mu_);
  flushLocked();
  closeDb();
  pending_.clear();
  state_ = State::kOff;
}

HashCacheCounters HashCache::Counters() const {
  HashCacheCounters c;
  c.lookups = lookups_;
  c.hits = hits_;
  c.misses = misses_;
  c.reads = reads_;
  c.stores = stores_;
  c.racy = racy_;
  return c;
}

void HashCache::LogCounters() const {
  orvolog::Debugv("Call", "drive.HashCache", "Path", path_, "Counters", Counters().String());
}

HashCache::Trouble HashCache::troubleOf(int rc) {
  switch (primary(rc)) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return Trouble::kBusy;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return Trouble::kCorrupt;
    default:
      return Trouble::kOther;
  }
}

bool HashCache::ready() {
  if (state_ == State::kOpen) return true;
  if (state_ == State::kOff) return false;
  state_ = State::kOff;
  if (path_.empty()) return false;
  std::string reason;
  bool older = false;
  Trouble t = openDb(reason, older);
  if (t == Trouble::kNone) {
    state_ = State::kOpen;
    if (older) warnOnce("Warning: the hash cache " + path_ + " had an older layout; it has been rebuilt");
    return true;
  }
  fail(t, reason);
  return state_ == State::kOpen;
}

HashCache::Trouble HashCache::openDb(std::string& reason, bool& older) {
  size_t slash = path_.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    if (Error e = tools::MkDirAll(path_.substr(0, slash), 0700)) {
      reason = e.text();
      return Trouble::kOther;
    }
  }
  // Created here rather than by SQLite, whose files are readable by all; its
  // journal files take the mode of the database file. Only a file made here
  // is closed here: closing any descriptor of a file drops every lock the
  // process holds on it, those of open connections included.
  int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
  } else if (errno != EEXIST) {
    reason = openError(path_, errno).text();
    return Trouble::kOther;
  } else if (Trouble t = ownerOf(reason); t != Trouble::kNone) {
    return t;
  }
  int rc = sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  Trouble t = Trouble::kNone;
  if (rc != SQLITE_OK) {
    reason = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    t = troubleOf(rc);
  } else {
    sqlite3_busy_timeout(db_, static_cast<int>(opts_.busy_timeout.count()));
    t = setUp(reason, older);
  }
  if (t != Trouble::kNone) closeDb();
  return t;
}

HashCache::Trouble HashCache::ownerOf(std::string& reason) {
  struct stat st {};
  if (stat(path_.c_str(), &st) != 0) {
    reason = "stat " + path_ + ": " + std::strerror(errno);
    return Trouble::kOther;
  }
  if (!S_ISREG(st.st_mode)) {
    reason = "not a regular file";
    return Trouble::kForeign;
  }
  if (st.st_size == 0) return Trouble::kNone;  // nothing in it yet
  // The database header: "SQLite format 3", and at offset 68 the application id.
  unsigned char head[100];
  int got = 0;
  if (int rc = readHead(path_, head, sizeof head, got)) {
    reason = sqlite3_errstr(rc);
    return troubleOf(rc) == Trouble::kBusy ? Trouble::kBusy : Trouble::kOther;
  }
  if (got < static_cast<int>(sizeof head) || std::memcmp(head, "SQLite format 3", 16) != 0) {
    reason = "not an SQLite database";
    return Trouble::kForeign;
  }
  const uint32_t app = bigEndian32(head + 68);
  if (app == static_cast<uint32_t>(kApplicationId)) return Trouble::kNone;
  // Unmarked in the file itself, in WAL mode, with a log beside it: the
  // mark may still be in that log only (the file was made, and not yet
  // written back into, by a run that is going on or was killed). SQLite
  // reads the two together; a connection that only reads writes to neither.
  struct stat wal {};
  if (app == 0 && head[18] == 2 && stat((path_ + "-wal").c_str(), &wal) == 0) {
    sqlite3* ro = nullptr;
    Identity id;
    int rc = sqlite3_open_v2(path_.c_str(), &ro, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc == SQLITE_OK) {
      sqlite3_busy_timeout(ro, static_cast<int>(opts_.busy_timeout.count()));
      rc = queryInt(ro, "PRAGMA application_id", id.app);
    }
    const std::string why = ro != nullptr ? sqlite3_errmsg(ro) : sqlite3_errstr(rc);
    sqlite3_close_v2(ro);
    if (rc == SQLITE_OK && id.app == kApplicationId) return Trouble::kNone;
    if (rc != SQLITE_OK) {
      reason = why;
      return troubleOf(rc) == Trouble::kBusy ? Trouble::kBusy : Trouble::kForeign;
    }
  }
  reason = "an SQLite database without orvocli's mark";
  return Trouble::kForeign;
}

HashCache::Trouble HashCache::setUp(std::string& reason, bool& older) {
  auto abandon = [&](Trouble t) {
    if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return t;
  };
  auto trouble = [&](int rc) {
    reason = sqlite3_errmsg(db_);
    return abandon(troubleOf(rc));
  };
  // Whose file it is comes before anything that writes to it.
  Identity id;
  if (int rc = readIdentity(db_, id)) return trouble(rc);
  const auto foreign = [&] {
    reason = "an SQLite database without orvocli's mark";
    return Trouble::kForeign;
  };
  const bool empty = id.pages == 0;
  if (!id.ours(empty)) return foreign();
  if (id.app == kApplicationId && id.layout > kLayout) return Trouble::kNewer;
  if (int rc = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr)) return trouble(rc);
  // Another process may have built or changed the layout since the first look.
  if (int rc = readIdentity(db_, id)) return trouble(rc);
  if (!id.ours(empty)) {
    abandon(Trouble::kForeign);
    return foreign();
  }
  if (id.app == kApplicationId && id.layout > kLayout) return abandon(Trouble::kNewer);
  if (id.app != kApplicationId || id.layout != kLayout) {
    older = id.tables > 0;
    int rc = dropTables(db_);
    if (rc == SQLITE_OK) rc = sqlite3_exec(db_, kSchema, nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) {
      const std::string ids = "PRAGMA application_id=" + std::to_string(kApplicationId) +
                              "; PRAGMA user_version=" + std::to_string(kLayout);
      rc = sqlite3_exec(db_, ids.c_str(), nullptr, nullptr, nullptr);
    }
    if (rc != SQLITE_OK) return trouble(rc);
  }
  // The mark is written with the table, in the file's first transaction,
  // before WAL mode: so it stands in the file itself from the start.
  if (int rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr)) return trouble(rc);
  // WAL lets other processes read while one writes; a file system without
  // shared memory keeps the rollback journal, which works as well, slower.
  // So does a file that another process holds open as it is made: the next
  // run switches it.
  std::string mode;
  auto first = [](void* out, int n, char** v, char**) {
    if (n > 0 && v[0]) *static_cast<std::string*>(out) = v[0];
    return 0;
  };
  if (int rc = sqlite3_exec(db_, "PRAGMA journal_mode=WAL", first, &mode, nullptr);
      rc != SQLITE_OK && troubleOf(rc) != Trouble::kBusy) {
    return trouble(rc);
  }
  wal_ = mode == "wal";
  if (int rc = sqlite3_exec(db_, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr)) return trouble(rc);
  int rc = sqlite3_prepare_v2(db_, "SELECT size, mtime_ns, ctime_ns, sha1 FROM hashes WHERE dev = ?1 AND ino = ?2", -1,
                              &select_, nullptr);
  if (rc == SQLITE_OK) {
    rc = sqlite3_prepare_v2(
        db_, "INSERT OR REPLACE INTO hashes(dev, ino, size, mtime_ns, ctime_ns, sha1) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
        -1, &upsert_, nullptr);
  }
  if (rc != SQLITE_OK) return trouble(rc);
  return Trouble::kNone;
}

bool HashCache::removeFiles(std::string& reason) {
  struct stat st {};
  if (lstat(path_.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    reason = "not a regular file";
    return false;
  }
  // The journals go with it: a new database must not pick up the old one's WAL.
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    std::string p = path_ + suffix;
    if (unlink(p.c_str()) != 0 && errno != ENOENT) {
      reason = "unlink " + p + ": " + std::strerror(errno);
      return false;
    }
  }
  return true;
}

void HashCache::fail(Trouble t, const std::string& reason) {
  closeDb();
  if (t == Trouble::kCorrupt && !rebuilt_) {
    rebuilt_ = true;
    std::string why;
    bool older = false;
    if (removeFiles(why) && openDb(why, older) == Trouble::kNone) {
      state_ = State::kOpen;
      warnOnce("Warning: the hash cache " + path_ + " was damaged (" + reason + "); it has been rebuilt");
      return;
    }
    warnOnce("Warning: the hash cache " + path_ + " is damaged (" + reason + ") and could not be rebuilt (" + why +
             "); going on without it");
  } else if (t == Trouble::kBusy) {
    warnOnce("Warning: the hash cache " + path_ + " is locked by another program; going on without it");
  } else if (t == Trouble::kNewer) {
    warnOnce("Warning: the hash cache " + path_ + " has the layout of a newer orvocli; going on without it");
  } else if (t == Trouble::kForeign) {
    warnOnce("Warning: " + path_ + " is not an orvocli hash cache (" + reason +
             "); going on without it and leaving it as it is (ORVO_HASH_CACHE names the cache file, or off)");
  } else {
    warnOnce("Warning: the hash cache " + path_ + " cannot be used (" + reason + "); going on without it");
  }
  pending_.clear();
  state_ = State::kOff;
}

void HashCache::warnOnce(const std::string& text) {
  if (warned_) return;
  warned_ = true;
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
}

void HashCache::closeDb() {
  reading_ = false;
  sqlite3_finalize(select_);
  sqlite3_finalize(upsert_);
  select_ = upsert_ = nullptr;
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

Result<LocalSha1> Sha1OfOpenFile(int fd, const std::string& name, bool force, HashCache& cache) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return {{}, tools::SysError("stat " + name, errno)};
  const bool regular = S_ISREG(st.st_mode);
  if (regular && !force) {
    if (auto hit = cache.Lookup(st)) return {{std::move(*hit), false}, Error()};
  }
  auto [start, err] = cache.StartRead(fd);
  if (err) return {{}, err};
  // Read at offsets from 0 for a regular file, so that the digest is the whole
  // file's whatever the descriptor's position; other files as they come.
  const size_t cap = regular ? static_cast<size_t>(std::clamp<off_t>(start.st.st_size + 1, 4096, 1 << 20)) : 1 << 16;
  std::unique_ptr<char[]> buf(new char[cap]);
  tools::Sha1 md;
  off_t off = 0;
  for (;;) {
    ssize_t n = regular ? pread(fd, buf.get(), cap, off) : read(fd, buf.get(), cap);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {{}, tools::SysError("read " + name, errno)};
    if (n == 0) break;
    md.Update(buf.get(), static_cast<size_t>(n));
    off += n;
  }
  LocalSha1 out{md.HexDigest(), true};
  cache.StoreRead(start, fd, off, out.sha1);
  return {std::move(out), Error()};
}

Result<LocalSha1> Sha1OfLocalFile(const std::string& path, bool force, HashCache& cache) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {{}, openError(path, errno)};
  Result<LocalSha1> r = Sha1OfOpenFile(fd, path, force, cache);
  ::close(fd);
  return r;
}

}  // namespace orvo::drive
