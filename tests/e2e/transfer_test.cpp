// Transfers at scale and long transfers a user can trust, end to end against
// a real emulator: lookups from the batch's own records (each folder listed
// once), parts and ranges of one file at once, content checks, resumed
// uploads, the progress line on a terminal, a clean stop on SIGINT and
// SIGTERM, stale temporaries of killed runs, the mode and links of a replaced
// file, and local entries that are no regular file.
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

#include "drive/part_size.h"
#include "transfer_fixture.h"

namespace orvo::e2e {
namespace {

using namespace std::chrono_literals;

constexpr int64_t kPart = drive::PartUploadMaxSize;  // bytes of one upload part

// The most storage requests of one method the emulator's log shows in
// flight at the same time.
int MostAtOnce(const json& log, const std::string& method) {
  std::vector<std::pair<int64_t, int>> edges;
  for (const auto& e : log["entries"]) {
    if (e.value("method", "") != method || e.value("path", "").rfind("/_storage/", 0) != 0) continue;
    int64_t at = e.value("at_ms", int64_t{0});
    edges.push_back({at, 1});
    edges.push_back({at + e.value("took_ms", int64_t{0}), -1});
  }
  std::sort(edges.begin(), edges.end());  // an end sorts before a start at the same time
  int now = 0, most = 0;
  for (const auto& [t, d] : edges) most = std::max(most, now += d);
  return most;
}

// Names of the entries of a local folder.
std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

class BatchTransferTest : public CpTest {
 protected:
  json RequestLog() { return api->Control("GET", "/_emulator/log").Json(); }
  void ClearLog() { api->Control("DELETE", "/_emulator/stats"); }
  // Waits (at most 20 s) until the emulator has answered n calls of path.
  void AwaitCalls(const std::string& path, int64_t n) {
    for (int i = 0; i < 400 && Calls(path) < n; ++i) std::this_thread::sleep_for(50ms);
  }
};

// The emulator lists 5 entries a page, so every folder takes several pages.
class PagedBatchTest : public BatchTransferTest {
 protected:
  std::vector<std::string> EmulatorArgs() const override { return {"--page-size", "5"}; }
};

TEST_F(PagedBatchTest, EachFolderIsListedOnceWithAllItsPages) {
  std::string dst = Folder("dst");
  for (int i = 0; i < 12; ++i) FileWith("old" + std::to_string(i), "old", dst);  // 3 pages
  std::string src = Local("src");
  for (int i = 0; i < 12; ++i) WriteFile(src + "/f" + std::to_string(i), "top " + std::to_string(i));
  for (int i = 0; i < 7; ++i) WriteFile(src + "/sub/g" + std::to_string(i), "sub " + std::to_string(i));

  ResetStats();
  CliRun up = Run({"cp", "@" + src + "/", "1:/dst"});
  ASSERT_EQ(up.status, 0) << up.out;
  EXPECT_THAT(up.out, Not(HasSubstr("failed")));
  // The root (one page) and /dst (three pages), once each; /dst/sub is new
  // and known to be empty.
  EXPECT_EQ(Calls("/v2/file/list"), 4);
  EXPECT_EQ(Calls("/v2/file/create"), 20);  // 19 files and sub
  EXPECT_EQ(Calls("/v2/file/get_upload_url"), 19);
  EXPECT_EQ(Calls("/v2/file/complete"), 19);
  EXPECT_EQ(Calls("/_storage/upload"), 19);

  ResetStats();
  std::string down = Local("down");
  CliRun back = Run({"cp", "1:/dst", "@" + down});
  ASSERT_EQ(back.status, 0) << back.out;
  // The root (one page), /dst (25 entries: five pages), /dst/sub (two pages).
  EXPECT_EQ(Calls("/v2/file/list"), 8);
  EXPECT_EQ(Calls("/v2/file/get_download_url"), 31);
  EXPECT_EQ(Calls("/_storage/download"), 31);
  for (int i = 0; i < 12; ++i) fs::remove(down + "/old" + std::to_string(i));
  EXPECT_EQ(Digests(src), Digests(down));
}

TEST_F(BatchTransferTest, FileRemovedDuringADownloadBatchFailsAlone) {
  std::string d = Folder("d");
  std::string victim;
  for (const char* name : {"a", "b", "c", "d", "e"}) {
    std::string id = FileWith(name, std::string("content of ") + name, d);
    if (std::string(name) == "e") victim = id;
  }
  // The first file's bytes are held back while the last file is removed.
  Fault({{"delay", {{"count", 1}, {"ms", 1500}, {"path", "/_storage/dl"}}}});
  ResetStats();
  fs::create_directories(Local(""));
  auto run = std::async(std::launch::async, [&] { return Run({"cp", "-c=1", "1:/d", "@" + Local("d")}); });
  AwaitCalls("/v2/file/get_download_url", 1);
  Api("/v2/file/delete", {{"drive_id", "1"}, {"file_id", victim}}, 204);
  CliRun r = run.get();
  EXPECT_THAT(r.out, HasSubstr("1 of 5 files failed: /d/e; first error: ")) << r.out;
  EXPECT_THAT(r.out, HasSubstr("NotFound")) << r.out;
  EXPECT_EQ(Entries(Local("d")), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(ReadFile(Local("d/d")), "content of d");
}

// A file of five parts goes up four parts at a time and down four ranges at
// a time; an expired link of a part or a range is renewed on the way.
TEST_F(BatchTransferTest, PartsAndRangesOfOneFileMoveAtOnce) {
  std::string big = Local("five.bin");
  std::string content = RandomBytes(4 * kPart + 1000, 21);
  WriteFile(big, content);
  json created = Api("/v2/file/create",
                     {{"drive_id", "1"}, {"parent_file_id", "root"}, {"name", "five.bin"}, {"type", "file"}}, 201);
  std::string id = created["file_id"];
  Fault({{"expire_links", {{"count", 1}, {"path", "/_storage/up/" + id + "/3"}}},
         {"delay", {{"count", 5}, {"ms", 300}, {"path", "/_storage/up/"}}}});
  ClearLog();
  CliRun up = Run({"cp", "-c=4", "@" + big, "1:/five.bin"});
  ASSERT_EQ(up.status, 0) << up.out;
  EXPECT_THAT(up.Lines(), Contains("uploading " + big + " -> /five.bin 5/2 Request has expired. Renew GetUploadURL ok"));
  EXPECT_THAT(up.out, Not(HasSubstr("failed")));
  EXPECT_GE(MostAtOnce(RequestLog(), "PUT"), 3);

  Fault({{"expire_links", {{"count", 1}, {"skip", 2}, {"path", "/_storage/dl/"}}},
         {"delay", {{"count", 4}, {"ms", 300}, {"path", "/_storage/dl/"}}}});
  ClearLog();
  std::string back = Local("five.back");
  CliRun down = Run({"cp", "-c=4", "1:/five.bin", "@" + back});
  ASSERT_EQ(down.status, 0) << down.out;
  EXPECT_THAT(down.out, Not(HasSubstr("failed")));
  EXPECT_GE(MostAtOnce(RequestLog(), "GET"), 3);
  EXPECT_EQ(Calls("/v2/file/get_download_url"), 2);  // the renewal
  EXPECT_TRUE(ReadFile(back) == content);
}

// The content the service hands out differs from what its record says: the
// file fails with both hashes named, the earlier local copy stays, and no
// temporary file is left.
TEST_F(BatchTransferTest, DownloadedContentIsChecked) {
  std::string content = RandomBytes(300000, 5);
  FileWith("v.bin", content);
  std::string blob;
  for (const auto& e : fs::recursive_directory_iterator(emu.dir())) {
    if (e.is_regular_file() && e.file_size() == content.size() && ReadFile(e.path()) == content) blob = e.path();
  }
  ASSERT_FALSE(blob.empty());
  std::string altered = content;
  altered[1000] = static_cast<char>(altered[1000] ^ 0x5a);
  { std::ofstream(blob, std::ios::binary | std::ios::in) << altered; }
  std::string local = Local("keep/v.bin");
  WriteFile(local, "the earlier copy");
  CliRun r = Run({"cp", "1:/v.bin", "@" + local});
  EXPECT_THAT(r.out, HasSubstr("1 of 1 files failed: /v.bin; first error: /v.bin: content check failed: the service's SHA-1 is "))
      << r.out;
  EXPECT_EQ(ReadFile(local), "the earlier copy");
  EXPECT_EQ(Entries(Local("keep")), std::vector<std::string>{"v.bin"});
}

// An upload cut after 7 of its 14 parts sends only the other 7 when it runs
// again; a local file that no longer matches the parts held fails the
// content check with both hashes named.
TEST_F(BatchTransferTest, CutUploadIsResumed) {
  std::string big = Local("fourteen.bin");
  std::string content = RandomBytes(13 * kPart + 4096, 14);
  WriteFile(big, content);
  // The 8th part's link expires and its renewal is refused: the run stops there.
  auto cutAt8 = [&] {
    Fault({{"expire_links", {{"count", 1}, {"skip", 7}, {"path", "/_storage/up/"}}},
           {"api_error", {{"count", 1}, {"status", 400}, {"code", "InvalidParameter"}, {"path", "/v2/file/get_upload_url"}, {"skip", 1}}}});
  };
  cutAt8();
  CliRun first = Run({"cp", "-c=1", "@" + big, "1:/fourteen.bin"});
  EXPECT_THAT(first.out, HasSubstr("1 of 1 files failed: ")) << first.out;
  EXPECT_EQ(Child("root", "fourteen.bin").value("status", ""), "uploading");

  ResetStats();
  CliRun again = Run({"cp", "-c=1", "@" + big, "1:/fourteen.bin"});
  ASSERT_EQ(again.status, 0) << again.out;
  EXPECT_THAT(again.out, Not(HasSubstr("failed"))) << again.out;
  EXPECT_EQ(Calls("/_storage/upload"), 7);
  EXPECT_EQ(Calls("/v2/file/list_uploaded_parts"), 1);
  std::string back = Local("fourteen.back");
  ASSERT_EQ(Run({"cp", "1:/fourteen.bin", "@" + back}).status, 0);
  EXPECT_TRUE(ReadFile(back) == content);

  // The same cut, then the local file changes (keeping its size) in a part
  // the service holds: that part's tag no longer matches its bytes, so it
  // is sent again, and the drive gets what the file holds now.
  std::string other = Local("two.bin");
  std::string twoParts = RandomBytes(kPart + 4096, 2);
  WriteFile(other, twoParts);
  Fault({{"expire_links", {{"count", 1}, {"skip", 1}, {"path", "/_storage/up/"}}},
         {"api_error", {{"count", 1}, {"status", 400}, {"code", "InvalidParameter"}, {"path", "/v2/file/get_upload_url"}, {"skip", 1}}}});
  Run({"cp", "-c=1", "@" + other, "1:/two.bin"});
  twoParts[10] = static_cast<char>(twoParts[10] ^ 1);
  WriteFile(other, twoParts);
  ResetStats();
  CliRun changed = Run({"cp", "-c=1", "@" + other, "1:/two.bin"});
  EXPECT_EQ(changed.status, 0) << changed.out;
  EXPECT_EQ(Calls("/_storage/upload"), 2) << changed.out;  // part 1 again, and part 2
  std::string otherBack = Local("two.back");
  ASSERT_EQ(Run({"cp", "1:/two.bin", "@" + otherBack}).status, 0);
  EXPECT_TRUE(ReadFile(otherBack) == twoParts);
}

TEST_F(BatchTransferTest, ProgressOnATerminalOnly) {
  std::string src = Local("p");
  WriteFile(src + "/a.bin", RandomBytes(3 * kMiB, 1));
  WriteFile(src + "/b.txt", "bee\n");
  testsupport::ProcessOptions tty;
  tty.stderr_tty = true;
  CliRun drawn = RunWith({"cp", "@" + src, "1:/p"}, tty);
  ASSERT_EQ(drawn.status, 0) << drawn.out;
  EXPECT_THAT(drawn.err, HasSubstr("\r\x1b[Kfiles ")) << drawn.err;
  EXPECT_THAT(drawn.err, HasSubstr("\r\x1b[K2 files, 3M, 0 failed, in 0:0")) << drawn.err;
  // Standard output is what it is without a terminal.
  std::vector<std::string> lines = drawn.Lines();
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"server/client: N/M ms", "uploading " + src + "/a.bin -> /p/a.bin parts:1",
                                             "uploading " + src + "/b.txt -> /p/b.txt parts:1"}));

