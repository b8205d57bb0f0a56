/*
 * Runs the path, listing and descriptor helpers against real files. The LocalFiles tests each work
 * in a fresh temporary folder, removed again in TearDown, and HOME is saved and put back because a
 * test may point it at that folder. The error of a failed listing is fed to ErrIsNotFoundFile, and
 * the table at the end checks that same decision on errors built by hand, with no files involved.
 */
#include "tools/linux.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace orvo::tools {
namespace {

namespace fs = std::filesystem;

class LocalFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/orvo_tools_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    const char* home = std::getenv("HOME");
    // getenv gives null for an unset variable, and a std::string can't be made from null.
    savedHome_ = home ? home : "";
  }
  void TearDown() override {
    setenv("HOME", savedHome_.c_str(), 1);
    // With an error_code, remove_all reports failure there instead of throwing out of TearDown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // The stream is a temporary, closed at the end of the statement, so the content is in the file
  // before a test asks for its size.
  void writeFile(const std::string& path, const std::string& content) { std::ofstream(path) << content; }
  std::string dir_;
  std::string savedHome_;
};

TEST_F(LocalFiles, MkDirExpandsHomeAndMakesTheParentFolder) {
  setenv("HOME", dir_.c_str(), 1);
  std::string got = MkDir("~/.orvocli/sub/orvocli.log", true);
  EXPECT_EQ(got, dir_ + "/.orvocli/sub/orvocli.log");
  EXPECT_TRUE(fs::is_directory(dir_ + "/.orvocli/sub"));
  EXPECT_FALSE(fs::exists(got));  // only the folder is made
  struct stat st {};
  ASSERT_EQ(stat((dir_ + "/.orvocli").c_str(), &st), 0);
  // Only the owner's bits are compared; those of group and others depend on the umask.
  EXPECT_EQ(st.st_mode & 0700, 0700u);
}

TEST_F(LocalFiles, MkDirLeavesOtherPathsAlone) {
  EXPECT_EQ(MkDir("", true), "");
  EXPECT_EQ(MkDir("~/", false), "~/");  // too short to expand
  EXPECT_EQ(MkDir(dir_ + "/x/y.log", true), dir_ + "/x/y.log");
  EXPECT_TRUE(fs::is_directory(dir_ + "/x"));
}

TEST_F(LocalFiles, MkDirFailureIsIgnoredWithoutWitherr) {
  writeFile(dir_ + "/file", "x");
  // "file" is a regular file, so no folder can be made below it. The path still comes back as
  // given.
  EXPECT_EQ(MkDir(dir_ + "/file/sub/a.log", false), dir_ + "/file/sub/a.log");
}

TEST_F(LocalFiles, MkDirFailureEndsTheProcessWithWitherr) {
  writeFile(dir_ + "/file", "x");
  // EXPECT_EXIT runs the call in a child process, so the exit doesn't end the test program. The
  // pattern's ".*" leaves open which folder below "file" is named.
  EXPECT_EXIT(MkDir(dir_ + "/file/sub/a.log", true), ::testing::ExitedWithCode(1),
              "mkdir " + dir_ + "/file.*: not a directory");
}

TEST_F(LocalFiles, EchoRealFilesListsAFolder) {
  writeFile(dir_ + "/a.txt", "hello");
  fs::create_directory(dir_ + "/sub");
  auto [files, err] = EchoRealFiles(dir_);
  ASSERT_FALSE(err) << err.text();
  ASSERT_EQ(files.size(), 2u);
  // A folder is listed in no fixed order, so the entries are sorted before being checked by index.
  std::sort(files.begin(), files.end(), [](const FileInfo& x, const FileInfo& y) { return x.name < y.name; });
  EXPECT_EQ(files[0].name, "a.txt");
  EXPECT_EQ(files[0].size, 5);
  EXPECT_FALSE(files[0].is_dir);
  EXPECT_EQ(files[1].name, "sub");
  EXPECT_TRUE(files[1].is_dir);
  EXPECT_EQ(files[1].ModeString()[0], 'd');
}

TEST_F(LocalFiles, EchoRealFilesOfAFileGivesTheFileItself) {
  writeFile(dir_ + "/only.bin", "abc");
  // Set explicitly so the umask has no say: 0640 reads as rw- for the owner, r-- for the group and
  // --- for others.
  chmod((dir_ + "/only.bin").c_str(), 0640);
  auto [files, err] = EchoRealFiles(dir_ + "/only.bin");
  ASSERT_FALSE(err);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].name, "only.bin");
  EXPECT_EQ(files[0].size, 3);
  EXPECT_EQ(files[0].ModeString(), "-rw-r-----");
}

TEST_F(LocalFiles, EchoRealFilesOfAMissingPath) {
  auto [files, err] = EchoRealFiles(dir_ + "/nope");
  EXPECT_TRUE(files.empty());
  EXPECT_EQ(err.text(), "Open: " + dir_ + "/nope No such file or directory");
  EXPECT_TRUE(ErrIsNotFoundFile(err));
}

TEST_F(LocalFiles, IsDirOfOpenFiles) {
  writeFile(dir_ + "/f", "x");
  int d = open(dir_.c_str(), O_RDONLY);
  int f = open((dir_ + "/f").c_str(), O_RDONLY);
  EXPECT_TRUE(IsDir(d).value);
  EXPECT_FALSE(IsDir(f).value);
  close(d);
  close(f);
  // A bad descriptor gives false as well, so only err tells "not a folder" from "could not ask".
  auto bad = IsDir(-1);
  EXPECT_FALSE(bad.value);
  EXPECT_TRUE(bad.err);
}

// Whether a file is missing is the error's kind, whatever its text says.
TEST(ErrIsNotFoundFile, DecidesByKindNotByText) {
  struct Case {
    Error err;
    bool want;
  } cases[] = {
      {Error(), false},
      {SysError("open x", ENOENT), true},
      {SysError("open x", EACCES), false},
      {Error::New("x", ErrorKind::kNotFound), true},
      {Error::Wrap(SysError("open x", ENOENT), "error:open x: No such file or directory"), true},
      {Error::New("open x: No such file or directory"), false},
      {Error::New("The system cannot find the file specified."), false},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrIsNotFoundFile(c.err), c.want) << c.err.text();
}

}  // namespace
}  // namespace orvo::tools
