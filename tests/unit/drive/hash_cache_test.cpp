// The local hash cache: an entry answers only for the exact key it was stored
// with; a damaged, old, foreign or locked file never fails the caller and is
// said once on standard error; processes and threads share one file.
#include "drive/hash_cache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"

namespace orvo::drive {
namespace {

const std::string kAbc = "a9993e364706816aba3e25717850c26c9cd0d89d";  // SHA-1 of "abc"
// As long as "abc", so a change from one to the other cannot be seen by size.
const std::string kAbd = "cb4cc28df0fdbe0ecf9d9662e294b118092a5735";  // SHA-1 of "abd"

// Fills in a regular file that need not exist on disk. Times are given in nanoseconds and split:
// kT becomes 1600000000 s and 123456789 ns. They must not be negative, or the remainder would be
// negative too.
struct stat Stat(uint64_t dev, uint64_t ino, int64_t size, int64_t mtimeNs, int64_t ctimeNs) {
  struct stat st {};
  st.st_mode = S_IFREG | 0644;
  st.st_dev = static_cast<dev_t>(dev);
  st.st_ino = static_cast<ino_t>(ino);
  st.st_size = static_cast<off_t>(size);
  st.st_mtim = {static_cast<time_t>(mtimeNs / 1'000'000'000), static_cast<long>(mtimeNs % 1'000'000'000)};
  st.st_ctim = {static_cast<time_t>(ctimeNs / 1'000'000'000), static_cast<long>(ctimeNs % 1'000'000'000)};
  return st;
}

// A file stamped in 2020: long past any racy margin.
const int64_t kT = 1'600'000'000'123'456'789;
// The change time is 5 ns after the modification time, so a cache that mixed up the two fields
// would miss.
struct stat Base() { return Stat(2049, 77, 4096, kT, kT + 5); }

// Runs SQL on a file through a connection of its own; the first result column
// of the last row, as text.
std::string Sql(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  std::string out;
  // Opening creates a missing file, so the tests also use this function to build databases.
  EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  // Called once for each row and overwrites the result, which is why the last row wins. Returning
  // 0 lets the statement go on; a NULL column becomes the text "NULL".
  auto row = [](void* o, int n, char** values, char**) {
    if (n > 0) *static_cast<std::string*>(o) = values[0] ? values[0] : "NULL";
    return 0;
  };
  char* err = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), row, &out, &err), SQLITE_OK) << (err ? err : "") << " in " << sql;
  // SQLite allocates the message, so it is released with SQLite's own function, which accepts null
  // when there was no error.
  sqlite3_free(err);
  sqlite3_close(db);
  return out;
}

// Takes only lines ended by a newline: "a\nb" gives just "a". A count of one warning therefore
// also means that the warning ended its line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    out.push_back(text.substr(start, nl - start));
  }
  return out;
}

// Gives each test a temporary folder of its own. The path names a file that does not exist yet;
// the test or the cache creates it.
class HashCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = testsupport::MakeTempDir("orvo_hashcache_");
    path = dir + "/hashes.db";
  }
  void TearDown() override { testsupport::RemoveTree(dir); }
  // An empty folder for the next case of a table.
  void Renew() {
    // The old folder goes first, because SetUp overwrites dir and its name would be lost.
    TearDown();
    SetUp();
  }

  // A cache with a short lock wait, so that the locked cases end quickly.
  static HashCache::Options Quick() {
    HashCache::Options o;
    o.busy_timeout = std::chrono::milliseconds(20);
    return o;
  }

  void Write(const std::string& name, const std::string& bytes) {
    // The temporary stream is closed at the end of the statement, so the bytes are in the file
    // when the caller hashes it. Truncating keeps the inode, so a second write changes the content
    // under the same device and inode.
    std::ofstream(dir + "/" + name, std::ios::binary | std::ios::trunc) << bytes;
  }

  std::string dir, path;
};

