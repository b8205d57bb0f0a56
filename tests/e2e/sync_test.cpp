// sync end to end against the emulator: changes that keep the size are
// found both ways, an unchanged re-run reads no file and sends no storage
// request, removals happen only when every transfer went through and within
// --max-delete, a dry run changes nothing, a replacement killed half way
// leaves the old content whole and the re-run completes it, filters leave out
// what they match (and their inputs are bounded), a corrupt hash cache is
// rebuilt with one warning while a file that is not one is left alone, an
// unwritable home folder stops nothing, names that repeat in a remote folder
// fail, and two syncs at once lose nothing.
#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <regex>
#include <set>
#include <thread>

#include "drive/part_size.h"
#include "transfer_fixture.h"

namespace orvo::e2e {
namespace {

using namespace std::chrono_literals;

class SyncTest : public CpTest {
 protected:
  void SetUp() override {
    CpTest::SetUp();
    fs::create_directories(Local(""));
  }
  // Every file below a remote folder, "path: content", by listing the
  // emulator and downloading nothing (content read through storage links).
  std::set<std::string> RemoteTree(const std::string& folderPath) {
    std::string down = Local("peek" + std::to_string(++peeks_));
    CliRun r = Run({"cp", "1:" + folderPath, "@" + down});
    EXPECT_EQ(r.status, 0) << r.out;
    return LocalTree(down);
  }
  std::set<std::string> LocalTree(const std::string& root) {
    std::set<std::string> out;
    if (!fs::exists(root)) return out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      if (e.is_regular_file()) out.insert(fs::relative(e.path(), root).string() + ": " + ReadFile(e.path().string()));
    }
    return out;
  }
  // The hash cache's counters of the last run (its log is at debug level).
  std::string CacheCounters() {
    std::string log = Log();
    auto at = log.rfind("Call:drive.HashCache");
    if (at == std::string::npos) return "";
    auto from = log.find("Counters:", at);
    return log.substr(from + 9, log.find('\t', from) - from - 9);
  }
  CliRun Sync(std::vector<std::string> args) {
    args.insert(args.begin(), {"--config", Config(), "sync"});
    return Run(args);
  }
  std::string Config() {
    std::string path = home + "/debug.json";
    if (!fs::exists(path)) WriteFile(path, R"({"LogLevel": "DEBUG"})");
    return path;
  }
  // Files old enough for the hash cache to remember what it reads of them.
  void Settle() { std::this_thread::sleep_for(250ms); }
  int peeks_ = 0;
};

TEST_F(SyncTest, ChangesThatKeepTheSizeAreFoundBothWays) {
  std::string src = Local("up");
  WriteFile(src + "/a.txt", "version one\n");
  WriteFile(src + "/sub/b.txt", "bee\n");
  Settle();
  CliRun first = Sync({"@" + src, "1:/mirror"});
  ASSERT_EQ(first.status, 0) << first.out;
  EXPECT_THAT(first.Lines(), Contains("2 copied, 0 replaced, 0 deleted, 0 unchanged, 0 failed; 16 bytes moved"));

  // Same size, and the modification time put back: the change time and the
  // content hash still tell.
  struct stat before {};
  ASSERT_EQ(::stat((src + "/a.txt").c_str(), &before), 0);
  WriteFile(src + "/a.txt", "version two\n");
  struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, (src + "/a.txt").c_str(), times, 0), 0);
  CliRun again = Sync({"@" + src, "1:/mirror"});
  ASSERT_EQ(again.status, 0) << again.out;
  EXPECT_THAT(again.Lines(), Contains("0 copied, 1 replaced, 0 deleted, 1 unchanged, 0 failed; 12 bytes moved"));
  EXPECT_EQ(RemoteTree("/mirror"), (std::set<std::string>{"a.txt: version two\n", "sub/b.txt: bee\n"}));

  // Down: the remote file changes, keeping its size.
  std::string dst = Local("down");
  ASSERT_EQ(Sync({"1:/mirror", "@" + dst}).status, 0);
  json mirror = Child("root", "mirror");
  std::string sub = Child(mirror["file_id"], "sub")["file_id"];
  Api("/v2/file/delete", {{"drive_id", "1"}, {"file_id", Child(sub, "b.txt")["file_id"]}}, 204);
  FileWith("b.txt", "BEE\n", sub);
  CliRun down = Sync({"1:/mirror", "@" + dst});
  ASSERT_EQ(down.status, 0) << down.out;
  EXPECT_THAT(down.Lines(), Contains("0 copied, 1 replaced, 0 deleted, 1 unchanged, 0 failed; 4 bytes moved"));
  EXPECT_EQ(LocalTree(dst), (std::set<std::string>{"a.txt: version two\n", "sub/b.txt: BEE\n"}));
}

