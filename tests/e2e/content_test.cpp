// cat, xxd/hex and sha1: the built orvocli against a real emulator, whole output
// lines compared (the timing line masked).
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "file_ops_fixture.h"

namespace orvo::e2e {
namespace {

// Puts known content on the emulated drive or in a temporary local folder, runs a command on it
// and compares the printed lines with ones worked out from that content or by sha1sum. Paths
// starting with "1:/" are read from the drive, those with "@" from the local disk. The cat test
// also checks which byte ranges were asked of the storage, and the sha1 cache test reads the
// SQLite file under HOME through QueryText, after the commands that fill it.
class ContentCommands : public FileOpsTest {};

// Repeats the alphabet, so a wrong start shows in the text: offset 1000 is 'm' (1000 % 26 = 12),
// while offset 0 is 'a'.
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
  return s;
}

TEST_F(ContentCommands, CatDefaultAndOpenEndedRanges) {
  std::string text = Pattern(5000);
  FileWith("cat_a.txt", text.substr(0, 1000));
  FileWith("cat_big.txt", text);
  // Drops the ranges recorded so far; the checks below expect just those of the latest cat.
  StorageRanges();
  EXPECT_EQ(RunLines({"cat", "1:/cat_a.txt"}), (Lines_{"orvocli cat 1:/cat_a.txt:", text.substr(0, 97), kTiming}));
  EXPECT_EQ(StorageRanges(), Lines_{"bytes=0-96"});
  // Both ends count: 1000 to 4072 is 3073 bytes. The file has 5000, so the limit on an open range
  // ends the output, not the end of the file.
  EXPECT_EQ(RunLines({"cat", "-r", "1000-", "1:/cat_big.txt"}),
            (Lines_{"orvocli cat 1:/cat_big.txt:", text.substr(1000, 3073), kTiming}));
  EXPECT_EQ(StorageRanges(), Lines_{"bytes=1000-4072"});
}

TEST_F(ContentCommands, CatEdgeFilesAndErrors) {
  FileWith("cat_one.txt", "x");
  Folder("cat_dir");
  // The literal is split after \xFF because the 'e' of "end" would otherwise be read as another
  // hex digit. It ends in the first two bytes of a three-byte UTF-8 character.
  FileWith("cat_bytes.bin", "ok\xFF" "end\xE4\xB8\xAD\xE4\xB8");
  EXPECT_EQ(RunLines({"cat", "1:/cat_one.txt"}), Lines_{kTiming});
  // The folder's error does not end the run early: one timing line closes it for both arguments.
  EXPECT_EQ(RunLines({"cat", "1:/cat_dir", "1:/cat_one.txt"}, 1), (Lines_{"catRun, 1:/cat_dir: Is a directory", kTiming}));
  EXPECT_EQ(RunLines({"cat", "1:/cat_bytes.bin"}),
            (Lines_{"orvocli cat 1:/cat_bytes.bin:", "ok\\xFFend中\\xE4\\xB8", kTiming}));
  // Range errors come before any timing line; a missing file is the lookup's error.
  EXPECT_EQ(RunLines({"cat", "-r", "0-2000", "1:/cat_one.txt"}, 1), Lines_{"verifyRange, range=0-2000 invalid"});
  EXPECT_EQ(RunLines({"cat", "1:/cat_none.txt"}, 1), (Lines_{"/cat_none.txt: No such file or directory", kTiming}));
}

TEST_F(ContentCommands, XxdAndHexDumps) {
  std::string bytes;
  // Each byte equals its offset, so a dumped row starts with the value of its own label.
  for (int i = 0; i < 100; ++i) bytes += static_cast<char>(i);
  FileWith("xxd_a.bin", bytes);
  EXPECT_EQ(RunLines({"xxd", "-r", "0-15", "1:/xxd_a.bin"}),
            (Lines_{"00000000: 0001 0203 0405 0607 0809 0a0b 0c0d 0e0f ", kTiming}));
  // 16-40 is 25 bytes: a full row of 16, then 9 ending in a lone "28" with no blank after it.
  // Labels count from the start of the file, not of the range.
  Lines_ dump{"00000010: 1011 1213 1415 1617 1819 1a1b 1c1d 1e1f ", "00000020: 2021 2223 2425 2627 28", kTiming};
  EXPECT_EQ(RunLines({"xxd", "-r", "16-40", "1:/xxd_a.bin"}), dump);
  EXPECT_EQ(RunLines({"hex", "-r", "16-40", "1:/xxd_a.bin"}), dump);
  // Unlike cat, xxd still prints the timing line after a range error.
  EXPECT_EQ(RunLines({"xxd", "-r", "0-2000", "1:/xxd_a.bin"}, 1), (Lines_{"verifyRange, range=0-2000 invalid", kTiming}));
  Folder("xxd_dir");
  EXPECT_EQ(RunLines({"xxd", "1:/xxd_dir"}, 1), (Lines_{"1:/xxd_dir: Is a directory", kTiming}));
}

TEST_F(ContentCommands, LocalCatAndXxdRunTheSystemPrograms) {
  std::string dir = orvo::testsupport::MakeTempDir("orvocli_local_");
  // The quote and blanks in the name would break a shell command that passed it unquoted.
  std::ofstream(dir + "/it's a file.txt") << "local text\n";
  CliRun r = RunIn({"cat", "@it's a file.txt"}, dir);
  EXPECT_EQ(r.Lines(), (Lines_{"local text", kTiming}));
  r = RunIn({"xxd", "@it's a file.txt"}, dir);
  EXPECT_EQ(r.Lines(), (Lines_{"00000000: 6c6f 6361 6c20 7465 7874 0a              local text.", kTiming}));
  orvo::testsupport::RemoveTree(dir);
}

TEST_F(ContentCommands, Sha1MatchesSha1sum) {
  std::string dir = orvo::testsupport::MakeTempDir("orvocli_sha1_");
  std::ofstream(dir + "/empty.txt").close();
  {
    // The inner block closes the stream, so all 100 MiB are written out before sha1sum reads the
    // file.
    std::ofstream big(dir + "/big.bin", std::ios::binary);
    std::string block = Pattern(1 << 20);
    for (int i = 0; i < 100; ++i) big << block;
  }
  for (const std::string name : {"empty.txt", "big.bin"}) {
    testsupport::ProcessOptions inDir;
    inDir.cwd = dir;
    auto sum = testsupport::RunProcess({"sha1sum", name}, inDir);
    CliRun r = RunIn({"sha1", "@" + name}, dir);
    EXPECT_EQ(r.Lines(), (Lines_{name + " sha1:" + sum.out.substr(0, 40), kTiming})) << name;
  }
  EXPECT_EQ(RunIn({"sha1", "@missing.txt"}, dir).Lines(),
            (Lines_{"open missing.txt: no such file or directory", kTiming}));
  orvo::testsupport::RemoveTree(dir);
}

// The first column of the first row of a query, "" when there is none.
std::string QueryText(const std::string& dbPath, const std::string& sql) {
  sqlite3* db = nullptr;
  std::string out;
  if (sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_exec(
        db, sql.c_str(),
        [](void* o, int n, char** v, char**) {
          // An SQL NULL arrives as a null pointer and leaves the result "".
          if (n > 0 && v[0]) *static_cast<std::string*>(o) = v[0];
          // A nonzero return makes sqlite3_exec stop after the first row.
          return 1;
        },
        &out, nullptr);
  }
  sqlite3_close(db);
  return out;
}

TEST_F(ContentCommands, Sha1FillsTheHashCache) {
  // A file last changed long ago: a digest of a file changed a moment before
  // it is read is not kept.
  const std::string file = "/etc/passwd";
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  const std::string digest = testsupport::RunProcess({"sha1sum", file}, testsupport::ProcessOptions{}).out.substr(0, 40);
  const std::string db = home + "/.orvocli/hashes.db";

  // Has to run before the loop below, whose runs create the database that this one must not.
  EXPECT_EQ(Run({"sha1", "@" + file}, {{"ORVO_HASH_CACHE", "off"}}).Lines(),
            (Lines_{file + " sha1:" + digest, kTiming}));
  EXPECT_NE(access(db.c_str(), F_OK), 0);

  // Twice: the second run reads the file again and prints the same.
  for (int run = 0; run < 2; ++run) {
    CliRun r = Run({"sha1", "@" + file});
    EXPECT_EQ(r.Lines(), (Lines_{file + " sha1:" + digest, kTiming}));
    EXPECT_EQ(r.err, "");
  }
  // A missing row gives "", which fails the comparison.
  EXPECT_EQ(QueryText(db, "SELECT sha1 || ' ' || size FROM hashes WHERE ino = " + std::to_string(st.st_ino) +
                              " AND dev = " + std::to_string(static_cast<int64_t>(st.st_dev))),
            digest + " " + std::to_string(st.st_size));
}

}  // namespace
}  // namespace orvo::e2e
