// ls, ll, tree and df against a fresh emulator: whole lines of output, times masked.
#include <fstream>

#include "e2e_fixture.h"
#include "support/process.h"

namespace orvo::e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Fills an emulated drive through Folder and FileWith, runs the client with Run and compares the
// printed lines with tables that lsTitles and lsRow rebuild from the returned ids. Set-up
// therefore comes first in a test, as the expected rows need those ids. Tests that count service
// calls clear the counters with ResetStats between set-up and the run under test. LsSmallPagesTest
// starts the emulator with a smaller page, so that one folder lookup spans several calls. The
// timing line closes the output after a failure as well as after a success.
const std::string kTiming = "server/client: N/M ms";

// The ls table: FileId, Type, Size (right-aligned, at most 4 wide here),
// CreatedAt, Name padded to nameWidth; columns 4 apart.
std::string lsTitles(size_t nameWidth) {
  // The gaps are the cell widths plus 4: 38 blanks after "FileId" make room for a 40-character id,
  // and 14 after "CreatedAt" for a 19-character time. "Name" takes 4 of its padded width, so
  // nameWidth blanks remain: for width 5, 4 + 5 = 9, the same as "a.txt" plus 4 in a row.
  return "FileId" + std::string(38, ' ') + "Type    Size    CreatedAt" + std::string(14, ' ') + "Name" +
         std::string(nameWidth, ' ');
}
// Size may have at most 4 characters: the subtraction is unsigned, and a longer text would wrap to
// a huge count and make the string constructor throw. nameWidth is the longest name of the table,
// but not below 4, the length of the title "Name".
std::string lsRow(const std::string& id, const std::string& type, const std::string& size, const std::string& name,
                  size_t nameWidth) {
  return id + "    " + type + "       " + std::string(4 - size.size(), ' ') + size + "    YYYY-MM-DD hh:mm:ss    " +
         name + std::string(nameWidth - name.size() + 4, ' ');
}

class LsTest : public E2eTest {};

TEST_F(LsTest, PagesOfFiveWithMarker) {
  std::string docs = Folder("docs");
  std::vector<std::string> ids;
  // Names and creation follow the same order here, so ids[i] belongs to row i of the listing
  // whichever of the two decides it.
  for (int i = 1; i <= 7; ++i) ids.push_back(FileWith("f" + std::to_string(i), "abcde", docs));

  CliRun first = Run({"ls", "-l", "5", "1:/docs"});
  ASSERT_EQ(first.status, 0) << first.err;
  std::vector<std::string> lines = first.Lines();
  // Three header lines, five rows, the count, the marker and the timing line make 11. The check
  // must stop the test, because fixed indexes are read below.
  ASSERT_EQ(lines.size(), 11u) << first.out;
  std::vector<std::string> want = {"", "path: 1:/docs", lsTitles(4)};
  for (int i = 0; i < 5; ++i) want.push_back(lsRow(ids[i], "-", "5B", "f" + std::to_string(i + 1), 4));
  want.push_back("count: 5");
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 9), want);
  const std::string prefix = "下一页marker: ";
  // rfind with position 0 can match only at the start, so this is a prefix test. The marker itself
  // differs between runs and is cut out, not compared.
  ASSERT_EQ(lines[9].rfind(prefix, 0), 0u) << lines[9];
  std::string marker = lines[9].substr(prefix.size());
  ASSERT_FALSE(marker.empty());
  EXPECT_EQ(lines[10], kTiming);

  // The marker goes back unchanged and must resume right after f5: the remaining two rows, then
  // the line that says there is no next page.
  CliRun second = Run({"ls", "-l", "5", "--marker", marker, "1:/docs"});
  EXPECT_THAT(second.Lines(), ElementsAre("", "path: 1:/docs", lsTitles(4), lsRow(ids[5], "-", "5B", "f6", 4),
                                          lsRow(ids[6], "-", "5B", "f7", 4), "count: 2", "没有下一页", kTiming));
}