TEST_F(SyncTest, AnUnchangedReRunReadsNoFileAndSendsNoStorageRequest) {
  std::string src = Local("tree");
  for (int i = 0; i < 12; ++i) WriteFile(src + "/d" + std::to_string(i % 3) + "/f" + std::to_string(i), "x" + std::to_string(i));
  Settle();
  ASSERT_EQ(Sync({"@" + src, "1:/tree"}).status, 0);
  std::string dst = Local("back");
  ASSERT_EQ(Sync({"1:/tree", "@" + dst}).status, 0);
  struct Case {
    std::vector<std::string> args;
  } cases[] = {{{"@" + src, "1:/tree"}}, {{"1:/tree", "@" + dst}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    ResetStats();
    CliRun r = Sync(c.args);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_THAT(r.Lines(), Contains("0 copied, 0 replaced, 0 deleted, 12 unchanged, 0 failed; 0 bytes moved"));
    EXPECT_EQ(Calls("/_storage/upload") + Calls("/_storage/download") + Calls("/v2/file/get_download_url") +
                  Calls("/v2/file/create"),
              0);
    EXPECT_THAT(CacheCounters(), HasSubstr(" reads=0 ")) << CacheCounters();
  }
}

// A failed transfer: nothing is removed, and the run says so. More removals
// than --max-delete allows: none, and the run fails.
TEST_F(SyncTest, RemovalsOnlyAfterEveryTransferAndWithinTheLimit) {
  std::string src = Local("src");
  WriteFile(src + "/keep.txt", "keep\n");
  WriteFile(src + "/change.txt", "old\n");
  Settle();
  ASSERT_EQ(Sync({"@" + src, "1:/d"}).status, 0);
  std::string d = Child("root", "d")["file_id"];
  for (const char* n : {"gone1", "gone2", "gone3"}) FileWith(n, "orphan", d);
  WriteFile(src + "/change.txt", "new content\n");

  Fault({{"api_error", {{"count", 1}, {"status", 400}, {"code", "InvalidParameter"}, {"path", "/v2/file/create"}}}});
  CliRun failed = Sync({"--delete", "@" + src, "1:/d"});
  EXPECT_EQ(failed.status, 1) << failed.out;
  EXPECT_THAT(failed.Lines(), Contains("not deleting 3 entries: the run had failures"));
  EXPECT_FALSE(Child(d, "gone1").is_null());

  CliRun capped = Sync({"--delete", "--max-delete", "2", "@" + src, "1:/d"});
  EXPECT_EQ(capped.status, 1) << capped.out;
  EXPECT_THAT(capped.out, HasSubstr("3 entries to delete, more than --max-delete 2: nothing was deleted"));
  EXPECT_FALSE(Child(d, "gone3").is_null());

  CliRun done = Sync({"--delete", "--max-delete", "3", "@" + src, "1:/d"});
  EXPECT_EQ(done.status, 0) << done.out;
  for (const char* n : {"gone1", "gone2", "gone3"}) EXPECT_EQ(CountIn(done.out, "deleted /d/" + std::string(n) + "\n"), 1);
  EXPECT_EQ(RemoteTree("/d"), (std::set<std::string>{"change.txt: new content\n", "keep.txt: keep\n"}));
}

// A dry run prints what it would do and makes no call that creates, moves
// or deletes, and no local write.
TEST_F(SyncTest, ADryRunChangesNothingAnywhere) {
  std::string src = Local("src");
  WriteFile(src + "/same.txt", "same\n");
  WriteFile(src + "/changed.txt", "before\n");
  Settle();
  ASSERT_EQ(Sync({"@" + src, "1:/d"}).status, 0);
  std::string d = Child("root", "d")["file_id"];
  FileWith("orphan.txt", "orphan\n", d);
  WriteFile(src + "/changed.txt", "after, longer\n");
  WriteFile(src + "/new/n.txt", "new\n");
  ResetStats();
  CliRun up = Sync({"-n", "--delete", "@" + src, "1:/d"});
  ASSERT_EQ(up.status, 0) << up.out;
  std::vector<std::string> lines = up.Lines();
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"dry run: 1 to copy, 1 to replace, 1 to delete, 1 unchanged, 0 failed; 18 bytes would move",
                                             "server/client: N/M ms", "would copy " + src + "/new/n.txt -> /d/new/n.txt",
                                             "would delete /d/orphan.txt",
                                             "would replace " + src + "/changed.txt -> /d/changed.txt"}));
  for (const char* path : {"/v2/file/create", "/v2/file/move", "/v2/file/delete", "/v2/file/complete",
                           "/_storage/upload"}) {
    EXPECT_EQ(Calls(path), 0) << path;
  }

  std::string dst = Local("dst");
  WriteFile(dst + "/local-only.txt", "stays\n");
  std::set<std::string> before = LocalTree(dst);
  CliRun down = Sync({"--dry-run", "--delete", "1:/d", "@" + dst});
  ASSERT_EQ(down.status, 0) << down.out;
  EXPECT_THAT(down.Lines(), Contains("would delete " + dst + "/local-only.txt"));
  EXPECT_EQ(LocalTree(dst), before);
  EXPECT_EQ(std::distance(fs::directory_iterator(dst), fs::directory_iterator()), 1);
}

