// Standard output that cannot be written, end to end: a full disk
// (/dev/full) or a reader that has gone away (`| head`). A one-shot command
// whose output could not all be written ends with status 1 and one line on
// standard error naming the reason, whatever the command; one whose reader
// went away stops at once, quietly and cleanly, with the status SIGPIPE
// gives (141), as other tools do, whether SIGPIPE came ignored or not; the
// shell says so for each line and reads the next one as usual.
#include <filesystem>
#include <fstream>

#include "e2e_fixture.h"

namespace orvo::e2e {
namespace {

namespace fs = std::filesystem;

const std::string kFull = "write error on standard output: No space left on device\n";
const std::string kGone = "write error on standard output: Broken pipe\n";

class OutputErrorsTest : public E2eTest {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    work = home + "/w";
    fs::create_directories(work);
    docs = Folder("docs");
    FileWith("a.txt", "remote content", docs);
  }
  // orvocli with standard output on a file, or on a pipe whose reader reads
  // `keep` bytes and goes (0: gone before the start).
  CliRun RunOut(const std::vector<std::string>& args, const std::string& path, int64_t keep = -1,
                bool sigpipeIgnored = false, const std::string& stdinText = "") {
    testsupport::ProcessOptions o;
    o.cwd = work;
    o.stdout_path = path;
    o.stdout_keep = keep;
    o.sigpipe_ignored = sigpipeIgnored;
    o.stdin_text = stdinText;
    return RunWith(args, o);
  }
  // A folder of n folders, each holding one file.
  void SeedWide(const std::string& name, int n) {
    std::string top = Folder(name);
    for (int i = 0; i < n; ++i) FileWith("f.txt", "x", Folder("d" + std::to_string(100 + i), top));
  }
  std::string work, docs;
};

TEST_F(OutputErrorsTest, AFullDiskOnStandardOutputFailsTheCommandWithOneLine) {
  const std::vector<std::vector<std::string>> runs = {
      {"ls", "1:/docs"}, {"ll", "1:/docs"}, {"tree", "1:/"},   {"cat", "1:/docs/a.txt"}, {"xxd", "1:/docs/a.txt"},
      {"d", "list"},     {"user", "list"},  {"ls", "1:/nope"}, {"--help"},
  };
  for (const auto& args : runs) {
    SCOPED_TRACE(args[0] + " " + (args.size() > 1 ? args[1] : ""));
    CliRun r = RunOut(args, "/dev/full");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, kFull);
  }
  // The work itself is done: only what it printed is lost.
  CliRun down = RunOut({"cp", "1:/docs/a.txt", "@a.txt"}, "/dev/full");
  EXPECT_EQ(down.status, 1);
  EXPECT_EQ(down.err, kFull);
  EXPECT_EQ(ReadAll(work + "/a.txt"), "remote content");
}

TEST_F(OutputErrorsTest, AReaderThatWentAwayStopsTheCommandAtOnce) {
  SeedWide("wide", 40);
  for (bool ignored : {false, true}) {
    SCOPED_TRACE(ignored ? "SIGPIPE came ignored" : "SIGPIPE at its default");
    // Gone before the start: the first line of the drawing fails, and no
    // folder below the top one is listed.
    ResetStats();
    CliRun gone = RunOut({"tree", "1:/wide"}, "", 0, ignored);
    EXPECT_EQ(gone.status, 141);
    EXPECT_EQ(gone.err, "");
    EXPECT_EQ(Calls("/v2/file/list"), 2);  // the path lookup and the top folder

    // `| head -1`: gone after the first line; the rest is not walked.
    ResetStats();
    CliRun head = RunOut({"tree", "1:/wide"}, "", 1, ignored);
    EXPECT_EQ(head.status, 141);
    EXPECT_EQ(head.err, "");
    EXPECT_LT(Calls("/v2/file/list"), 20);

    // A download stops as at the interrupt key: nothing half-written is left.
    const std::string into = work + (ignored ? "/down-ignored" : "/down");
    CliRun down = RunOut({"cp", "1:/wide", "@" + into}, "", 0, ignored);
    EXPECT_EQ(down.status, 141);
    EXPECT_EQ(down.err, "");
    if (fs::exists(into)) {
      for (const auto& e : fs::recursive_directory_iterator(into)) {
        EXPECT_EQ(e.path().filename().string().find(".orvocli-"), std::string::npos) << e.path();
        if (e.is_regular_file()) {
          EXPECT_EQ(ReadAll(e.path().string()), "x") << e.path();
        }
      }
    }
  }
}

// Each line whose output could not be written says so on standard error,
// once; the next line runs as usual (no stop or error left over from the
// last one), and the shell ends as it always does.
TEST_F(OutputErrorsTest, TheShellSaysSoForEachLineAndGoesOn) {
  struct Case {
    const char* name;
    std::string path;
    int64_t keep;
    std::string line;
  } cases[] = {
      {"a full disk", "/dev/full", -1, kFull},
      {"a reader gone away", "", 0, kGone},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string made = "after" + std::to_string(++n);
    CliRun r = RunOut({}, c.path, c.keep, false, "ls 1:/docs\nmkdir 1:/" + made + "\nexit\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, c.line + c.line);
    json root = Api("/v2/file/list", {{"drive_id", "1"}, {"parent_file_id", "root"}, {"limit", 100}});
    int found = 0;
    for (const auto& it : root["items"]) found += it.value("name", "") == made;
    EXPECT_EQ(found, 1);
  }
}

}  // namespace
}  // namespace orvo::e2e
