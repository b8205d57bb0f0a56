// Completion of path arguments: remote words against a real emulator (with
// the number of listing calls each request makes), local words against a
// temporary folder, and the word-count and parse-error messages.
#include <gtest/gtest.h>

#include <fstream>

#include "../drive/service_fixture.h"
#include "cmd/shell_commands.h"
#include "cmd/shell_path_completion.h"
#include "shell_capture.h"
#include "support/process.h"

namespace orvo::cmd {
namespace {

using testing::CaptureOut;
using testing::Session;
using Words = std::vector<std::string>;

// Overlapping hits count too, as the search resumes one character after the last hit: "aa" is
// found twice in "aaa".
int occurrences(const std::string& hay, const std::string& needle) {
  int n = 0;
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

// Drive 1: /docs (folder sub, folder sunny, file summary.txt, file a.txt),
// /top.txt, /topics (folder).
class RemoteCompletion : public ::testing::Test {
 protected:
  // The emulator and its folders are made once and shared by the suite, so a test that changed the
  // drive would change what later tests see. svc is set before the start check, so the teardown
  // has an object to delete even when the start fails.
  static void SetUpTestSuite() {
    svc = new drive::testing::Service;
    ASSERT_TRUE(svc->Start()) << svc->emu.error();
    std::string docs = svc->Mkdir("docs");
    svc->Mkdir("sub", docs);
    svc->Mkdir("sunny", docs);
    svc->Touch("summary.txt", docs);
    svc->Touch("a.txt", docs);
    svc->Touch("top.txt");
    svc->Mkdir("topics");
  }
  static void TearDownTestSuite() {
    delete svc;
    svc = nullptr;
  }
  void SetUp() override {
    // Connect gives an error value that tests as true on failure. The counters are cleared after
    // it, so each test starts counting from zero.
    ASSERT_FALSE(svc->Connect());
    svc->ResetStats();
  }
  static inline drive::testing::Service* svc = nullptr;
};

// Each row sets the remote folder, the line, the type filter and the allowed sides. A candidate
// keeps the form in which the word was typed: with "1:/to" the match comes back as "1:/top.txt",
// with "/to" as "/top.txt". A bare folder name such as "docs" already lists its contents.
TEST_F(RemoteCompletion, Candidates) {
  struct Case {
    std::string cwd, line, fileType;
    int where;
    Words want;
  };
  const std::vector<Case> cases = {
      {"/docs", "cd su", "folder", kLocalAndRemote, {"sub", "sunny"}},
      {"/docs", "cat su", "", kLocalAndRemote, {"sub", "summary.txt", "sunny"}},
      {"/docs", "cat sum", "file", kLocalAndRemote, {"summary.txt"}},
      {"/", "ls 1:/docs/", "", kLocalAndRemote, {"1:/docs/a.txt", "1:/docs/sub", "1:/docs/summary.txt", "1:/docs/sunny"}},
      {"/", "ls 1:/docs/s", "", kLocalAndRemote, {"1:/docs/sub", "1:/docs/summary.txt", "1:/docs/sunny"}},
      {"/", "ls /to", "", kLocalAndRemote, {"/top.txt", "/topics"}},
      {"/", "ls 1:/to", "", kLocalAndRemote, {"1:/top.txt", "1:/topics"}},
      {"/", "ls 1:", "folder", kLocalAndRemote, {"1:/docs", "1:/topics"}},
      {"/", "ls orvo://1:/docs/a", "", kLocalAndRemote, {"orvo://1:/docs/a.txt"}},
      {"/", "ls docs", "", kLocalAndRemote, {"docs/a.txt", "docs/sub", "docs/summary.txt", "docs/sunny"}},
      {"/", "ls /top.txt", "", kLocalAndRemote, {"/top.txt"}},  // a file: the word itself
      {"/", "mv /to", "0", kRemoteOnly, {"/top.txt", "/topics"}},
      {"/", "mv @lo", "0", kRemoteOnly, {}},
      {"/", "sha1 /a", "0", kLocalOnly, {}},
      {"/docs", "ls 1:/nothing/here", "", kLocalAndRemote, {}},
  };
  for (const auto& c : cases) {
    Session s("1", c.cwd, "/tmp");
    PathCompletion pc;
    // The command is the text before the first blank, "cd" for "cd su".
    std::string cmd = c.line.substr(0, c.line.find(' '));
    CaptureOut out;
    Words got = pc.completeWithCountWhere(cmd, c.line, c.fileType, 2, c.where);
    // The order of the candidates is not pinned here; NothingTypedListsTheFolderThenLocalEntries
    // compares without sorting.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.want) << c.line;
    // Holds for the row with the missing folder as well: it yields no candidates and no message,
    // unlike the failing words in FailuresArePrintedOnce.
    EXPECT_EQ(out.str(), "") << c.line;
  }
}

TEST_F(RemoteCompletion, NothingTypedListsTheFolderThenLocalEntries) {
  const std::string dir = testsupport::MakeTempDir("shell_cpl_");
  // The temporary stream closes at the end of this statement, so the file is on disk before the
  // completion lists the folder.
  std::ofstream(dir + "/local.txt").put('x');
  Session s("1", "/docs", dir);
  PathCompletion pc;
  Words got = pc.Complete("cat", "cat ", "");
  // Compared in order: the remote entries come first, then the three fixed local words, then the
  // local entries with "@./" before them.
  EXPECT_EQ(got, (Words{"a.txt", "sub", "summary.txt", "sunny", "@.", "@./", "@..", "@./local.txt"}));
  // In the root the entries carry a leading "/".
  Session root("1", "/", dir);
  got = pc.CompleteRemoteOnly("mv", "mv ", "0");
  EXPECT_EQ(got, (Words{"/docs", "/top.txt", "/topics"}));
  testsupport::RemoveTree(dir);
}

TEST_F(RemoteCompletion, OneListingForAFolderTwoForAPartialName) {
  Session s("1", "/", "/tmp");
  PathCompletion pc;
  // Walking a path lists the folders along it; count the folder listings.
  svc->ResetStats();
  // The same PathCompletion serves both requests, so a listing kept from the first one would show
  // as a lower second count. If the folder takes 2 calls, the partial name has to take 4.
  pc.CompleteRemoteOnly("mv", "mv /docs/", "0");
  const int folder = svc->Calls("/v2/file/list");
  svc->ResetStats();
  pc.CompleteRemoteOnly("mv", "mv /docs/su", "0");
  const int partial = svc->Calls("/v2/file/list");
  EXPECT_GE(folder, 1);
  // The partial name costs exactly one more listing run than its folder.
  EXPECT_EQ(partial, folder * 2);
}

// Each block has its own capture, which ends with the block, so a message is checked against one
// request only.
TEST_F(RemoteCompletion, FailuresArePrintedOnce) {
  Session s("1", "/", "/tmp");
  PathCompletion pc;
  {
    CaptureOut out;
    EXPECT_TRUE(pc.Complete("ls", "ls abc:/x", "").empty());
    EXPECT_EQ(out.str(), "abc:/x: No such file or directory\n");
  }
  {
    CaptureOut out;
    // This word parses, unlike "abc:/x" above, so the failure comes from looking up the drive and
    // carries the service's error code.
    EXPECT_TRUE(pc.Complete("ls", "ls 99:/", "").empty());  // no such drive, and the root
    const std::string printed = out.str();
    EXPECT_EQ(occurrences(printed, "NotFound.Drive"), 1) << printed;
    EXPECT_TRUE(printed.ends_with("\n")) << printed;
  }
  {
    CaptureOut out;
    // Two path words are one too many for cat. No candidates come back, and the number of words is
    // printed on a line of its own.
    EXPECT_TRUE(pc.Complete("cat", "cat a b ", "").empty());
    EXPECT_EQ(out.str(), "3\n");
  }
}

// Local words need no emulator, just a small tree in a temporary folder that is built again for
// each test. Three of its names begin with "pho", two folders and one file, so the type filters
// give different results.
class LocalCompletion : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testsupport::MakeTempDir("shell_local_");
    ASSERT_EQ(system(("mkdir -p " + dir_ + "/photos/2020 " + dir_ + "/phones && touch " + dir_ + "/photo.jpg " +
                      dir_ + "/notes.txt " + dir_ + "/photos/a.png")
                         .c_str()),
              0);
  }
  // The framework calls this even when SetUp or the test body failed, so the folder does not stay
  // behind.
  void TearDown() override { testsupport::RemoveTree(dir_); }
  std::string dir_;
};

// The result is compared unsorted. The words "@.", "@./" and "@.." come first whatever was typed,
// even where they do not match it, but a missing folder gives nothing at all, not even these
// three.
TEST_F(LocalCompletion, Candidates) {
  struct Case {
    std::string line, fileType;
    int where;
    Words want;
  };
  const std::vector<Case> cases = {
      {"sha1 @pho", "0", kLocalOnly, {"@.", "@./", "@..", "@phones", "@photo.jpg", "@photos"}},
      {"cd @pho", "folder", kLocalAndRemote, {"@.", "@./", "@..", "@phones", "@photos"}},
      {"cat @pho", "file", kLocalAndRemote, {"@.", "@./", "@..", "@photo.jpg"}},
      {"ls @photos/", "", kLocalAndRemote, {"@.", "@./", "@..", "@photos/2020", "@photos/a.png"}},
      {"ls @photos", "", kLocalAndRemote, {"@.", "@./", "@..", "@photos/2020", "@photos/a.png"}},
      {"ls @photos/a", "", kLocalAndRemote, {"@.", "@./", "@..", "@photos/a.png"}},
      {"ls @nothing/x", "", kLocalAndRemote, {}},
      {"sha1 ", "0", kLocalOnly,
       {"@.", "@./", "@..", "@./notes.txt", "@./phones", "@./photo.jpg", "@./photos"}},
  };
  for (const auto& c : cases) {
    Session s("1", "/", dir_);
    PathCompletion pc;
    std::string cmd = c.line.substr(0, c.line.find(' '));
    Words got = pc.completeWithCountWhere(cmd, c.line, c.fileType, 2, c.where);
    EXPECT_EQ(got, c.want) << c.line;
  }
  // An absolute local word.
  Session s("1", "/", "/");
  // The current folder is "/" here, so the match can come only from the absolute path in the word.
  PathCompletion pc;
  EXPECT_EQ(pc.CompleteLocalOnly("sha1", "sha1 @" + dir_ + "/no", "0"),
            (Words{"@.", "@./", "@..", "@" + dir_ + "/notes.txt"}));
}

TEST_F(LocalCompletion, ShellCommandsUseTheirSettings) {
  Session s("1", "/", dir_);
  FileShell sha1(Row("sha1"));
  FileShell mkdir(Row("mkdir"));
  PwdShell pwd;
  EXPECT_EQ(sha1.Complete("sha1 @no"), (Words{"@.", "@./", "@..", "@notes.txt"}));
  EXPECT_EQ(mkdir.Complete("mkdir @ph"), (Words{"@.", "@./", "@..", "@phones", "@photos"}));
  EXPECT_TRUE(pwd.Complete("pwd ").empty());
  EXPECT_EQ(mkdir.completion.Type(), 2);
  EXPECT_EQ(sha1.completion.Type(), 0);
}

}  // namespace
}  // namespace orvo::cmd