TEST_F(HashCacheTest, AnEntryAnswersOnlyWhenAllFiveFieldsMatch) {
  const struct stat base = Base();
  struct Case {
    const char* what;
    std::function<void(struct stat&)> change;
    bool hit;
  };
  // Each miss but the last shifts one key field by a small step. The last leaves all five fields
  // alone and changes only the file type.
  const std::vector<Case> cases = {
      {"unchanged", [](struct stat&) {}, true},
      {"device", [](struct stat& s) { s.st_dev += 1; }, false},
      {"inode", [](struct stat& s) { s.st_ino += 1; }, false},
      {"size", [](struct stat& s) { s.st_size += 1; }, false},
      {"modification time, 1 ns", [](struct stat& s) { s.st_mtim.tv_nsec += 1; }, false},
      {"modification time, 1 s", [](struct stat& s) { s.st_mtim.tv_sec -= 1; }, false},
      {"change time, 1 ns", [](struct stat& s) { s.st_ctim.tv_nsec += 1; }, false},
      {"not a regular file", [](struct stat& s) { s.st_mode = S_IFDIR | 0755; }, false},
  };
  // Answered from the buffered stores, from the file, and by another object.
  for (int stage = 0; stage < 3; ++stage) {
    HashCache c(path);
    // The third object stores nothing, so its hits can only come from the row left in the file by
    // the objects before it.
    if (stage < 2) c.Store(base, kAbc);
    if (stage == 1) c.Flush();
    for (const Case& k : cases) {
      struct stat st = base;
      k.change(st);
      std::optional<std::string> got = c.Lookup(st);
      EXPECT_EQ(got.has_value(), k.hit) << k.what << ", stage " << stage;
      if (k.hit && got) {
        EXPECT_EQ(*got, kAbc);
      }
    }
    // The same, a folder's worth at once.
    std::vector<struct stat> all;
    for (const Case& k : cases) {
      all.push_back(base);
      k.change(all.back());
    }
    // The answers must come back one for each stat and in the same order, with an empty one for a
    // miss.
    std::vector<std::optional<std::string>> got = c.Lookup(all);
    ASSERT_EQ(got.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
      EXPECT_EQ(got[i], cases[i].hit ? std::optional(kAbc) : std::nullopt) << cases[i].what << ", stage " << stage;
    }
    HashCacheCounters n = c.Counters();
    // The batch counts each entry like a single call: 8 cases asked twice make 16 lookups, 2 hits
    // and 14 misses. The folder counts as a miss.
    EXPECT_EQ(n.lookups, 2 * cases.size());
    EXPECT_EQ(n.hits, 2u);
    EXPECT_EQ(n.misses, 2 * (cases.size() - 1));
  }
}

TEST_F(HashCacheTest, ANewKeyForAnInodeReplacesItsRow) {
  {
    HashCache c(path);
    c.Store(Base(), kAbc);
    c.Flush();
    struct stat changed = Base();
    changed.st_mtim.tv_sec += 60;
    changed.st_ctim.tv_sec += 60;
    // Same device and inode as the row already written, with both times a minute later. The digest
    // must come back in lower case.
    c.Store(changed, "CB4CC28DF0FDBE0ECF9D9662E294B118092A5735");  // either case
    // This inode is new, so if the bad digest were accepted the final count would be 2.
    c.Store(Stat(2049, 78, 1, kT, kT), "not a digest");             // ignored
    // Closing writes out the buffered stores; the second object reads the file and would not see
    // them otherwise.
    c.Close();
    HashCache again(path);
    EXPECT_EQ(again.Lookup(changed), kAbd);
    // The new row took the place of the old one, so the old times no longer get an answer.
    EXPECT_EQ(again.Lookup(Base()), std::nullopt);
  }
  EXPECT_EQ(Sql(path, "SELECT count(*) FROM hashes"), "1");
}