TEST_F(LsTest, FileArgumentAndDefaultRoot) {
  std::string docs = Folder("docs");
  std::string a = FileWith("a.txt", "hello", docs);

  CliRun file = Run({"ls", "1:/docs/a.txt"});
  EXPECT_THAT(file.Lines(), ElementsAre("", "path: 1:/docs/a.txt", lsTitles(5), lsRow(a, "-", "5B", "a.txt", 5),
                                        "count: 1", "没有下一页", kTiming));

  // No argument lists the current folder of the current drive; "-h" takes its bare value.
  CliRun root = Run({"ls", "-h"});
  EXPECT_THAT(root.Lines(), ElementsAre("", "path: 1:/", lsTitles(4), lsRow(docs, "d", "0", "docs", 4), "count: 1",
                                        "没有下一页", kTiming));
}

// 1536 bytes are 1.5 * 1024, which shows whether the fraction survives. An unknown unit gives the
// same text as k, and in M the value, about 0.0015, is printed as 0. "1536B" has 5 characters, too
// long for lsRow, so only the Size cell is compared.
TEST_F(LsTest, SizeUnitsAreNormalised) {
  std::string id = FileWith("big", std::string(1536, 'x'));
  struct Case {
    std::string flag, size;
  } cases[] = {{"--human-readable=k", "1.5K"}, {"--human-readable=b", "1536B"}, {"--human-readable=x", "1.5K"},
               {"--human-readable=M", "0M"}};
  for (const Case& c : cases) {
    CliRun r = Run({"ls", c.flag, "1:/"});
    std::vector<std::string> lines = r.Lines();
    ASSERT_EQ(lines.size(), 7u) << c.flag << "\n" << r.out;
    // The Size column is right-aligned: the cell ends where the title ends.
    size_t end = lines[2].find("Size") + 4;
    // The cell is cut with one character more than the expected text. That character must be a
    // blank, so a longer number such as "11.5K" can't pass for "1.5K".
    EXPECT_EQ(lines[3].substr(0, end).substr(end - c.size.size() - 1), " " + c.size) << c.flag << "\n" << r.out;
  }
}

