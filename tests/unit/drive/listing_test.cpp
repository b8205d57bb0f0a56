// File listing and the tree against a real emulator.
#include <gtest/gtest.h>

#include "drive/session.h"
#include "service_fixture.h"

namespace orvo::drive {
namespace {

using testing::Service;

// Lists and draws a small tree held by a real emulator and compares the printed text with the
// exact expected output. SetUp connects the global client, builds /top with folder a (holding x)
// and file b, and then zeroes the call counters. The tests go through DefaultFile and capture
// standard output, and some also check how many listing requests were needed.
class Listing : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(svc.Start()) << svc.emu.error();
    ASSERT_FALSE(svc.Connect());
    top = svc.Mkdir("top");
    std::string a = svc.Mkdir("a", top);
    svc.Touch("x", a);
    svc.Touch("b", top);
    // The set-up's own requests must not count in the totals below.
    svc.ResetStats();
  }


  Service svc;
  std::string top;
  File& f = DefaultFile;
};

TEST_F(Listing, TreeDrawsFoldersAndFiles) {
  Error err;
  std::string out = testing::CaptureOut([&] { err = f.Tree(nullptr, "", "1", "/top"); });
  ASSERT_FALSE(err) << err.text();
  // An entry with a sibling after it gets the branch sign and passes a bar down to its children;
  // the last one gets the corner and passes blanks.
  EXPECT_EQ(out, "├── a\n│   └── x\n└── b\n");
  // The root's one page, top, then a.
  EXPECT_EQ(svc.Calls("/v2/file/list"), 3);

  out = testing::CaptureOut([&] { err = f.Tree(nullptr, "> ", "1", "/"); });
  ASSERT_FALSE(err);
  // The given prefix goes before every line, ahead of the bars and blanks of the deeper levels.
  EXPECT_EQ(out, "> └── top\n>     ├── a\n>     │   └── x\n>     └── b\n");
}

TEST_F(Listing, TreeOfAFileOrAMissingPath) {
  Error err;
  EXPECT_EQ(testing::CaptureOut([&] { err = f.Tree(nullptr, "", "1", "/top/b"); }), "");
  // A file has nothing below it: no output, and no error either.
  EXPECT_FALSE(err);
  EXPECT_EQ(testing::CaptureOut([&] { err = f.Tree(nullptr, "", "1", "/none"); }), "");
  EXPECT_EQ(err.text(), "/none: No such file or directory");
}

TEST_F(Listing, ListFilePrintsOrHandsOverOnePage) {
  ListMap m{{"drive_id", "1"}, {"parent_file_id", top}};
  Error err;
  std::string out = testing::CaptureOut([&] { err = f.ListFile(nullptr, m, nullptr); });
  ASSERT_FALSE(err);
  // The column is as wide as a 40-character file id plus the gap of 4. The title takes 6 of that,
  // which leaves 38 blanks.
  EXPECT_EQ(out.substr(0, out.find('\n')), "Type    Size    Name    FileId" + std::string(40 - 6 + 4, ' '));
  EXPECT_NE(out.find("\nd          0    a       "), std::string::npos) << out;
  EXPECT_NE(out.find("\n-          0    b       "), std::string::npos) << out;
  EXPECT_NE(out.find("\ncount: 2\n没有下一页\n"), std::string::npos) << out;

  std::vector<std::string> names;
  err = f.ListFile(nullptr, {{"drive_id", "1"}, {"parent_file_id", top}, {"limit", "1"}},
                   [&](const client::ListFileResponse& page) {
                     for (const auto& i : *page.Items) names.push_back(*i->Name);
                     // One of two entries fits the limit, so a marker must remain. ListFile does
                     // not follow it, and names ends up holding "a" alone.
                     EXPECT_FALSE(page.NextMarker.value_or("").empty());
                   });
  ASSERT_FALSE(err);
  EXPECT_EQ(names, std::vector<std::string>{"a"});

  Showoption op{"a", {"name"}, std::nullopt};
  out = testing::CaptureOut([&] { err = f.ListFile(nullptr, m, f.ListWithOp(&op)); });
  EXPECT_EQ(out, "Name    \na       \nb       \ncount: 2\n没有下一页\n");
  // One request for each of the three calls above.
  EXPECT_EQ(svc.Calls("/v2/file/list"), 3);

  svc.Fail("/v2/file/list", 500, "InternalError");
  out = testing::CaptureOut([&] { err = f.ListFile(nullptr, m, nullptr); });
  EXPECT_EQ(out, "");
  EXPECT_NE(err.text().find("InternalError"), std::string::npos) << err.text();
}

TEST_F(Listing, LsFileOneNamePerLineWithoutAConsole) {
  Error err;
  std::string out = testing::CaptureOut([&] { err = f.LsFile(nullptr, "/top", "1", nullptr); });
  ASSERT_FALSE(err);
  // The captured output is no console, so there is no width to fill with columns; the folder keeps
  // its colour codes.
  EXPECT_EQ(out, "\033[36;1ma\033[0m\nb\n");
  EXPECT_EQ(testing::CaptureOut([&] { err = f.LsFile(nullptr, "/nope", "1", nullptr); }), "");
  EXPECT_EQ(err.text(), "/nope: No such file or directory");
}

}  // namespace
}  // namespace orvo::drive