TEST_F(HashCacheTest, AMissingCacheIsCreatedPrivate) {
  const std::string nested = dir + "/a/b/hashes.db";
  ::testing::internal::CaptureStderr();
  {
    HashCache c(nested);
    c.Store(Base(), kAbc);
    c.Flush();
    struct stat st {};
    ASSERT_EQ(stat(nested.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Checked while the cache is still open, since SQLite normally removes the log when the last
    // connection closes.
    ASSERT_EQ(stat((nested + "-wal").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat((dir + "/a/b").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat((dir + "/a").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  // Read by a new object after the first is gone, so the private modes did not keep the owner's
  // next run out.
  EXPECT_EQ(HashCache(nested).Lookup(Base()), kAbc);
}

TEST_F(HashCacheTest, ADamagedCacheIsRebuiltWithOneWarning) {
  struct Case {
    const char* what;
    std::function<void()> damage;
  };
  // A cache of ours with many rows, then damaged behind its sound header.
  auto ours = [&](const std::function<void(int fd)>& damage) {
    {
      // The inner scope ends before the file is damaged, so the buffered rows are written and the
      // connection is closed by then.
      HashCache c(path);
      // Enough rows to take the file well past its first 4096 bytes, the part that both kinds of
      // damage leave whole.
      for (uint64_t i = 0; i < 300; ++i) c.Store(Stat(1, i, 1, kT, kT), kAbc);
    }
    int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    damage(fd);
    ::close(fd);
  };
  const std::vector<Case> cases = {
      {"garbage pages behind a sound header",
       [&] {
         ours([](int fd) {
           std::string junk(16384, '\xff');
           ASSERT_EQ(pwrite(fd, junk.data(), junk.size(), 4096), static_cast<ssize_t>(junk.size()));
         });
       }},
      {"cut short", [&] { ours([](int fd) { ASSERT_EQ(ftruncate(fd, 4096 + 1000), 0); }); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Renew();
    k.damage();
    ::testing::internal::CaptureStderr();
    {
      HashCache c(path);
      EXPECT_EQ(c.Lookup(Stat(1, 5, 1, kT, kT)), std::nullopt);  // never trusted
      c.Store(Base(), kAbc);
      c.Flush();
      EXPECT_EQ(c.Lookup(Base()), kAbc);
      // This row was stored before the damage. A rebuilt cache starts empty and must not bring it
      // back.
      EXPECT_EQ(c.Lookup(Stat(1, 7, 1, kT, kT)), std::nullopt);
    }
    std::vector<std::string> warned = Lines(::testing::internal::GetCapturedStderr());
    // One warning for the whole life of the object, although several calls used the damaged file.
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_NE(warned[0].find(path), std::string::npos) << warned[0];
    EXPECT_NE(warned[0].find("rebuilt"), std::string::npos) << warned[0];
    // The rebuilt file is sound for the next run.
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(HashCache(path).Lookup(Base()), kAbc);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  }
}

// A file that is not our cache, sound or damaged, is never written, moved or
// deleted: the cache is bypassed with one warning, for as long as it is there.
TEST_F(HashCacheTest, AFileThatIsNotOursIsLeftByteForByte) {
  // Another program's database whose pages past the first are damaged.
  auto damagedDatabase = [&] {
    // 2000 rows of 100 digits take about 200 KB, so the bytes from 8192 to 16383 overwritten below
    // lie well inside the file.
    Sql(path, "CREATE TABLE notes(x); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000)"
              " INSERT INTO notes SELECT printf('%0100d', i) FROM n;");
    int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    std::string junk(8192, '\x5a');
    ASSERT_EQ(pwrite(fd, junk.data(), junk.size(), 8192), static_cast<ssize_t>(junk.size()));
    ::close(fd);
  };
  sqlite3* holder = nullptr;  // keeps a WAL database's log in place
  // A separate cache digests the snapshots, so taking one never goes through the cache under test.
  HashCache off("");
  struct Case {
    const char* what;
    std::function<void()> make;
    const char* why;
  };
  const std::vector<Case> cases = {
      {"a text file", [&] { Write("hashes.db", "dev ino size\n1 2 3\n"); }, "not an SQLite database"},
      {"a file of one byte", [&] { Write("hashes.db", "x"); }, "not an SQLite database"},
      {"another program's database", [&] { Sql(path, "CREATE TABLE notes(x); INSERT INTO notes VALUES('keep me');"); },
       "without orvocli's mark"},
      {"another program's damaged database", damagedDatabase, "without orvocli's mark"},
      {"another program's marked database", [&] { Sql(path, "PRAGMA application_id=7; CREATE TABLE t(x);"); },
       "without orvocli's mark"},
      {"an empty database of another program", [&] { Sql(path, "PRAGMA user_version=3;"); }, "without orvocli's mark"},
      {"another program's database in WAL mode, open",
       [&] {
         ASSERT_EQ(sqlite3_open(path.c_str(), &holder), SQLITE_OK);
         // Without automatic checkpoints, and with the connection left open, the table and its row
         // stay in the log and are not copied into the main file.
         ASSERT_EQ(sqlite3_exec(holder, "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; CREATE TABLE notes(x);"
                                        " INSERT INTO notes VALUES('keep me');",
                                nullptr, nullptr, nullptr),
                   SQLITE_OK);
       },
       "without orvocli's mark"},
      {"a folder", [&] { ASSERT_EQ(::mkdir(path.c_str(), 0700), 0); }, "not a regular file"},
  };
  // The file and its journals, by size and digest (the -shm file, SQLite's
  // shared memory, changes as any reader reads; only whether it is there counts).
  auto snapshot = [&] {
    std::string all;
    for (const char* suffix : {"", "-wal", "-journal", "-shm"}) {
      struct stat st {};
      const std::string p = path + suffix;
      all += std::string("[") + suffix + "] ";
      // A missing journal is recorded as well, so one that the cache created or removed changes
      // the snapshot.
      if (::lstat(p.c_str(), &st) != 0) {
        all += "missing ";
      } else if (S_ISREG(st.st_mode) && std::string(suffix) != "-shm") {
        // Forced, so the bytes are read for each snapshot and no remembered digest can hide a
        // change.
        auto [sum, err] = Sha1OfLocalFile(p, true, off);
        all += std::to_string(st.st_size) + " " + sum.sha1 + err.text() + " ";
      }
    }
    return all;
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Renew();
    k.make();
    const std::string before = snapshot();
    // The second run meets the same file with a new object: it must warn again and still change
    // nothing.
    for (int run = 0; run < 2; ++run) {
      ::testing::internal::CaptureStderr();
      {
        HashCache c(path, Quick());
        c.Store(Base(), kAbc);
        c.Flush();
        EXPECT_EQ(c.Lookup(Base()), std::nullopt);
        // Lies beside the database under a name that the snapshot does not look at.
        Write("f.txt", "abc");
        // Hashing has to work without the cache: the digest is right and there is no error.
        auto [sum, err] = Sha1OfLocalFile(dir + "/f.txt", false, c);
        EXPECT_FALSE(err);
        EXPECT_EQ(sum.sha1, kAbc);
      }
      std::vector<std::string> warned = Lines(::testing::internal::GetCapturedStderr());
      ASSERT_EQ(warned.size(), 1u) << "run " << run;
      // The whole line is compared. The table holds a short form of the reason about the mark,
      // which is widened here to the words of the message; the other reasons are used as they
      // stand.
      EXPECT_EQ(warned[0], "Warning: " + path + " is not an orvocli hash cache (" +
                               (std::string(k.why) == "without orvocli's mark" ? "an SQLite database without orvocli's mark"
                                                                               : k.why) +
                               "); going on without it and leaving it as it is (ORVO_HASH_CACHE names the cache file, "
                               "or off)");
      EXPECT_EQ(snapshot(), before) << "run " << run;
    }
    if (holder != nullptr) {
      // The other program must still be able to read its table. It is closed only after the last
      // snapshot, since closing the last connection writes the log back and would change the
      // files.
      EXPECT_EQ(sqlite3_exec(holder, "SELECT x FROM notes", nullptr, nullptr, nullptr), SQLITE_OK);
      sqlite3_close(holder);
      holder = nullptr;
    }
  }
}

// A cache made by an earlier version holds its mark in its WAL until the WAL
// is written back (a run still going, or one that was killed): it is ours.
TEST_F(HashCacheTest, AMarkStillInTheWalIsOurs) {
  // Stays open until the lookup is done: closing it would move the log into the main file, and the
  // case would be gone.
  sqlite3* maker = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &maker), SQLITE_OK);
  // The table, the mark and the version are set in one transaction, so they reach the log
  // together. The row repeats the fields of Base(), nanosecond times included, so that the lookup
  // below can hit.
  const std::string made =
      "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; BEGIN IMMEDIATE;"
      " CREATE TABLE hashes(dev INTEGER NOT NULL, ino INTEGER NOT NULL, size INTEGER NOT NULL,"
      " mtime_ns INTEGER NOT NULL, ctime_ns INTEGER NOT NULL, sha1 TEXT NOT NULL, PRIMARY KEY (dev, ino)) WITHOUT ROWID;"
      " PRAGMA application_id=" + std::to_string(0x4f52564f) + "; PRAGMA user_version=1;"
      " INSERT INTO hashes VALUES (2049, 77, 4096, " + std::to_string(kT) + ", " + std::to_string(kT + 5) + ", '" + kAbc +
      "'); COMMIT;";
  ASSERT_EQ(sqlite3_exec(maker, made.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(HashCache(path).Lookup(Base()), kAbc);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  sqlite3_close(maker);
}

TEST_F(HashCacheTest, LayoutsOfOthersAreLeftAloneAndOlderOnesRebuilt) {
  struct Case {
    const char* what;
    std::string sql;  // builds the file
    bool usable;      // the cache works on it afterwards
    std::string warning;
  };
  const std::string ours = "PRAGMA application_id=" + std::to_string(0x4f52564f) + ";";
  // The other program's database has to stay last: each round unlinks the file, and the checks
  // after the loop read the one that is left.
  const std::vector<Case> cases = {
      {"an empty file", "", true, ""},
      {"an older layout", ours + "PRAGMA user_version=0; CREATE TABLE hashes(path TEXT, sha1 TEXT);"
                                 "INSERT INTO hashes VALUES('/a', '" + kAbc + "');",
       true, "older layout"},
      {"a newer layout", ours + "PRAGMA user_version=99; CREATE TABLE later(x);", false, "newer"},
      {"another program's database", "CREATE TABLE notes(x); INSERT INTO notes VALUES('keep me');", false,
       "not an orvocli hash cache"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    ::unlink(path.c_str());
    if (k.sql.empty()) {
      Write("hashes.db", "");
    } else {
      Sql(path, k.sql);
    }
    ::testing::internal::CaptureStderr();
    {
      HashCache c(path);
      c.Store(Base(), kAbc);
      c.Flush();
      // Where the layout is not usable, the store is dropped and the lookup misses, with no error
      // for the caller.
      EXPECT_EQ(c.Lookup(Base()).has_value(), k.usable);
    }
    std::vector<std::string> warned = Lines(::testing::internal::GetCapturedStderr());
    // An empty file is taken over without a word, as a new cache would be.
    if (k.warning.empty()) {
      EXPECT_TRUE(warned.empty());
    } else {
      ASSERT_EQ(warned.size(), 1u);
      EXPECT_NE(warned[0].find(k.warning), std::string::npos) << warned[0];
      EXPECT_NE(warned[0].find(path), std::string::npos) << warned[0];
    }
    if (k.usable) {
      EXPECT_EQ(Sql(path, "PRAGMA user_version"), "1");
      // One row comes back for each column. The older layout had two, so 6 shows that the table
      // was made anew.
      EXPECT_EQ(Sql(path, "SELECT count(*) FROM pragma_table_info('hashes')"), "6");
    }
  }
  // The other program's data is still there, untouched.
  EXPECT_EQ(Sql(path, "SELECT x FROM notes"), "keep me");
  EXPECT_EQ(Sql(path, "SELECT count(*) FROM sqlite_master WHERE name = 'hashes'"), "0");
}

TEST_F(HashCacheTest, ALockedCacheIsBypassedNotWaitedFor) {
  struct Case {
    const char* what;
    const char* journal;  // the holder's journal mode
    const char* lock;     // what it holds
    bool openFirst;       // the cache is in use before the lock is taken
  };
  const std::vector<Case> cases = {
      {"a rollback journal's exclusive lock at open", "DELETE", "BEGIN EXCLUSIVE", false},
      {"a WAL writer at open", "WAL", "BEGIN IMMEDIATE", false},
      {"a WAL writer while in use", "WAL", "BEGIN IMMEDIATE", true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    ::unlink(path.c_str());
    {
      HashCache seed(path);
      // Written when the scope ends. This row is the one looked up again after the lock is
      // released.
      seed.Store(Base(), kAbc);
    }
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &holder), SQLITE_OK);
    // Set before the cache uses the file, since SQLite can leave WAL mode only when no other
    // connection has the database open.
    ASSERT_EQ(sqlite3_exec(holder, (std::string("PRAGMA journal_mode=") + k.journal).c_str(), nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
    HashCache c(path, Quick());
    if (k.openFirst) {
      // A hit here proves that the cache was reading the file before the lock. In the other cases
      // its first store or lookup comes after it.
      EXPECT_EQ(c.Lookup(Base()), kAbc);
    }
    // The holder writes, so that an exclusive lock is really taken.
    ASSERT_EQ(sqlite3_exec(holder, k.lock, nullptr, nullptr, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "INSERT INTO hashes VALUES (9, 9, 9, 9, 9, 'x')", nullptr, nullptr, nullptr),
              SQLITE_OK);
    ::testing::internal::CaptureStderr();
    struct stat other = Stat(1, 1, 1, kT, kT);
    c.Store(other, kAbd);
    c.Flush();
    // Waiting out the 20 ms each time would cost these calls a full second.
    for (int i = 0; i < 50; ++i) c.Lookup(other);  // bypassed: no wait each time
    // The entry could not be written, and it is not answered from memory either.
    EXPECT_EQ(c.Lookup(other), std::nullopt);
    std::vector<std::string> warned = Lines(::testing::internal::GetCapturedStderr());
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_NE(warned[0].find("locked"), std::string::npos) << warned[0];
    // Takes back the holder's own row and frees the file for the fresh object below.
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    c.Close();
    // Once the lock is gone the file is whole and in use again.
    EXPECT_EQ(HashCache(path).Lookup(Base()), kAbc);
  }
}

TEST_F(HashCacheTest, TwoProcessesShareTheFile) {
  auto fill = [&](uint64_t first) {
    HashCache::Options o;
    o.flush_entries = 16;  // many small transactions, interleaved with the other process's
    // Long enough for the two writers to wait for each other; a short wait could end in a bypass
    // and lose rows.
    o.busy_timeout = std::chrono::milliseconds(5000);
    HashCache c(path, o);
    for (uint64_t i = first; i < first + 400; ++i) c.Store(Stat(1, i, 1, kT, kT), kAbc);
  };
  // The child starts before this process opens the file (a connection must
  // not cross a fork), and writes once the parent's connection is open.
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  ::testing::internal::CaptureStderr();
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    char b;
    ::close(go[1]);
    // Blocks until the parent sends its byte. The child has closed its own write end, so if the
    // parent dies the read returns 0 and the child leaves with 2 instead of hanging.
    if (read(go[0], &b, 1) != 1) _exit(2);
    fill(1000);
    // Leaves without the exit handlers and buffered output inherited from the parent's test run.
    // The cache inside fill is already destroyed by now, so its rows are written.
    _exit(0);
  }
  ::close(go[0]);
  HashCache early(path);
  // Makes the parent use the file before the child writes; the miss shows that the child has not
  // started.
  EXPECT_EQ(early.Lookup(Stat(1, 1000, 1, kT, kT)), std::nullopt);
  ASSERT_EQ(write(go[1], "g", 1), 1);
  ::close(go[1]);
  fill(0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The child inherits the captured stream, so this covers warnings from both processes.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  HashCache later(path);
  early.Flush();  // a new read of the file
  for (HashCache* c : {&early, &later}) {
    int found = 0;
    // The first and last inode of each process's range, so a batch lost at either end shows.
    for (uint64_t i : {0, 399, 1000, 1399}) found += c->Lookup(Stat(1, i, 1, kT, kT)).has_value();
    EXPECT_EQ(found, 4);
  }
  // Two disjoint ranges of 400: fewer rows would mean that one process dropped or overwrote the
  // other's.
  EXPECT_EQ(Sql(path, "SELECT count(*) FROM hashes"), "800");
}

TEST_F(HashCacheTest, ManyThreadsAtOnce) {
  HashCache::Options o;
  o.flush_entries = 64;
  HashCache c(path, o);
  Write("shared.txt", "abc");
  constexpr int kThreads = 8, kEach = 500;
  std::vector<std::thread> threads;
  // Each thread writes only its own element, so the counts need no lock; they are read after the
  // joins.
  std::vector<int> ownHits(kThreads), fileErrors(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // The ranges do not overlap: thread 2 at step 10 has inode 2 * 500 + 10 = 1010.
        struct stat st = Stat(1, static_cast<uint64_t>(t * kEach + i), i, kT, kT);
        c.Store(st, kAbc);
        ownHits[t] += c.Lookup(st).has_value();
        // Asks for a neighbour's entry, which may or may not be stored yet. The result is left
        // unchecked; the call is there to mix reads with the other thread's stores.
        c.Lookup(Stat(1, static_cast<uint64_t>(((t + 1) % kThreads) * kEach + i), i, kT, kT));
        if (i % 50 == 0) {
          auto [sum, err] = Sha1OfLocalFile(dir + "/shared.txt", false, c);
          fileErrors[t] += err || sum.sha1 != kAbc;
        }
        // Flushes from several threads run into the stores and lookups of the others.
        if (i % 100 == 0) c.Flush();
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(ownHits[t], kEach);
    EXPECT_EQ(fileErrors[t], 0);
  }
  HashCacheCounters n = c.Counters();
  EXPECT_EQ(n.lookups, n.hits + n.misses);
  // At least 4000, not exactly: hashing the shared file may add stores of its own.
  EXPECT_GE(n.stores, static_cast<uint64_t>(kThreads * kEach));
  c.Close();
  // The condition keeps the row of the shared file out, so just the threads' own entries are
  // counted.
  EXPECT_EQ(Sql(path, "SELECT count(*) FROM hashes WHERE dev = 1 AND ino < " + std::to_string(kThreads * kEach)),
            std::to_string(kThreads * kEach));
}

TEST_F(HashCacheTest, OffStoresNothing) {
  HashCache c("");
  c.Store(Base(), kAbc);
  c.Flush();
  EXPECT_EQ(c.Lookup(Base()), std::nullopt);
  Write("f.txt", "abc");
  auto [sum, err] = Sha1OfLocalFile(dir + "/f.txt", false, c);
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(sum.sha1, kAbc);
  EXPECT_TRUE(sum.read);
  // One lookup is the direct call and the other is made while hashing. The store is not counted,
  // because nothing was kept.
  EXPECT_EQ(c.Counters().String(), "lookups=2 hits=0 misses=2 reads=1 stores=0 racy=0");
}

TEST_F(HashCacheTest, TheEnvironmentNamesTheFile) {
  const char* saved = std::getenv("ORVO_HASH_CACHE");
  // Copied, because the setenv calls below may invalidate the pointer from getenv. After that,
  // saved serves only to tell whether the variable was set.
  const std::string savedValue = saved ? saved : "";
  const char* home = std::getenv("HOME");
  ASSERT_NE(home, nullptr);
  const std::string h = home;
  struct Case {
    const char* value;  // nullptr: unset
    std::string path;
  };
  const std::vector<Case> cases = {
      {nullptr, h + "/.orvocli/hashes.db"}, {"", h + "/.orvocli/hashes.db"}, {"off", ""}, {"OFF", ""},
      {"/tmp/x/h.db", "/tmp/x/h.db"},       {"~/c/h.db", h + "/c/h.db"},    {"rel.db", "rel.db"},
  };
  // With a home of /home/u, "~/c/h.db" becomes "/home/u/c/h.db", while a relative name is passed
  // on as it stands.
  for (const Case& k : cases) {
    if (k.value) {
      setenv("ORVO_HASH_CACHE", k.value, 1);
    } else {
      unsetenv("ORVO_HASH_CACHE");
    }
    auto [p, err] = HashCache::DefaultPath();
    EXPECT_FALSE(err);
    EXPECT_EQ(p, k.path) << (k.value ? k.value : "(unset)");
  }
  // Puts the environment back for the tests that follow in this process, unsetting the variable if
  // it was not there before.
  if (saved) {
    setenv("ORVO_HASH_CACHE", savedValue.c_str(), 1);
  } else {
    unsetenv("ORVO_HASH_CACHE");
  }
}

// The digest of a local file through the cache.
class LocalSha1Test : public HashCacheTest {};

TEST_F(LocalSha1Test, AKnownFileIsNotReadAgainUnlessForced) {
  HashCache::Options o;
  o.racy_margin = std::chrono::nanoseconds(0);  // the file was written just now
  HashCache c(path, o);
  Write("f.txt", "abc");
  const std::string f = dir + "/f.txt";
  struct Step {
    bool force;
    bool read;
  };
  // The first step misses and reads, the second is answered by the cache, the third reads because
  // it is forced, and the fourth is answered again.
  for (Step s : {Step{false, true}, Step{false, false}, Step{true, true}, Step{false, false}}) {
    auto [sum, err] = Sha1OfLocalFile(f, s.force, c);
    ASSERT_FALSE(err) << err.text();
    EXPECT_EQ(sum.sha1, kAbc);
    EXPECT_EQ(sum.read, s.read) << "force " << s.force;
  }
  // The forced step makes no lookup, so four steps give three. It still stores what it read, which
  // makes two stores.
  EXPECT_EQ(c.Counters().String(), "lookups=3 hits=2 misses=1 reads=2 stores=2 racy=0");
}

TEST_F(LocalSha1Test, ARacilyNewFileIsNotStoredSoASameSizeChangeIsSeen) {
  HashCache::Options o;
  o.racy_margin = std::chrono::hours(1);  // as if each read came right after the write
  HashCache c(path, o);
  const std::string f = dir + "/f.txt";
  Write("f.txt", "abc");
  auto first = Sha1OfLocalFile(f, false, c);
  ASSERT_FALSE(first.err);
  EXPECT_EQ(first.value.sha1, kAbc);
  // Within the same tick of the file clock the key may stay the same.
  Write("f.txt", "abd");
  // Both contents are 3 bytes long. Had the first digest been stored, an unchanged key would
  // return it here for the new content.
  auto second = Sha1OfLocalFile(f, false, c);
  ASSERT_FALSE(second.err);
  EXPECT_EQ(second.value.sha1, kAbd);
  EXPECT_TRUE(second.value.read);
  // Both digests were held back for being too fresh, and each is counted.
  EXPECT_EQ(c.Counters().racy, 2u);
  EXPECT_EQ(c.Counters().stores, 0u);
}

TEST_F(LocalSha1Test, TheWholeFileWhateverThePositionAndReadErrors) {
  HashCache c("");
  Write("f.txt", "xxabc");
  int fd = ::open((dir + "/f.txt").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  char two[2];
  // Moves the file position to 2. What is left is exactly "abc", so hashing from there would give
  // kAbc and not the digest of the whole file.
  ASSERT_EQ(read(fd, two, 2), 2);
  auto whole = Sha1OfOpenFile(fd, "f.txt", false, c);
  ::close(fd);
  ASSERT_FALSE(whole.err);
  EXPECT_EQ(whole.value.sha1, "a40c6940c0528a1e8400b93fab0b0d6a8506a538");  // SHA-1 of "xxabc"

  auto folder = Sha1OfLocalFile(dir, false, c);
  // A folder can be opened for reading and fails at the first read, so the message starts with
  // "read"; a missing file fails at "open".
  EXPECT_EQ(folder.err.text(), "read " + dir + ": Is a directory");
  auto missing = Sha1OfLocalFile(dir + "/none", false, c);
  EXPECT_EQ(missing.err.text(), "open " + dir + "/none: no such file or directory");
}

TEST_F(LocalSha1Test, AFileWhoseSizeSaysNothingIsNeverRemembered) {
  HashCache::Options o;
  // No margin, so the racy rule cannot be the reason that nothing is stored.
  o.racy_margin = std::chrono::nanoseconds(0);
  HashCache c(path, o);
  for (int i = 0; i < 2; ++i) {
    auto r = Sha1OfLocalFile("/proc/self/stat", false, c);  // size 0, content changes
    ASSERT_FALSE(r.err) << r.err.text();
    // True in the second round as well: the first left nothing behind that could answer.
    EXPECT_TRUE(r.value.read);
  }
  EXPECT_EQ(c.Counters().stores, 0u);
}

}  // namespace
}  // namespace orvo::drive
