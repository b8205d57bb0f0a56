// The --include/--exclude filters: what each pattern form matches, the order
// of rules, how includes treat folders, the exclude file and the errors.
#include "drive/filter.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"

namespace orvo::drive {
namespace {

// "+pattern" is an include rule, "-pattern" an exclude rule.
PathFilter Make(const std::vector<std::string>& rules) {
  PathFilter f;
  for (const std::string& r : rules) {
    Error e = f.Add(r[0] == '+' ? PathFilter::Kind::kInclude : PathFilter::Kind::kExclude, r.substr(1));
    EXPECT_FALSE(e) << r << ": " << e.text();
  }
  return f;
}

constexpr bool D = true, F = false;  // is the path a folder

struct Case {
  std::vector<std::string> rules;
  std::string path;
  bool folder;
  bool kept;
};

TEST(PathFilter, PatternsOrderAndIncludes) {
  const std::vector<Case> cases = {
      {{}, "a/b.txt", F, true},
      // * is any run but "/", at any depth for a pattern without "/", dot names too.
      {{"-*.txt"}, "a.txt", F, false},
      {{"-*.txt"}, "x/y/a.txt", F, false},
      {{"-*.txt"}, "a.txt.bak", F, true},
      {{"-*.txt"}, ".hidden.txt", F, false},
      {{"-*.txt"}, "notes.txt", D, false},
      {{"-*.txt"}, "notes.txt/a.jpg", F, false},  // its folder is not walked
      {{"-.*"}, "a/.env", F, false},
      {{"-.*"}, ".git", D, false},
      {{"-.*"}, "a.txt", F, true},
      {{"-/a*c"}, "ab/c", F, true},
      {{"-*.TXT"}, "a.txt", F, true},
      // ? is one character, not a byte, never "/".
      {{"-?.txt"}, "a.txt", F, false},
      {{"-?.txt"}, "中.txt", F, false},
      {{"-?.txt"}, "ab.txt", F, true},
      {{"-a?b"}, "a/b", F, true},
      // Classes.
      {{"-[ab].txt"}, "b.txt", F, false},
      {{"-[ab].txt"}, "c.txt", F, true},
      {{"-[a-c]x"}, "bx", F, false},
      {{"-[a-c]x"}, "dx", F, true},
      {{"-[!a-c]x"}, "dx", F, false},
      {{"-[!a-c]x"}, "ax", F, true},
      {{"-[^a-c]x"}, "dx", F, false},
      {{"-[]]x"}, "]x", F, false},
      {{"-[\\]a]"}, "]", F, false},
      {{"-x[a-]"}, "x-", F, false},
      {{"-[[:digit:]]*"}, "7up", F, false},
      {{"-[[:digit:]]*"}, "up", F, true},
      {{"-[中文]"}, "文", F, false},
      // ** as a whole name: any number of folders.
      {{"-**/x"}, "x", F, false},
      {{"-**/x"}, "a/b/x", F, false},
      {{"-**/x"}, "a/bx", F, true},
      {{"-a/**/b"}, "a/b", F, false},
      {{"-a/**/b"}, "a/x/y/b", F, false},
      {{"-a/**/b"}, "c/a/b", F, true},
      {{"-a/**/b"}, "a/xb", F, true},
      {{"-a/**"}, "a", D, true},
      {{"-a/**"}, "a/x", F, false},
      {{"-a/**"}, "a/x/y", F, false},
      {{"-**"}, "any/deep", F, false},
      {{"-a**b"}, "axxb", F, false},  // elsewhere ** is *
      {{"-a**b"}, "ax/b", F, true},
      // Anchoring: a leading "/", or a "/" in the middle.
      {{"-/build"}, "build", D, false},
      {{"-/build"}, "src/build", D, true},
      {{"-build"}, "src/build", D, false},
      {{"-docs/*.md"}, "docs/a.md", F, false},
      {{"-docs/*.md"}, "x/docs/a.md", F, true},
      {{"-docs/*.md"}, "docs/sub/a.md", F, true},
      // A trailing "/": folders only.
      {{"-cache/"}, "cache", D, false},
      {{"-cache/"}, "cache", F, true},
      {{"-cache/"}, "x/cache", D, false},
      {{"-cache/"}, "cache/a", F, false},
      // Escapes.
      {{"-\\*.txt"}, "*.txt", F, false},
      {{"-\\*.txt"}, "a.txt", F, true},
      {{"-\\[x]"}, "[x]", F, false},
      {{"-\\[x]"}, "x", F, true},
      // The first rule that matches wins.
      {{"+keep.log", "-*.log"}, "keep.log", F, true},
      {{"+keep.log", "-*.log"}, "other.log", F, false},
      {{"-*.log", "+keep.log"}, "keep.log", F, false},
      // With includes, what matches none is left out, but folders are walked.
      {{"+*.txt"}, "a/b.txt", F, true},
      {{"+*.txt"}, "a/b.jpg", F, false},
      {{"+*.txt"}, "a/b", D, true},
      {{"+/docs/**"}, "docs/a/b.md", F, true},
      {{"+/docs/**"}, "x.md", F, false},
      {{"+/docs/**"}, "other", D, true},
      {{"-secret/", "+*.txt"}, "secret/a.txt", F, false},
      {{"-secret/", "+*.txt"}, "pub/a.txt", F, true},
      // An exclude that matches folders stops the walk, unless a folder include comes first.
      {{"+*.txt", "-*"}, "a/b.txt", F, false},
      {{"+*.txt", "-*"}, "b.txt", F, true},
      {{"+*/", "+*.txt", "-*"}, "a/b.txt", F, true},
      {{"+*/", "+*.txt", "-*"}, "a/b.jpg", F, false},
  };
  for (const Case& c : cases) {
    PathFilter f = Make(c.rules);
    std::string rules;
    for (const std::string& r : c.rules) rules += r + " ";
    EXPECT_EQ(f.Keep(c.path, c.folder), c.kept) << "rules " << rules << "path " << c.path << (c.folder ? "/" : "");
  }
}

TEST(PathFilter, FolderAndFileJudgeThePathAlone) {
  PathFilter inc = Make({"+*.txt"});
  EXPECT_TRUE(inc.HasIncludes());
  EXPECT_TRUE(inc.Folder("a"));  // walked for the files inside
  EXPECT_FALSE(inc.File("a"));
  PathFilter exc = Make({"-a"});
  EXPECT_FALSE(exc.HasIncludes());
  EXPECT_FALSE(exc.Folder("a"));
  EXPECT_TRUE(exc.File("a/b"));  // alone; the walk never gets there
  EXPECT_FALSE(exc.Keep("a/b", false));
  EXPECT_TRUE(PathFilter().empty());
}

TEST(PathFilter, BadPatternsAreErrorsNamingThem) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a[b", R"(invalid pattern "a[b": the [ is not closed)"},
      {"[]", R"(invalid pattern "[]": the [ is not closed)"},
      {"[!]", R"(invalid pattern "[!]": the [ is not closed)"},
      {"[z-a]", R"(invalid pattern "[z-a]": the range z-a is backwards)"},
      {"[[:nope:]]", R"(invalid pattern "[[:nope:]]": there is no class [:nope:])"},
      {"a\\", R"(invalid pattern "a\": it ends with a lone \)"},
      {"", R"(invalid pattern "": it is empty)"},
      {"/", R"(invalid pattern "/": it matches nothing)"},
  };
  for (const auto& [pattern, text] : cases) {
    PathFilter f;
    EXPECT_EQ(f.Add(PathFilter::Kind::kExclude, pattern).text(), text);
    EXPECT_TRUE(f.empty()) << pattern;
  }
}

class ExcludeFrom : public ::testing::Test {
 protected:
  void SetUp() override { dir = testsupport::MakeTempDir("orvo_filter_"); }
  void TearDown() override { testsupport::RemoveTree(dir); }
  std::string Write(const std::string& text) {
    std::string p = dir + "/rules";
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
  std::string dir;
};

TEST_F(ExcludeFrom, OnePatternALine) {
  PathFilter f;
  std::string file = Write("# comment\n*.log\n\n   \nbuild/   \nkeep\\ \n\\#hash\n\\!bang\ncrlf.txt\r\n  lead");
  Error e = f.AddExcludeFrom(file);
  ASSERT_FALSE(e) << e.text();
  EXPECT_FALSE(f.HasIncludes());
  const std::vector<Case> cases = {
      {{}, "x.log", F, false}, {{}, "build", D, false},    {{}, "build", F, true},
      {{}, "keep ", F, false}, {{}, "keep", F, true},      {{}, "#hash", F, false},
      {{}, "!bang", F, false}, {{}, "crlf.txt", F, false}, {{}, "# comment", F, true},
      {{}, "  lead", F, false}, {{}, "lead", F, true},
  };
  for (const Case& c : cases) EXPECT_EQ(f.Keep(c.path, c.folder), c.kept) << "[" << c.path << "]";

  // The file's rules stand where the option stands among the others.
  PathFilter g;
  ASSERT_FALSE(g.Add(PathFilter::Kind::kInclude, "keep.log"));
  ASSERT_FALSE(g.AddExcludeFrom(file));
  EXPECT_TRUE(g.Keep("keep.log", F));
  EXPECT_FALSE(g.Keep("x.log", F));
}

TEST_F(ExcludeFrom, ErrorsNameTheFileAndLine) {
  PathFilter f;
  EXPECT_EQ(f.AddExcludeFrom(dir + "/none").text(),
            "cannot read the exclude file " + dir + "/none: no such file or directory");
  std::string file = Write("ok\n[x\n");
  EXPECT_EQ(f.AddExcludeFrom(file).text(), file + R"(:2: invalid pattern "[x": the [ is not closed)");
  file = Write("!x\n");
  EXPECT_EQ(f.AddExcludeFrom(file).text().substr(0, file.size() + 9), file + R"(:1: "!x":)");
}

// Patterns are bounded: 4 KiB each, from a flag or from a line of the file.
TEST_F(ExcludeFrom, PatternsAndFilesHaveABound) {
  const std::string longest(PathFilter::kMaxPatternBytes, 'a');
  const std::string tooLong = longest + "a";
  const std::string refused = "a pattern of 4097 bytes is longer than 4096 bytes (4 KiB), the most one may hold";
  for (PathFilter::Kind kind : {PathFilter::Kind::kInclude, PathFilter::Kind::kExclude}) {
    PathFilter f;
    EXPECT_FALSE(f.Add(kind, longest));
    EXPECT_EQ(f.Add(kind, tooLong).text(), refused);
  }
  PathFilter f;
  EXPECT_FALSE(f.AddExcludeFrom(Write("x\n" + longest + "\n")));
  std::string file = Write("x\n" + tooLong + "\n");
  EXPECT_EQ(f.AddExcludeFrom(file).text(), file + ":2: " + refused);

  // 1 MiB of lines is read; one byte more is refused before a line is taken.
  std::string lines;
  while (lines.size() + 2 <= PathFilter::kMaxExcludeFileBytes) lines += "b\n";
  lines.resize(PathFilter::kMaxExcludeFileBytes, 'c');
  PathFilter big;
  EXPECT_FALSE(big.AddExcludeFrom(Write(lines)));
  EXPECT_FALSE(big.Keep("b", F));
  PathFilter over;
  file = Write(lines + "\n");
  EXPECT_EQ(over.AddExcludeFrom(file).text(),
            "the exclude file " + file + " holds more than 1048576 bytes (1 MiB), the most it may hold");
  EXPECT_TRUE(over.empty());
}

// What is not a regular file: a device or a folder is refused unread; a pipe
// is read up to the bound, and one that gives nothing is given up.
TEST_F(ExcludeFrom, DevicesFoldersAndPipes) {
  PathFilter f;
  EXPECT_EQ(f.AddExcludeFrom("/dev/zero").text(), "the exclude file /dev/zero is not a regular file or a pipe");
  EXPECT_EQ(f.AddExcludeFrom(dir).text(), "cannot read the exclude file " + dir + ": is a directory");

  const std::string fifo = dir + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // A writer that never stops: the read ends at the bound.
  signal(SIGPIPE, SIG_IGN);
  std::atomic<bool> stop{false};
  std::thread endless([&] {
    int fd = ::open(fifo.c_str(), O_WRONLY);
    const std::string chunk(4096, '\n');
    while (fd >= 0 && !stop && ::write(fd, chunk.data(), chunk.size()) > 0) {
    }
    if (fd >= 0) ::close(fd);
  });
  // The writer opens when the reader is there; the read waits for it.
  EXPECT_EQ(f.AddExcludeFrom(fifo).text(),
            "the exclude file " + fifo + " holds more than 1048576 bytes (1 MiB), the most it may hold");
  stop = true;
  endless.join();

  // A short list through a pipe, as "<(...)" gives it.
  std::thread writer([&] {
    int fd = ::open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "*.tmp\n", 6), 6);
    ::close(fd);
  });
  PathFilter piped;
  EXPECT_FALSE(piped.AddExcludeFrom(fifo));
  writer.join();
  EXPECT_FALSE(piped.Keep("x.tmp", F));
  EXPECT_TRUE(piped.Keep("x.txt", F));

  // No writer at all.
  EXPECT_EQ(f.AddExcludeFrom(fifo, std::chrono::milliseconds(100)).text(),
            "the exclude file " + fifo + " gave nothing for 100ms");
  EXPECT_TRUE(f.empty());
}

}  // namespace
}  // namespace orvo::drive
