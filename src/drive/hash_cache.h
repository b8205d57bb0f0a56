// The local hash cache: the SHA-1 of local files, remembered between runs so
// that an unchanged tree can be compared with the service without reading it.
//
// One SQLite file (default ~/.orvocli/hashes.db; the environment variable
// ORVO_HASH_CACHE names another file, and ORVO_HASH_CACHE=off turns the cache
// off) holds one row per file, keyed by device and inode, with the size, the
// modification time and the change time (in nanoseconds) the digest was taken
// at. An entry answers a lookup only when all five match; a row whose key no
// longer matches is replaced by the next store for that inode, so the file
// holds at most one row per inode.
//
// Whose file it is. The file is ours when it is empty (just made, or made
// empty by hand) or when it is an SQLite database whose application_id is
// 0x4f52564f ("ORVO"): the cache sets it in the same transaction that makes
// its table, so every cache this program made carries it (a file made by an
// earlier version may hold it in its WAL only until the WAL is written back;
// SQLite is asked then). This is judged before anything is written: the
// header is read, and only a file that is ours is opened for writing. Any
// other file (a text file, another program's database, sound or damaged, a
// folder) is never changed, moved or deleted.
//
// The cache is an optimisation and never a reason to fail: a cache that is
// missing is created (its folder with mode 0700, the file with 0600); one of
// ours that is damaged or of an older layout is rebuilt; one that is locked,
// of a newer layout, not ours, or unusable for any other reason (a read-only
// or missing home folder) is bypassed (lookups miss, stores are dropped).
// Whichever of these happens first is said in one warning line on standard
// error, once per HashCache object (the process has one, Default()); later
// trouble is silent.
//
// Racily new files: file times come from a clock that advances in ticks
// (milliseconds on local file systems, a second or two on some others), so a
// file written again within the tick of its last change keeps its key. A
// digest read from a file whose change time is that close to the start of the
// read is therefore not stored (the "racy" counter); the next read of the file
// stores it. Content the caller wrote itself (a download) is stored as given.
//
// Stores are buffered and written in transactions of up to flush_entries rows,
// or when the oldest buffered row is flush_age old, and by Flush() and Close()
// (Default() is flushed at exit). The database runs in WAL mode with
// synchronous=NORMAL: no fsync per store, and several processes share the
// file (readers never wait; a writer waits at most busy_timeout, after which
// the cache is bypassed for the rest of the process).
//
// Thread-safe: every member may be called from any thread at once; one
// connection serves the object, guarded by one mutex.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tools/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace orvo::drive {

// What identifies one version of a local file's content without reading it.
struct HashKey {
  uint64_t dev = 0;
  uint64_t ino = 0;
  int64_t size = 0;
  int64_t mtime_ns = 0;
  int64_t ctime_ns = 0;

  static HashKey Of(const struct stat& st);
  bool operator==(const HashKey&) const = default;
};

// What one HashCache did so far. reads counts files read to compute a digest
// (StartRead, Sha1OfOpenFile); racy counts digests refused as racily new.
struct HashCacheCounters {
  uint64_t lookups = 0, hits = 0, misses = 0, reads = 0, stores = 0, racy = 0;
  // "lookups=3 hits=2 misses=1 reads=1 stores=1 racy=0"
  std::string String() const;
};

class HashCache {
 public:
  struct Options {
    // How long a statement waits for another process's lock before the cache
    // is bypassed.
    std::chrono::milliseconds busy_timeout{200};
    // A transaction of buffered stores is written once this many are buffered...
    size_t flush_entries = 512;
    // ... or once the oldest of them is this old (checked as stores arrive).
    std::chrono::milliseconds flush_age{2000};
    // A digest read less than this after the file's last change is racy. Files
    // whose times are whole seconds get at least 2 s.
    std::chrono::nanoseconds racy_margin{std::chrono::milliseconds(100)};
  };

  // The process's cache, on the file named by ORVO_HASH_CACHE (a leading "~/"
  // is the home folder; unset or empty: ~/.orvocli/hashes.db; "off": none).
  // Created on first call, opened on first use, flushed at exit, never freed.
  static HashCache& Default();
  // The file Default() uses, as ORVO_HASH_CACHE names it ("" when off); an
  // error when the home folder is needed and unknown.
  static Result<std::string> DefaultPath();

  // A cache on the SQLite file `path`, opened on first use; an empty path is
  // a cache that is off (every lookup misses, every store is dropped).
  explicit HashCache(std::string path, Options opts);
  explicit HashCache(std::string path) : HashCache(std::move(path), Options()) {}
  ~HashCache();  // Close()
  HashCache(const HashCache&) = delete;
  HashCache& operator=(const HashCache&) = delete;

  // The digest (40 lower-case hex digits) stored for exactly this key, if any.
  // st is the file's status: an fstat of an open descriptor (O_PATH will do)
  // or a stat of its path following links; a walk need not open the file for
  // reading. Anything but a regular file misses.
  std::optional<std::string> Lookup(const struct stat& st);
  // Lookup of each of several files (a folder's) at once: one turn of the
  // lock for all, which is what many threads looking up at once wait on.
  std::vector<std::optional<std::string>> Lookup(const std::vector<struct stat>& sts);