// kill -9 while a replacement's parts go up: the old file stays whole and in
// place; the next run resumes or redoes the replacement and leaves no
// temporary behind.
TEST_F(SyncTest, AKilledReplacementLeavesTheOldFileWholeAndTheReRunCompletesIt) {
  std::string src = Local("src");
  std::string oldContent = RandomBytes(16 * kMiB, 1), newContent = RandomBytes(16 * kMiB, 2);
  WriteFile(src + "/big.bin", oldContent);
  Settle();
  ASSERT_EQ(Sync({"@" + src, "1:/r"}).status, 0);
  WriteFile(src + "/big.bin", newContent);
  Settle();
  Fault({{"delay", {{"count", 2}, {"ms", 4000}, {"path", "/_storage/up/"}}}});
  ResetStats();
  testsupport::ProcessOptions opts;
  std::thread killer;
  opts.on_start = [&](pid_t pid) {
    killer = std::thread([this, pid] {
      for (int i = 0; i < 400 && Calls("/v2/file/get_upload_url") < 1; ++i) std::this_thread::sleep_for(10ms);
      std::this_thread::sleep_for(300ms);
      ::kill(pid, SIGKILL);
    });
  };
  CliRun killed = RunWith({"sync", "@" + src, "1:/r"}, opts);
  killer.join();
  EXPECT_NE(killed.status, 0);
  std::string r = Child("root", "r")["file_id"];
  std::string back = Local("old.bin");
  ASSERT_EQ(Run({"cp", "1:/r/big.bin", "@" + back}).status, 0);
  EXPECT_TRUE(ReadFile(back) == oldContent);
  std::this_thread::sleep_for(4s);  // the held parts end

  CliRun again = Sync({"@" + src, "1:/r"});
  ASSERT_EQ(again.status, 0) << again.out;
  EXPECT_THAT(again.Lines(), Contains(::testing::StartsWith("0 copied, 1 replaced, 0 deleted, 0 unchanged, 0 failed")));
  std::vector<std::string> names;
  json listed = Api("/v2/file/list", {{"drive_id", "1"}, {"parent_file_id", r}, {"limit", 100}});
  for (const auto& it : listed["items"]) names.push_back(it.value("name", ""));
  EXPECT_EQ(names, std::vector<std::string>{"big.bin"}) << again.out;
  std::string fresh = Local("new.bin");
  ASSERT_EQ(Run({"cp", "1:/r/big.bin", "@" + fresh}).status, 0);
  EXPECT_TRUE(ReadFile(fresh) == newContent);
}

