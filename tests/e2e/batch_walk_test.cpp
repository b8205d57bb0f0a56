// The batch engine end to end: the walk hands files to the workers as it
// finds them (bytes move before the last record is made), links to folders
// are walked, broken links and files that vanish leave no record behind,
// one worker keeps the order of files and lines, and the status line shows
// while the walk still runs.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <regex>
#include <thread>

#include "drive/part_size.h"
#include "transfer_fixture.h"

namespace orvo::e2e {
namespace {

using namespace std::chrono_literals;

class BatchWalkTest : public CpTest {
 protected:
  json RequestLog() { return api->Control("GET", "/_emulator/log").Json(); }
  // Names of the entries of a local folder in the order the system gives them.
  static std::vector<std::string> SystemOrder(const std::string& dir) {
    std::vector<std::string> out;
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return out;
    while (struct dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") out.push_back(n);
    }
    ::closedir(d);
    return out;
  }
};

TEST_F(BatchWalkTest, BytesMoveBeforeTheLastRecordIsMade) {
  std::string src = Local("many");
  for (int d = 0; d < 3; ++d) {
    for (int i = 0; i < 20; ++i) WriteFile(src + "/d" + std::to_string(d) + "/f" + std::to_string(i), "x");
  }
  Fault({{"delay", {{"count", 100000}, {"ms", 20}}}});
  ResetStats();
  CliRun r = Run({"cp", "-c=4", "@" + src, "1:/many"});
  ASSERT_EQ(r.status, 0) << r.out;
  int64_t firstPut = INT64_MAX, lastCreate = 0;
  json log = RequestLog();
  for (const auto& e : log["entries"]) {
    int64_t at = e.value("at_ms", int64_t{0});
    std::string path = e.value("path", "");
    if (path == "/v2/file/create") lastCreate = std::max(lastCreate, at);
    if (e.value("method", "") == "PUT" && path.rfind("/_storage/", 0) == 0) firstPut = std::min(firstPut, at);
  }
  EXPECT_EQ(Calls("/v2/file/create"), 64);  // the folder, 3 subfolders, 60 files
  EXPECT_LT(firstPut, lastCreate);
}

// A link to a folder is walked as that folder, a link back up the tree is
// skipped once, a broken link is skipped with one line, and a file that is
// gone when its turn comes fails alone: none of them leaves a record, and
// the folder downloads whole afterwards.
TEST_F(BatchWalkTest, LinksAndVanishedFilesLeaveNoRecordBehind) {
  std::string src = Local("tree");
  WriteFile(Local("elsewhere/inside.txt"), "reached through a link\n");
  WriteFile(src + "/plain.txt", "plain\n");
  WriteFile(src + "/sub/keep.txt", "kept\n");
  WriteFile(src + "/sub/gone.txt", "removed before its turn\n");
  fs::create_directory_symlink("../elsewhere", src + "/linked");
  fs::create_directory_symlink("..", src + "/sub/up");
  fs::create_symlink("nowhere", src + "/broken");
  // /tree/sub exists on the drive, so its step lists it: that listing is
  // held back while gone.txt is removed, after the walk has seen it.
  std::string tree = Folder("tree");
  std::string sub = Folder("sub", tree);
  Fault({{"delay", {{"count", 1}, {"ms", 1500}, {"skip", 2}, {"path", "/v2/file/list"}}}});
  ResetStats();
  auto run = std::async(std::launch::async, [&] { return Run({"cp", "-c=2", "@" + src + "/", "1:/tree"}); });
  for (int i = 0; i < 200 && Calls("/v2/file/list") < 2; ++i) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(400ms);
  fs::remove(src + "/sub/gone.txt");
  CliRun r = run.get();
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(CountIn(r.out, "skipping " + src + "/broken: broken symbolic link\n"), 1) << r.out;
  EXPECT_EQ(CountIn(r.out, "skipping " + src + "/sub/up: symbolic link loop\n"), 1) << r.out;
  EXPECT_THAT(r.out, HasSubstr("1 of 4 files failed: " + src + "/sub/gone.txt; first error: open " + src +
                               "/sub/gone.txt: No such file or directory"))
      << r.out;
  EXPECT_TRUE(Child(tree, "broken").is_null());
  EXPECT_TRUE(Child(sub, "gone.txt").is_null());
  json linked = Child(tree, "linked");
  ASSERT_EQ(linked.value("type", ""), "folder") << linked.dump();
  EXPECT_EQ(Child(linked["file_id"], "inside.txt").value("status", ""), "available");

  CliRun back = Run({"cp", "1:/tree", "@" + Local("back")});
  EXPECT_EQ(back.status, 0) << back.out;
  EXPECT_EQ(ReadFile(Local("back/linked/inside.txt")), "reached through a link\n");
  EXPECT_EQ(ReadFile(Local("back/sub/keep.txt")), "kept\n");
}

// With one worker a tree goes up file by file in the walk's order, depth
// first in the order the system lists each folder, and comes down folder by
// folder in listing order: the lines are those of every earlier version.
TEST_F(BatchWalkTest, OneWorkerKeepsTheOrderOfFilesAndLines) {
  std::string src = Local("src");
  WriteFile(src + "/top.txt", "top\n");
  WriteFile(src + "/big.bin", RandomBytes(40 * kMiB, 3));
  WriteFile(src + "/empty.txt", "");
  WriteFile(src + "/a/one.txt", "one\n");
  WriteFile(src + "/a/b/two.txt", "two\n");
  WriteFile(src + "/c/three.txt", "three\n");
  WriteFile(src + "/.hidden", "stays local\n");
  ASSERT_EQ(::mkfifo((src + "/a/pipe").c_str(), 0600), 0);

  std::vector<std::string> up, again;
  std::function<void(const std::string&, const std::string&)> walk = [&](const std::string& l,
                                                                          const std::string& rem) {
    std::vector<std::string> names = SystemOrder(l);
    for (const auto& n : names) {
      if (n[0] != '.' && n == "pipe") up.push_back("skipping " + l + "/" + n + ": named pipe");
    }
    for (const auto& n : names) {
      if (n[0] == '.' || n == "pipe") continue;
      if (fs::is_directory(l + "/" + n)) {
        walk(l + "/" + n, rem + "/" + n);
        continue;
      }
      auto size = fs::file_size(l + "/" + n);
      if (size > 0) {
        up.push_back("uploading " + l + "/" + n + " -> " + rem + "/" + n +
                     " parts:" + std::to_string((size + drive::PartUploadMaxSize - 1) / drive::PartUploadMaxSize));
      }
      again.push_back("Error:" + rem + "/" + n + " exist or completed already");
    }
  };
  walk(src, "/src");
  up.push_back("server/client: N/M ms");
  again.push_back("server/client: N/M ms");
  EXPECT_EQ(Run({"cp", "-c=1", "@" + src, "1:/src"}).Lines(), up);
  CliRun second = Run({"cp", "-c=1", "@" + src, "1:/src"});
  std::vector<std::string> secondLines = second.Lines();
  secondLines.erase(std::remove_if(secondLines.begin(), secondLines.end(),
                                   [](const std::string& l) { return l.rfind("skipping ", 0) == 0; }),
                    secondLines.end());
  EXPECT_EQ(secondLines, again);

  // The download of a tree seeded through the API, against its fixture.
  std::string one = Folder("one");
  std::string a = Folder("a", one);
  FileWith("z.txt", "z\n", a);
  FileWith("deep.txt", "deep\n", Folder("y", a));
  FileWith("b.txt", "b\n", one);
  Folder("c", one);
  CliRun down = Run({"cp", "-c=1", "1:/one", "@down"}, {}, {}, "", Local(""));
  EXPECT_EQ(down.Masked(), ReadFile(std::string(ORVO_E2E_FIXTURES) + "/one_worker_download.txt"));
}

// On a terminal the status line is drawn while the walk still finds files:
// its totals carry a "+" until the walk is done.
TEST_F(BatchWalkTest, StatusLineShowsWhileTheWalkRuns) {
  std::string parent = "root";
  for (int i = 0; i < 5; ++i) {
    parent = Folder("level" + std::to_string(i), parent);
    FileWith("f" + std::to_string(i), std::string(1000, 'x'), parent);
  }
  Fault({{"delay", {{"count", 10}, {"ms", 300}, {"path", "/v2/file/list"}}}});
  fs::create_directories(Local(""));
  testsupport::ProcessOptions tty;
  tty.stderr_tty = true;
  CliRun r = RunWith({"cp", "1:/level0", "@" + Local("deep")}, tty);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(std::regex_search(r.err, std::regex("\r\x1b\\[Kfiles [0-9]+/[1-4]\\+ "))) << r.err;
  EXPECT_THAT(r.err, HasSubstr("\r\x1b[K5 files, ")) << r.err;
}

}  // namespace
}  // namespace orvo::e2e