  testsupport::ProcessOptions off;
  off.stderr_tty = true;
  off.env["ORVO_PROGRESS"] = "0";
  CliRun quiet = RunWith({"cp", "1:/p", "@" + Local("q")}, off);
  EXPECT_EQ(quiet.err, "");
  CliRun piped = Run({"cp", "1:/p", "@" + Local("r")});
  EXPECT_EQ(piped.err, "");
  EXPECT_EQ(Digests(src), Digests(Local("r")));
}

// SIGINT and SIGTERM during a one-shot transfer: the command stops, leaves
// no temporary file, and ends with 130 or 143.
TEST_F(BatchTransferTest, SignalsStopATransferCleanly) {
  FileWith("slow.bin", RandomBytes(2 * kMiB, 9));
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    Fault({{"delay", {{"count", 1}, {"ms", 4000}, {"path", "/_storage/dl/"}}}});
    ResetStats();
    std::string into = Local("sig" + std::to_string(sig));
    fs::create_directories(into);
    testsupport::ProcessOptions opts;
    std::thread killer;
    opts.on_start = [&](pid_t pid) {
      killer = std::thread([this, pid, sig] {
        AwaitCalls("/v2/file/get_download_url", 1);
        std::this_thread::sleep_for(300ms);
        kill(pid, sig);
      });
    };
    auto start = std::chrono::steady_clock::now();
    CliRun r = RunWith({"cp", "1:/slow.bin", "@" + into + "/slow.bin"}, opts);
    killer.join();
    EXPECT_EQ(r.status, 128 + sig) << r.out;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3500ms);
    EXPECT_TRUE(Entries(into).empty()) << testing::PrintToString(Entries(into));
    std::this_thread::sleep_for(4000ms - (std::chrono::steady_clock::now() - start));  // the held answer ends
  }
}