  // Remembers that the file with status st holds content whose SHA-1 is sha1
  // (40 hex digits, either case; anything else is ignored). For content the
  // caller wrote itself, st taken by fstat after the last write (and rename).
  // For content the caller read, use StartRead/StoreRead.
  void Store(const struct stat& st, const std::string& sha1);

  // A read of a file whose digest is to be stored: the file's status and the
  // time as the read began. Counts a read.
  struct ReadStart {
    struct stat st {};
    int64_t at_ns = 0;
  };
  Result<ReadStart> StartRead(int fd);
  // Stores sha1, the digest of the bytesRead bytes read from fd since start
  // (the whole file), unless the file changed meanwhile (another fstat of
  // fd), is racily new, or its size is not bytesRead.
  void StoreRead(const ReadStart& start, int fd, int64_t bytesRead, const std::string& sha1);

  // Opens the file now rather than at first use, so that trouble with it is
  // said before anything else a run prints (sync, which always uses it).
  void Open();

  // Writes the buffered stores now. Lookups share one read of the file for up
  // to a quarter of a second; after Flush() they see what other processes
  // have written.
  void Flush();
  // Flush() and close the file; later calls behave as a cache that is off.
  void Close();

  // The file this cache uses ("" when off).
  const std::string& path() const { return path_; }
  HashCacheCounters Counters() const;
  // Writes the counters as one debug record of the log.
  void LogCounters() const;

 private:
  enum class State { kUnopened, kOpen, kOff };
  enum class Trouble;
  struct Pending {
    HashKey key;
    std::string sha1;
  };
  struct InodeHash {
    size_t operator()(const std::pair<uint64_t, uint64_t>& k) const noexcept;
  };

  static Trouble troubleOf(int rc);
  bool ready();  // opens on first use; false when the cache is off or bypassed
  Trouble openDb(std::string& reason, bool& older);
  Trouble ownerOf(std::string& reason);  // kNone when the file is ours, or empty
  Trouble setUp(std::string& reason, bool& older);
  bool removeFiles(std::string& reason);
  void closeDb();
  // Turns trouble met at open or by a statement into a rebuild (once, for a
  // damaged file) or into bypassing the cache, with the one warning.
  void fail(Trouble trouble, const std::string& reason);
  void warnOnce(const std::string& text);
  void flushLocked();
  std::optional<std::string> lookupLocked(const HashKey& key);
  int beginRead();  // the read transaction lookups share
  void endRead();
  void put(const HashKey& key, const std::string& sha1);

  const std::string path_;
  const Options opts_;

  mutable std::mutex mu_;
  State state_ = State::kUnopened;  // GUARDED_BY(mu_)
  bool warned_ = false;             // GUARDED_BY(mu_)
  bool rebuilt_ = false;            // GUARDED_BY(mu_)
  sqlite3* db_ = nullptr;           // GUARDED_BY(mu_)
  sqlite3_stmt* select_ = nullptr;  // GUARDED_BY(mu_)
  sqlite3_stmt* upsert_ = nullptr;  // GUARDED_BY(mu_)
  bool wal_ = false;                               // GUARDED_BY(mu_)
  bool reading_ = false;                           // GUARDED_BY(mu_)
  uint32_t readLookups_ = 0;                       // GUARDED_BY(mu_)
  std::chrono::steady_clock::time_point readSince_;  // GUARDED_BY(mu_)
  // Stores not written yet, by device and inode (a later store replaces an earlier).
  std::unordered_map<std::pair<uint64_t, uint64_t>, Pending, InodeHash> pending_;  // GUARDED_BY(mu_)
  std::chrono::steady_clock::time_point oldestPending_;                          // GUARDED_BY(mu_)

  std::atomic<uint64_t> lookups_{0}, hits_{0}, misses_{0}, reads_{0}, stores_{0}, racy_{0};
};

// A local file's SHA-1 and whether its content was read to get it (false: the
// cache answered).
struct LocalSha1 {
  std::string sha1;  // 40 lower-case hex digits
  bool read = false;
};

// The SHA-1 of the open file fd through cache: a regular file whose key the
// cache knows is not read; otherwise the whole file is read (from offset 0,
// whatever fd's position) and its digest stored. force reads and stores even
// when the cache knows the file. A file that is not regular is read from fd's
// position and never cached. name names the file in the error
// "read <name>: <reason>".
Result<LocalSha1> Sha1OfOpenFile(int fd, const std::string& name, bool force, HashCache& cache);

// Sha1OfOpenFile on the file at path, opened for reading; fails with
// "open <path>: <reason>" when it cannot be opened.
Result<LocalSha1> Sha1OfLocalFile(const std::string& path, bool force, HashCache& cache);

}  // namespace orvo::drive
