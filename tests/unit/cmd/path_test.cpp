/*
 * Checks how a command-line argument becomes a PathArg, which is either remote with a drive and a
 * path or local with a path alone, and how relative names become full paths. The results depend on
 * global session variables, so the fixture sets them before each test and resets them afterwards.
 * Successful parses go through expectParsed, which takes the parser as a function pointer and so
 * serves both parsePath and parsePathForShell. Failures go through expectError, which tells two
 * kinds of error apart by text and by type.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "apierror/orvoerror.h"
#include "cmd/path.h"
#include "cmd/session.h"

namespace orvo::cmd {
namespace {

// The session every case runs in: drive 1, remote folder /docs, local folder /home/ann.
class PathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to come before the assignments, which it would otherwise undo.
    ResetSession();
    CurRemoteDrive = "1";
    CurRemotePath = "/docs";
    CurPath = "/home/ann";
  }
  // The session is global, so a change such as drive 7 in one test would otherwise leak into later
  // tests of the same process.
  void TearDown() override { ResetSession(); }
};

struct Case {
  std::string arg;
  bool remote;
  // drive is text and keeps its spelling: "+1:/x" yields "+1". It is empty for a local argument.
  std::string drive, path;
};

// expectError compares these two by address, not by characters, so a row has to use the constants
// themselves and not a literal with the same text.
const char* kWrongFormat = "wrong format";  // expected error marker: the wrong-format error
const char* kNotFound = "not found";        // expected error marker: "<arg>: No such file or directory"

struct ErrCase {
  std::string arg;
  // A pointer other than kNotFound is treated as the wrong-format kind.
  const char* kind;
};

void expectError(const PathArg& got, const ErrCase& c) {
  ASSERT_TRUE(got.e) << c.arg;
  if (c.kind == kNotFound) {
    EXPECT_EQ(got.e.text(), c.arg + ": No such file or directory");
    // The text alone would not show that this is a plain error without an OrvoError inside.
    EXPECT_EQ(got.e.as<apierror::OrvoError>(), nullptr);
  } else {
    auto* oe = got.e.as<apierror::OrvoError>();
    // Ends the function on null, since the next check dereferences oe.
    ASSERT_NE(oe, nullptr) << c.arg << ": " << got.e.text();
    EXPECT_EQ(oe->GetHTTPStatusCode(), 400);
    EXPECT_EQ(got.e.text(), apierror::InvalidFieldWrongFormat(c.arg, "").text());
  }
}

void expectParsed(PathArg (*parse)(const std::string&), const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    PathArg got = parse(c.arg);
    EXPECT_FALSE(got.e) << c.arg << ": " << got.e.text();
    EXPECT_EQ(got.remote, c.remote) << c.arg;
    EXPECT_EQ(got.driveID, c.drive) << c.arg;
    EXPECT_EQ(got.spath, c.path) << c.arg;
  }
}

// A leading dot decides whether the path is cleaned: "../x.txt" is joined to /docs and reduced to
// /x.txt, while "a//b/../c" only gets /docs/ put in front.
TEST_F(PathTest, ParsePathForms) {
  const std::vector<Case> cases = {
      {"1:/a/b", true, "1", "/a/b"},
      {"2:", true, "2", "/"},
      {":/x", true, "1", "/x"},
      {"1:docs", true, "1", "docs"},  // the path after the colon stays as written
      {"x.txt", true, "1", "/docs/x.txt"},
      {"a//b/../c", true, "1", "/docs/a//b/../c"},  // the relative form is not cleaned
      {"./x.txt", true, "1", "/docs/x.txt"},
      {"../x.txt", true, "1", "/x.txt"},
      {"./sub/", true, "1", "/docs/sub"},
      {".", true, "1", "/docs"},
      {"/x.txt", true, "1", "/x.txt"},
      {"/a/../b/", true, "1", "/a/../b/"},  // a rooted argument is kept unchanged
      {"@notes.txt", false, "", "notes.txt"},
      {"@", false, "", "/home/ann"},
      {"@/tmp/x", false, "", "/tmp/x"},
      {"orvo://", true, "1", "/"},
      {"orvo:///", true, "1", "/"},
      {"orvo://2:/x", true, "2", "/x"},
      {"orvo://x.txt", true, "1", "/docs/x.txt"},
      {"orvo://0:/x", true, "0", "/x"},  // the first-character rules do not apply after the prefix
      {"10:/x", true, "10", "/x"},
      {"+1:/x", true, "+1", "/x"},
      {"-3:/x", true, "-3", "/x"},
      {"1:/a:b", true, "1", "/a:b"},  // split at the first colon only
      {"", true, "1", "/docs/"},      // an empty argument names the current folder
  };
  expectParsed(parsePath, cases);
}

// A leading 0 is reported as a wrong format even without a colon, as "0x" shows. Text before the
// colon that is not a number is reported as not found.
TEST_F(PathTest, ParsePathErrors) {
  const std::vector<ErrCase> cases = {
      {"abc:/x", kNotFound},
      {"1a:/x", kNotFound},
      {"+:/x", kNotFound},
      {"99999999999999999999:/x", kNotFound},  // does not fit a 64-bit number
      {"orvo://abc:/x", kNotFound},
      {"0:/x", kWrongFormat},
      {"01:/x", kWrongFormat},
      {"0x", kWrongFormat},
  };
  for (const ErrCase& c : cases) expectError(parsePath(c.arg), c);
}

// Here "x.txt" stays as typed instead of becoming /docs/x.txt. A single leading dot gives the
// current folder itself, so "./x" yields /docs, whereas ".." and "../up" stay unchanged.
TEST_F(PathTest, ParsePathForShellKeepsRelativeWords) {
  const std::vector<Case> cases = {
      {"x.txt", true, "1", "x.txt"},
      {"sub/", true, "1", "sub/"},
      {"./x", true, "1", "/docs"},
      {".hidden", true, "1", "/docs"},
      {"..", true, "1", ".."},
      {"../up", true, "1", "../up"},
      {"/abs", true, "1", "/abs"},
      {"2:", true, "2", "/"},
      {"2:rel", true, "2", "rel"},
      {"orvo://x", true, "1", "x"},
      {"@", false, "", "/home/ann"},
      {"@lo", false, "", "lo"},
  };
  expectParsed(parsePathForShell, cases);
  expectError(parsePathForShell("0x"), {"0x", kWrongFormat});
  expectError(parsePathForShell("a:b"), {"a:b", kNotFound});
}

// The session changes after SetUp, so the parser must read it at each call. With / as the folder,
// "x" must give /x without a doubled slash, and ".." must stay at /.
TEST_F(PathTest, DefaultsFollowTheSession) {
  CurRemoteDrive = "7";
  CurRemotePath = "/";
  PathArg got = parsePath("x");
  EXPECT_EQ(got.driveID, "7");
  EXPECT_EQ(got.spath, "/x");
  EXPECT_EQ(parsePath("orvo://").spath, "/");
  EXPECT_EQ(parsePath("orvo://").driveID, "7");
  EXPECT_EQ(parsePath("..").spath, "/");
}

// Needs no session, hence no fixture. A rooted path cannot climb above /, so "/../a" gives "/a",
// but the relative "a/../.." keeps its "..".
TEST(CleanSlashPath, Table) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "."},          {"/", "/"},         {"//", "/"},          {"/a/b/", "/a/b"},
      {"/a//b", "/a/b"},  {"/a/./b", "/a/b"}, {"/a/../b", "/b"},    {"/../a", "/a"},
      {"a/../..", ".."},  {"./a", "a"},       {"a/b/../../..", ".."}, {"/a/b/..", "/a"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(CleanSlashPath(in), want) << in;
}

// Unlike parsePath, these clean rooted arguments too: "/x//y/" gives /x/y.
TEST_F(PathTest, FullPaths) {
  EXPECT_EQ(LocalFullPath("x/../y").value, "/home/ann/y");
  EXPECT_EQ(LocalFullPath("/etc/./passwd").value, "/etc/passwd");
  EXPECT_EQ(LocalFullPath("..").value, "/home");
  EXPECT_EQ(RemoteFullPath("a/./b/..").value, "/docs/a");
  EXPECT_EQ(RemoteFullPath("/x//y/").value, "/x/y");
  EXPECT_EQ(RemoteFullPath("").value, "/docs");
  EXPECT_EQ(RemoteFullPath("../../..").value, "/");
}

TEST_F(PathTest, LocalFullPathOfTheStartFolderIsTheWorkingFolder) {
  CurPath = "./";
  char buf[4096];
  ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
  // Cleaned so that both sides of the comparisons have the same form.
  std::string cwd = CleanSlashPath(buf);
  EXPECT_EQ(LocalFullPath("").value, cwd);
  // When the tests run in /, a plain join would expect //sub.
  EXPECT_EQ(LocalFullPath("sub").value, cwd == "/" ? "/sub" : cwd + "/sub");
}

}  // namespace
}  // namespace orvo::cmd