// A temporary file a killed run left beside a target is removed by the next
// download of that target; one a running download holds, or one of another
// target, stays.
TEST_F(BatchTransferTest, StaleTemporariesOfKilledRunsAreRemoved) {
  FileWith("t.bin", "fresh content");
  std::string dir = Local("tmps");
  WriteFile(dir + "/.t.bin.orvocli-AbC123", "left by a killed run");
  WriteFile(dir + "/.t.bin.orvocli-DeF456", "held by a running download");
  WriteFile(dir + "/.u.bin.orvocli-GhI789", "another target's");
  int held = ::open((dir + "/.t.bin.orvocli-DeF456").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  CliRun r = Run({"cp", "1:/t.bin", "@" + dir + "/t.bin"});
  ::close(held);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(Entries(dir), (std::vector<std::string>{".t.bin.orvocli-DeF456", ".u.bin.orvocli-GhI789", "t.bin"}));
  EXPECT_EQ(ReadFile(dir + "/t.bin"), "fresh content");
}

// A download over an existing file keeps its permission bits and its hard
// links (every name sees the new content).
TEST_F(BatchTransferTest, ReplacedFileKeepsItsModeAndLinks) {
  FileWith("m.bin", "new content");
  std::string target = Local("m/m.bin");
  WriteFile(target, "old");
  ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
  std::string other = Local("m/other-name");
  fs::create_hard_link(target, other);
  struct stat before {};
  ASSERT_EQ(::stat(target.c_str(), &before), 0);
  CliRun r = Run({"cp", "1:/m.bin", "@" + target});
  ASSERT_EQ(r.status, 0) << r.out;
  struct stat after {};
  ASSERT_EQ(::stat(target.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 07777, 0600u);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(ReadFile(other), "new content");
  EXPECT_EQ(Entries(Local("m")), (std::vector<std::string>{"m.bin", "other-name"}));
  // A new file gets the usual mode.
  CliRun fresh = Run({"cp", "1:/m.bin", "@" + Local("m/new.bin")});
  ASSERT_EQ(fresh.status, 0);
  struct stat st {};
  ASSERT_EQ(::stat(Local("m/new.bin").c_str(), &st), 0);
  mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666u & ~static_cast<unsigned>(mask));
}

// Named pipes, sockets and symbolic-link loops in an uploaded tree are
// skipped with one line each; a link to a file is followed; a named pipe
// given alone fails at once instead of waiting for a writer.
TEST_F(BatchTransferTest, OnlyRegularFilesAreUploaded) {
  std::string src = Local("odd");
  WriteFile(src + "/plain.txt", "plain\n");
  ASSERT_EQ(::mkfifo((src + "/pipe").c_str(), 0600), 0);
  int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string sockPath = src + "/sock";
  ASSERT_LT(sockPath.size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, sockPath.c_str());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  fs::create_symlink("loop2", src + "/loop1");
  fs::create_symlink("loop1", src + "/loop2");
  fs::create_symlink("plain.txt", src + "/link.txt");

  CliRun r = Run({"cp", "@" + src, "1:/odd"});
  ::close(sock);
  ASSERT_EQ(r.status, 0) << r.out;
  for (const std::string& line : {"skipping " + src + "/pipe: named pipe", "skipping " + src + "/sock: socket",
                                 "skipping " + src + "/loop1: symbolic link loop",
                                 "skipping " + src + "/loop2: symbolic link loop"}) {
    EXPECT_EQ(CountIn(r.out, line + "\n"), 1) << line << "\n" << r.out;
  }
  EXPECT_THAT(r.out, Not(HasSubstr("failed")));
  std::string odd = Child("root", "odd")["file_id"];
  EXPECT_EQ(Child(odd, "link.txt").value("size", -1), 6);
  EXPECT_TRUE(Child(odd, "pipe").is_null());

  CliRun lone = Run({"cp", "@" + src + "/pipe", "1:/pipe"});
  EXPECT_THAT(lone.out, HasSubstr("1 of 1 files failed: " + src + "/pipe; first error: read " + src +
                                  "/pipe: not a regular file (named pipe)"));
}

}  // namespace
}  // namespace orvo::e2e
