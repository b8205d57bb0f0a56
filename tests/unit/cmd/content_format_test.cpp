// Range checking, cat's text decoding, xxd's dump and the parent rule of touch/mkdir.
#include <gtest/gtest.h>

#include <string>

#include "cmd/run_change.h"
#include "cmd/run_content.h"

namespace orvo::cmd {
namespace {

TEST(VerifyRange, WorkedValues) {
  struct Case {
    std::string text;
    int64_t left, right;
  };
  for (const Case& c : std::vector<Case>{{"0-32", 0, 32},
                                         {"1000-", 1000, 2024},
                                         {"10-20", 10, 20},
                                         {"0-0", 0, 1024},
                                         {"5-5", 5, 5},
                                         {"0-1024", 0, 1024},
                                         {"?-", 0, 1024},
                                         {"0-1 2", 0, 1024}}) {
    auto [r, err] = verifyRangeText(c.text);
    EXPECT_FALSE(err) << c.text << ": " << err.text();
    EXPECT_EQ(r.left, c.left) << c.text;
    EXPECT_EQ(r.right, c.right) << c.text;
  }
}

TEST(VerifyRange, Invalid) {
  for (const std::string text : {"0-1025", "20-10", "a-1", "5", "", "0-12a", "01-5", "-5", "1000-2025",
                                 // Offsets beyond 64 bits: never read as byte 0.
                                 "99999999999999999999-", "+99999999999999999999-", "0-99999999999999999999"}) {
    auto [r, err] = verifyRangeText(text);
    ASSERT_TRUE(err) << text;
    EXPECT_EQ(err.text(), "verifyRange, range=" + text + " invalid");
  }
}

// A left offset whose default 1024-byte window would run past the largest
// offset is refused (the end used to overflow); an explicit end up there is fine.
TEST(VerifyRange, WindowPastTheLargestOffset) {
  for (const std::string text : {"9223372036854775807-", "9223372036854774784-"}) {
    auto [r, err] = verifyRangeText(text);
    ASSERT_TRUE(err) << text;
    EXPECT_EQ(err.text(), "verifyRange, range=" + text + " invalid");
  }
  auto [r, err] = verifyRangeText("9223372036854774783-");
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(r.right, INT64_MAX);
  auto [r2, err2] = verifyRangeText("9223372036854775000-9223372036854775807");
  ASSERT_FALSE(err2) << err2.text();
  EXPECT_EQ(r2.left, 9223372036854775000);
  EXPECT_EQ(r2.right, INT64_MAX);
}

TEST(DecodeForCat, ValidCharactersCopiedOtherBytesEscaped) {
  EXPECT_EQ(DecodeForCat("a\tb\n"), "a\tb\n");
  EXPECT_EQ(DecodeForCat("中文"), "中文");
  EXPECT_EQ(DecodeForCat("a\xFF" "b"), "a\\xFFb");
  // A character cut by the end of the range: each byte an escape.
  EXPECT_EQ(DecodeForCat("x\xE4\xB8"), "x\\xE4\\xB8");
  // Overlong form, surrogate and a stray continuation byte.
  EXPECT_EQ(DecodeForCat("\xC0\xAF"), "\\xC0\\xAF");
  EXPECT_EQ(DecodeForCat("\xED\xA0\x80"), "\\xED\\xA0\\x80");
  EXPECT_EQ(DecodeForCat("\x80" "4"), "\\x804");
  EXPECT_EQ(DecodeForCat(std::string("\x00", 1)), std::string("\x00", 1));
  EXPECT_EQ(DecodeForCat("\xF0\x9F\x98\x80"), "\xF0\x9F\x98\x80");
}

TEST(HexDump, GroupsOffsetsAndLines) {
  std::string bytes;
  for (int i = 0; i < 17; ++i) bytes += static_cast<char>(i);
  EXPECT_EQ(HexDump(bytes, 0),
            "00000000: 0001 0203 0405 0607 0809 0a0b 0c0d 0e0f \n"
            "00000010: 10");
  EXPECT_EQ(HexDump(bytes.substr(0, 16), 0), "00000000: 0001 0203 0405 0607 0809 0a0b 0c0d 0e0f ");
  EXPECT_EQ(HexDump("\xff\x01\x02", 0x1f0), "000001f0: ff01 02");
  EXPECT_EQ(HexDump("", 16), "");
}

TEST(RemoteParentOf, FolderOfANewItem) {
  EXPECT_EQ(RemoteParentOf("/docs/a.txt"), "/docs");
  EXPECT_EQ(RemoteParentOf("/a.txt"), "/");
  EXPECT_EQ(RemoteParentOf("a.txt"), "/");
  EXPECT_EQ(RemoteParentOf("docs/a.txt"), "/");
  EXPECT_EQ(RemoteParentOf("/a/b"), "/a");
  EXPECT_EQ(RemoteParentOf("/a//b/c"), "/a/b");
}

}  // namespace
}  // namespace orvo::cmd