// A replacement cut short whose old file is removed on the drive meanwhile:
// the next run copies the file afresh and leaves no temporary behind.
TEST_F(SyncTest, ACutReplacementIsNotLeftBehindWhenItsFileIsGone) {
  std::string src = Local("src");
  std::string content = RandomBytes(drive::PartUploadMaxSize + 1000, 5);
  WriteFile(src + "/f.bin", content);
  ASSERT_EQ(Sync({"@" + src, "1:/g"}).status, 0);
  content[100] = static_cast<char>(content[100] ^ 1);
  WriteFile(src + "/f.bin", content);
  Fault({{"api_error", {{"count", 3}, {"status", 400}, {"code", "InvalidParameter"}, {"path", "/v2/file/complete"}}}});
  EXPECT_EQ(Sync({"@" + src, "1:/g"}).status, 1);
  api->Control("DELETE", "/_emulator/faults");
  std::string g = Child("root", "g")["file_id"];
  Api("/v2/file/delete", {{"drive_id", "1"}, {"file_id", Child(g, "f.bin")["file_id"]}}, 204);
  CliRun again = Sync({"--delete", "@" + src, "1:/g"});
  ASSERT_EQ(again.status, 0) << again.out;
  json listed = Api("/v2/file/list", {{"drive_id", "1"}, {"parent_file_id", g}, {"limit", 100}});
  std::vector<std::string> names;
  for (const auto& it : listed["items"]) names.push_back(it.value("name", ""));
  EXPECT_EQ(names, std::vector<std::string>{"f.bin"});
}