// A missing path gets no "path:" header, just its error. The third argument repeats the first, so
// a run that went on after the error would show a second table.
TEST_F(LsTest, MissingPathPrintsTheErrorOnceBeforeTheTimingLine) {
  std::string a = FileWith("a.txt", "hello");
  EXPECT_THAT(Run({"ls", "1:/nope"}).Lines(), ElementsAre("/nope: No such file or directory", kTiming));
  // The listing of an earlier argument stays; the command stops at the missing one.
  CliRun r = Run({"ls", "1:/a.txt", "1:/nope/x", "1:/a.txt"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.Lines(), ElementsAre("", "path: 1:/a.txt", lsTitles(5), lsRow(a, "-", "5B", "a.txt", 5), "count: 1",
                                     "没有下一页", "/nope/x: No such file or directory", kTiming));
}

TEST_F(LsTest, BadArgumentsGiveOneLineAndStatusOne) {
  struct Case {
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {{"ls", "abc:/x"}, "abc:/x: No such file or directory"},
      {{"ls", "0:/x"},
       "[400 InvalidParameterWrongFormat.0:/x]The input parameter 0:/x has invalid format. Please refer to document."},
      {{"ll", "01:/"},
       "[400 InvalidParameterWrongFormat.01:/]The input parameter 01:/ has invalid format. Please refer to document."},
      {{"tree", "x:/"}, "x:/: No such file or directory"},
  };
  for (const Case& c : cases) {
    CliRun r = Run(c.args);
    EXPECT_EQ(r.status, 1) << c.args[1];
    EXPECT_THAT(r.Lines(), ElementsAre(c.line, kTiming)) << c.args[1];
  }
  // The limit is refused only when the page is requested, after the header has been printed, so
  // here the error follows the "path:" line.
  CliRun big = Run({"ls", "-l", "500", "1:/"});
  EXPECT_THAT(big.Lines(), ElementsAre("", "path: 1:/", "The size of Limit is 500.000000 which is greater than 100.000000",
                                       kTiming));
}

TEST_F(LsTest, DuplicateNamesFollowTheFirstInListingOrder) {
  std::string d1 = Folder("dup");
  std::string d2 = Folder("dup");
  std::string x = FileWith("x", "1", d1);
  std::string y = FileWith("y", "2", d2);
  // Both folders have the same name, so the test asks the service for their order and derives from
  // it which child "1:/dup" must show.
  json page = Api("/v2/file/list", {{"drive_id", "1"}, {"parent_file_id", "root"}});
  ASSERT_EQ(page["items"].size(), 2u);
  bool d1First = page["items"][0]["file_id"] == d1;

  CliRun root = Run({"ls", "1:/"});
  EXPECT_THAT(root.Lines(), ElementsAre("", "path: 1:/", lsTitles(4), lsRow(d1First ? d1 : d2, "d", "0", "dup", 4),
                                        lsRow(d1First ? d2 : d1, "d", "0", "dup", 4), "count: 2", "没有下一页", kTiming));
  // A path lookup enters just one of the two folders: the child of the other must not appear.
  CliRun inner = Run({"ls", "1:/dup"});
  std::string child = lsRow(d1First ? x : y, "-", "1B", d1First ? "x" : "y", 4);
  EXPECT_THAT(inner.Lines(), ElementsAre("", "path: 1:/dup", lsTitles(4), child, "count: 1", "没有下一页", kTiming));
  // tree follows both folders.
  EXPECT_THAT(Run({"tree", "1:/"}).Lines(),
              ElementsAre("├── dup", std::string("│   └── ") + (d1First ? "x" : "y"), "└── dup",
                          std::string("    └── ") + (d1First ? "y" : "x"), kTiming));
}

TEST_F(LsTest, SpecFiltersThePage) {
  std::string docs = Folder("docs");
  std::string sub = Folder("sub", docs);
  std::string f = FileWith("f", "abc", docs);
  std::string g = FileWith("g", "abcd", docs);
  EXPECT_THAT(Run({"ls", "-s", "type=file", "1:/docs"}).Lines(),
              ElementsAre("", "path: 1:/docs", lsTitles(4), lsRow(f, "-", "3B", "f", 4), lsRow(g, "-", "4B", "g", 4),
                          "count: 2", "没有下一页", kTiming));
  // The inner quotes are part of the argument's text, and the filter must work as if they were
  // absent.
  EXPECT_THAT(Run({"ls", "--spec", "\"type=folder\"", "1:/docs"}).Lines(),
              ElementsAre("", "path: 1:/docs", lsTitles(4), lsRow(sub, "d", "0", "sub", 4), "count: 1", "没有下一页",
                          kTiming));
  // A limit in the spec overrides the flag.
  CliRun limited = Run({"ls", "-l", "20", "-s", "type=file,limit=1", "1:/docs"});
  std::vector<std::string> lines = limited.Lines();
  // With limit=1 the page holds f alone, and g is still to come, so a marker line takes the place
  // of the "no next page" line. With the flag's 20 both files would be listed.
  ASSERT_EQ(lines.size(), 7u) << limited.out;
  EXPECT_EQ(lines[3], lsRow(f, "-", "3B", "f", 4));
  EXPECT_EQ(lines[4], "count: 1");
  EXPECT_EQ(lines[5].rfind("下一页marker: ", 0), 0u) << lines[5];
}

TEST_F(LsTest, LocalFolders) {
  std::string dir = testsupport::MakeTempDir("orvo-e2e-local-");
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // client reads the folder.
  std::ofstream(dir + "/alpha.txt") << "a";
  CliRun r = Run({"ls", "@" + dir + "/missing", "@" + dir});
  // A local folder that cannot be read prints nothing; the next argument follows.
  // Not a terminal: one column, each name padded to the longest plus one.
  EXPECT_THAT(r.Lines(), ElementsAre("alpha.txt ", "", kTiming));
  // tree's drawing depends on the locale; its first line is the folder.
  std::vector<std::string> tree = Run({"tree", "@" + dir}).Lines();
  // The folder, its one entry, a blank line, the summary and the timing line. Only the parts that
  // don't depend on the locale are compared.
  ASSERT_EQ(tree.size(), 5u);
  EXPECT_EQ(tree[0], dir);
  EXPECT_THAT(tree[1], ::testing::EndsWith(" alpha.txt"));
  EXPECT_EQ(tree[4], kTiming);
  CliRun ll = Run({"ll", "@" + dir + "/alpha.txt"});
  ASSERT_EQ(ll.Lines().size(), 2u) << ll.out;
  EXPECT_THAT(ll.Lines()[0], ::testing::EndsWith(" " + dir + "/alpha.txt"));
  // For a local path the failure is reported as the exit status of the local program, not as a "No
  // such file" line.
  EXPECT_THAT(Run({"ll", "@" + dir + "/missing"}).Lines(), ElementsAre("exit status 2", kTiming));
  testsupport::RemoveTree(dir);
}

TEST_F(LsTest, CallCounts) {
  std::string docs = Folder("docs");
  Folder("e1");
  Folder("sub", docs);
  // Creating the folders also calls the service, so the counters are cleared after set-up. The
  // sibling e1 must not add a call: lookup opens only folders on the path.
  ResetStats();
  CliRun r = Run({"ls", "1:/docs/sub"});
  EXPECT_EQ(r.status, 0) << r.out;
  // The root and docs to find sub, then one page of sub; nothing else of files.
  EXPECT_EQ(Calls("/v2/file/list"), 3) << Stats().dump();
  EXPECT_EQ(Calls("/v2/file/get"), 0);
  // The root is not looked up.
  ResetStats();
  Run({"ls", "1:/"});
  EXPECT_EQ(Calls("/v2/file/list"), 1) << Stats().dump();
}

class LsSmallPagesTest : public LsTest {
 protected:
  // Takes effect only as an argument at emulator start, so it is an override and not a step inside
  // the test.
  std::vector<std::string> EmulatorArgs() const override { return {"--page-size", "2"}; }
};

// Pages of 2: the root's three entries take two listing calls.
TEST_F(LsSmallPagesTest, LookupReadsEveryPage) {
  std::string docs = Folder("docs");
  Folder("e1");
  Folder("e2");
  Folder("sub", docs);
  ResetStats();
  CliRun r = Run({"ls", "1:/docs/sub"});
  // An empty folder prints its path and nothing else: no titles, no count and no page line.
  EXPECT_THAT(r.Lines(), ElementsAre("", "path: 1:/docs/sub", kTiming));
  // The root (two pages), docs (one page), then one page of sub.
  EXPECT_EQ(Calls("/v2/file/list"), 4) << Stats().dump();
}

class LlTreeTest : public E2eTest {};

// Each name is padded to the longest of its listing plus two: "a.txt" gets 2 blanks and "sub" 4,
// both 7 wide. A blank line parts the listings of two arguments, and a file argument prints its
// bare name.
TEST_F(LlTreeTest, LlWithoutATerminalPrintsOneLinePerListing) {
  std::string docs = Folder("docs");
  FileWith("a.txt", "1", docs);
  Folder("sub", docs);
  EXPECT_THAT(Run({"ll", "1:/", "1:/docs/"}).Lines(), ElementsAre("docs  ", "", "a.txt  sub    ", kTiming));
  EXPECT_THAT(Run({"ll", "1:/docs/a.txt"}).Lines(), ElementsAre("a.txt  ", kTiming));
  EXPECT_THAT(Run({"ll", "1:/nope"}).Lines(), ElementsAre("/nope: No such file or directory", kTiming));
}

TEST_F(LlTreeTest, TreeDrawsFoldersDepthFirst) {
  std::string a = Folder("a");
  FileWith("x", "1", a);
  std::string deep = Folder("deep", a);
  FileWith("z", "1", deep);
  FileWith("b", "1");
  // Below an entry that has later siblings the prefix is "│   ", so z, two levels under a, carries
  // it twice. The starting folder itself is not drawn. deep comes before x although x was created
  // first.
  EXPECT_THAT(Run({"tree"}).Lines(),
              ElementsAre("├── a", "│   ├── deep", "│   │   └── z", "│   └── x", "└── b", kTiming));
  // Only the first argument counts; trailing slashes are dropped.
  EXPECT_THAT(Run({"tree", "1:/a/", "1:/b"}).Lines(), ElementsAre("├── deep", "│   └── z", "└── x", kTiming));
  // A file draws nothing.
  EXPECT_THAT(Run({"tree", "1:/b"}).Lines(), ElementsAre(kTiming));
  EXPECT_THAT(Run({"tree", "1:/a/none"}).Lines(), ElementsAre("/a/none: No such file or directory", kTiming));
}

}  // namespace
}  // namespace orvo::e2e