TEST_F(SyncTest, FiltersLeaveOutWhatTheyMatch) {
  std::string src = Local("src");
  for (const char* f : {"keep.txt", "skip.log", "sub/x.txt", "sub/y.log", "build/z.txt", ".git/config", "deep/a/b.txt"}) {
    WriteFile(src + "/" + f, f);
  }
  struct Case {
    std::vector<std::string> rules;
    std::set<std::string> kept;
  } cases[] = {
      {{"--exclude", "*.log", "--exclude", "build/"},
       {"keep.txt", "sub/x.txt", ".git/config", "deep/a/b.txt"}},
      {{"--include", "*.txt"}, {"keep.txt", "sub/x.txt", "build/z.txt", "deep/a/b.txt"}},
      {{"--include", "sub/y.log", "--exclude", "*.log", "--exclude", ".*", "--include", "*"},
       {"keep.txt", "sub/x.txt", "sub/y.log", "build/z.txt", "deep/a/b.txt"}},
      {{"--include", "sub/y.log"}, {"sub/y.log"}},
      {{"--exclude", "/deep/**", "--exclude", "x.txt"}, {"keep.txt", "skip.log", "sub/y.log", "build/z.txt", ".git/config"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string dst = "/f" + std::to_string(++n);
    std::vector<std::string> args = c.rules;
    args.push_back("@" + src);
    args.push_back("1:" + dst);
    CliRun r = Sync(args);
    ASSERT_EQ(r.status, 0) << r.out;
    std::set<std::string> got;
    for (const auto& line : RemoteTree(dst)) got.insert(line.substr(0, line.find(':')));
    EXPECT_EQ(got, c.kept) << testing::PrintToString(c.rules);
  }
  // cp takes the same flags.
  std::vector<std::string> cp = {"cp", "--exclude", "*.log", "--exclude", "build/", "@" + src + "/", "1:/cp"};
  ASSERT_EQ(Run(cp).status, 0);
  std::set<std::string> got;
  for (const auto& line : RemoteTree("/cp")) got.insert(line.substr(0, line.find(':')));
  EXPECT_EQ(got, (std::set<std::string>{"keep.txt", "sub/x.txt", "deep/a/b.txt"}));  // cp leaves out dot-names too

  CliRun bad = Sync({"--exclude", "[oops", "@" + src, "1:/bad"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_THAT(bad.out, HasSubstr("--exclude: ")) << bad.out;
}

// A damaged cache of ours is rebuilt with one warning; the run goes on.
TEST_F(SyncTest, ACorruptHashCacheIsRebuiltWithOneWarning) {
  std::string cache = home + "/hashes.db";
  std::string src = Local("src");
  WriteFile(src + "/a.txt", "a\n");
  WriteFile(src + "/b.txt", "b\n");
  Settle();
  CliRun made = Run({"sync", "@" + src, "1:/c"}, {{"ORVO_HASH_CACHE", cache}});
  ASSERT_EQ(made.status, 0) << made.out << made.err;
  ASSERT_EQ(made.err, "");
  // Garbage over the pages behind the cache's sound first page.
  int fd = ::open(cache.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  std::string junk(8192, '\xee');
  ASSERT_EQ(pwrite(fd, junk.data(), junk.size(), 4096), static_cast<ssize_t>(junk.size()));
  ::close(fd);
  CliRun r = Run({"sync", "@" + src, "1:/c"}, {{"ORVO_HASH_CACHE", cache}});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Warning: the hash cache " + cache + " was damaged ("));
  EXPECT_THAT(r.err, HasSubstr("); it has been rebuilt\n"));
  EXPECT_THAT(r.Lines(), Contains("0 copied, 0 replaced, 0 deleted, 2 unchanged, 0 failed; 0 bytes moved"));
  CliRun again = Run({"--config", Config(), "sync", "@" + src, "1:/c"}, {{"ORVO_HASH_CACHE", cache}});
  EXPECT_EQ(again.err, "");
  EXPECT_THAT(again.Lines(), Contains("0 copied, 0 replaced, 0 deleted, 2 unchanged, 0 failed; 0 bytes moved"));
  EXPECT_THAT(CacheCounters(), HasSubstr(" hits=2 misses=0 reads=0 "));
}

// A file named as the cache that is not ours (a text file, another program's
// database, sound or damaged) is left byte for byte: every run says so once
// and works without the cache.
TEST_F(SyncTest, AHashCacheFileThatIsNotOursIsLeftAsItIs) {
  std::string src = Local("src");
  WriteFile(src + "/a.txt", "a\n");
  WriteFile(src + "/b.txt", "b\n");
  Settle();
  const std::string cache = home + "/other.db";
  auto database = [&](bool damaged) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(cache.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TABLE notes(x); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n"
                           " WHERE i < 500) INSERT INTO notes SELECT printf('%0200d', i) FROM n;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    if (damaged) {
      int fd = ::open(cache.c_str(), O_WRONLY);
      ASSERT_GE(fd, 0);
      std::string junk(8192, '\xee');
      ASSERT_EQ(pwrite(fd, junk.data(), junk.size(), 8192), static_cast<ssize_t>(junk.size()));
      ::close(fd);
    }
  };
  struct Case {
    const char* what;
    std::function<void()> make;
    const char* reason;
  } cases[] = {
      {"a text file", [&] { WriteFile(cache, std::string(4096, 'G')); }, "not an SQLite database"},
      {"another program's database", [&] { database(false); }, "an SQLite database without orvocli's mark"},
      {"another program's damaged database", [&] { database(true); }, "an SQLite database without orvocli's mark"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(cache);
    c.make();
    const std::string before = ReadFile(cache);
    const std::string dst = "1:/n" + std::to_string(++n);
    for (const char* want : {"2 copied, 0 replaced, 0 deleted, 0 unchanged, 0 failed; 4 bytes moved",
                             "0 copied, 0 replaced, 0 deleted, 2 unchanged, 0 failed; 0 bytes moved"}) {
      CliRun r = Run({"sync", "@" + src, dst}, {{"ORVO_HASH_CACHE", cache}});
      EXPECT_EQ(r.status, 0) << r.out;
      EXPECT_THAT(r.Lines(), Contains(want));
      EXPECT_EQ(r.err, "Warning: " + cache + " is not an orvocli hash cache (" + c.reason +
                           "); going on without it and leaving it as it is (ORVO_HASH_CACHE names the cache file, or "
                           "off)\n");
      EXPECT_TRUE(ReadFile(cache) == before);
      EXPECT_FALSE(fs::exists(cache + "-wal"));
      EXPECT_FALSE(fs::exists(cache + "-journal"));
    }
  }
}

// A home folder that cannot be written: the log and the cache, each said
// once, and the sync itself as always.
TEST_F(SyncTest, AHomeFolderThatCannotBeWrittenGivesOneWarningEach) {
  std::string src = Local("src");
  WriteFile(src + "/a.txt", "a\n");
  struct Case {
    const char* what;
    std::function<void()> make;
  };
  std::vector<Case> cases = {{"a file where the program's folder goes", [&] { WriteFile(home + "/.orvocli", "x"); }}};
  if (::geteuid() != 0) cases.push_back({"a read-only home folder", [&] { ::chmod(home.c_str(), 0555); }});
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(home + "/.orvocli");
    c.make();
    CliRun r = Run({"sync", "@" + src, "1:/h" + std::to_string(++n)});
    ::chmod(home.c_str(), 0755);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_THAT(r.Lines(), Contains("1 copied, 0 replaced, 0 deleted, 0 unchanged, 0 failed; 2 bytes moved"));
    // The two warnings and nothing else: the log's records are not kept.
    std::vector<std::string> warnings = SplitLines(r.err);
    ASSERT_EQ(warnings.size(), 2u) << r.err;
    EXPECT_THAT(warnings[0], ::testing::StartsWith("Warning: the log file cannot be written (mkdir " + home + "/.orvocli: "));
    EXPECT_THAT(warnings[1],
                ::testing::StartsWith("Warning: the hash cache " + home + "/.orvocli/hashes.db cannot be used ("));
  }
}

// Filter inputs are bounded: an exclude file past 1 MiB (or one that never
// ends), a pattern past 4 KiB: refused before anything runs.
TEST_F(SyncTest, OversizedFilterInputsAreRefusedBeforeAnythingRuns) {
  std::string src = Local("src");
  WriteFile(src + "/a.txt", "a\n");
  const std::string longPattern(4097, '*');
  const std::string longLine = Local("long.exclude");
  WriteFile(longLine, "*.tmp\n" + longPattern + "\n");
  const std::string tooLong = "a pattern of 4097 bytes is longer than 4096 bytes (4 KiB), the most one may hold";
  struct Case {
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {{"sync", "--exclude-from", "/dev/zero"}, "--exclude-from: the exclude file /dev/zero is not a regular file or a pipe"},
      {{"sync", "--exclude", longPattern}, "--exclude: " + tooLong},
      {{"sync", "--include", longPattern}, "--include: " + tooLong},
      {{"sync", "--exclude-from", longLine}, "--exclude-from: " + longLine + ":2: " + tooLong},
      {{"cp", "--exclude-from", "/dev/zero"}, "--exclude-from: the exclude file /dev/zero is not a regular file or a pipe"},
      {{"cp", "--include", longPattern}, "--include: " + tooLong},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"@" + src, "1:/g"});
    CliRun r = Run(args);
    EXPECT_EQ(r.status, 1) << c.line;
    ASSERT_FALSE(r.Lines().empty());
    EXPECT_EQ(r.Lines()[0], c.line);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(Child("root", "g").is_null()) << c.line;
  }
}

// A name the remote folder holds twice: which one to replace cannot be told.
TEST_F(SyncTest, NamesThatRepeatInARemoteFolderFail) {
  std::string d = Folder("d");
  FileWith("dup.txt", "one\n", d);
  FileWith("dup.txt", "two\n", d);
  std::string src = Local("src");
  WriteFile(src + "/dup.txt", "mine\n");
  WriteFile(src + "/other.txt", "other\n");
  CliRun r = Sync({"@" + src, "1:/d"});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_TRUE(std::regex_search(r.out, std::regex("Error:/d/ holds 2 entries named \"dup.txt\" \\(file ids [0-9a-f]{40}, "
                                                  "[0-9a-f]{40}\\); none of them is replaced\n")))
      << r.out;
  EXPECT_THAT(r.Lines(), Contains("1 copied, 0 replaced, 0 deleted, 0 unchanged, 1 failed; 6 bytes moved"));
}

TEST_F(SyncTest, TwoSyncsOfOneTreeAtOnceLoseNothing) {
  std::string src = Local("src");
  std::set<std::string> want;
  for (int i = 0; i < 20; ++i) {
    std::string rel = "d" + std::to_string(i % 4) + "/f" + std::to_string(i);
    WriteFile(src + "/" + rel, "content " + std::to_string(i));
    want.insert(rel + ": content " + std::to_string(i));
  }
  Settle();
  auto one = std::async(std::launch::async, [&] { return Run({"sync", "-c", "3", "@" + src, "1:/both"}); });
  auto two = std::async(std::launch::async, [&] { return Run({"sync", "-c", "3", "@" + src, "1:/both"}); });
  CliRun a = one.get(), b = two.get();
  EXPECT_EQ(a.status, 0) << a.out;
  EXPECT_EQ(b.status, 0) << b.out;
  EXPECT_EQ(RemoteTree("/both"), want);
  CliRun again = Run({"sync", "@" + src, "1:/both"});
  EXPECT_THAT(again.Lines(), Contains("0 copied, 0 replaced, 0 deleted, 20 unchanged, 0 failed; 0 bytes moved"));
}

}  // namespace
}  // namespace orvo::e2e
