/*
 * Pins down the exact results of the text helpers: paths and separators, sizes and numbers,
 * masking of links and escaping of control bytes. The tables pair an input with its whole expected
 * output, so a change of one character shows. EnvOr and ChangePub2Inner read the environment, so
 * their tests set variables of the whole process and unset them at the end. The escaping functions
 * differ in what they let through: EscapeControls keeps stray high bytes, EscapeBytes shows them
 * as hex, and EscapeControlsInLines also keeps line feeds.
 */
#include "tools/tools.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include "tools/terminal.h"

namespace orvo::tools {
namespace {

// An empty path gives the current folder as it is, with or without its final slash. "." and ".."
// are resolved and a final slash is kept: "/a/./b/../c/" becomes "/a/c/". Climbing stops at the
// root, so "../../../x" from "/a" is "/x", while "/.." alone gives an empty text. A doubled slash
// inside a path, as in "/a//b", is left alone.
TEST(LiunxPathAbs, ResolvesAgainstTheCurrentFolder) {
  struct Case {
    const char* path;
    const char* cur;
    const char* want;
  } cases[] = {
      {"/a/b", "", "/a/b"},
      {"x", "/a/", "/a/x"},
      {"x", "/a", "/a/x"},
      {"..", "/a/b", "/a"},
      {"../x", "/a/b", "/a/x"},
      {"a.txt", "/d", "/d/a.txt"},
      {".", "/a", "/a"},
      {"/..", "/a", ""},
      {"/", "/a", "/"},
      {"", "/a/b/", "/a/b/"},
      {"", "/a/b", "/a/b"},
      {"/a//b", "/", "/a//b"},
      {"/a/./b/../c/", "/", "/a/c/"},
      {"../../../x", "/a", "/x"},
      {"sub/", "/a", "/a/sub/"},
      {"", "", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(LiunxPathAbs(c.path, c.cur), c.want) << c.path << " against " << c.cur;
}

// A doubled separator has to be looked for before its single form, because a text that holds "//"
// also holds "/". When both slashes and backslashes occur, as in "a/b\c", the slash wins.
TEST(Separators, FirstKindThatOccursWins) {
  struct Case {
    const char* path;
    const char* want;
  } cases[] = {
      {"C:\\dir\\file", "\\"},
      {"C:\\\\dir\\\\file", "\\\\"},
      {"/a/b", "/"},
      {"//server/a/b", "//"},
      {"a/b\\c", "/"},
      {"name", "/"},  // no separator: the platform's own
  };
  for (const auto& c : cases) EXPECT_EQ(PathSpearetor(c.path), c.want) << c.path;
}

TEST(Separators, ReplaceAllInvalidSeparetor) {
  // A doubled separator is replaced as one, so "\\" and "//" each leave a single "/" and no empty
  // path element.
  EXPECT_EQ(ReplaceAllInvalidSeparetor("a\\b\\\\c//d/e", "/"), "a/b/c/d/e");
  EXPECT_EQ(ReplaceAllInvalidSeparetor("a/b\\c", "\\"), "a\\b\\c");
  EXPECT_EQ(ReplaceAllInvalidSeparetor("plain", "/"), "plain");
}

TEST(Separators, DirPathSuffixEndsWithExactlyOneSeparator) {
  EXPECT_EQ(DirPathSuffix("/a/b"), "/a/b/");
  EXPECT_EQ(DirPathSuffix("/a/b/"), "/a/b/");
  // A closing backslash counts as a separator too; a slash added after it would end the path
  // twice.
  EXPECT_EQ(DirPathSuffix("c:\\x\\"), "c:\\x\\");
  EXPECT_EQ(DirPathSuffix("dir"), "dir/");
}

// Empty elements are kept, so n separators give n + 1 elements: "a,,b," has three commas and gives
// four. Empty text is the exception and gives none. With an empty separator the text is cut into
// UTF-8 characters, not bytes, so C3 A9 stays together.
TEST(Split, EmptyTextGivesNoElements) {
  EXPECT_TRUE(Split("", "/").empty());
  EXPECT_EQ(Split("/a", "/"), (std::vector<std::string>{"", "a"}));
  EXPECT_EQ(Split("a,,b,", ","), (std::vector<std::string>{"a", "", "b", ""}));
  EXPECT_EQ(Split("abc", "x"), (std::vector<std::string>{"abc"}));
  EXPECT_EQ(Split("a\xC3\xA9", ""), (std::vector<std::string>{"a", "\xC3\xA9"}));
}

// Runs at the edges shrink to one space and are not trimmed away: "  ls   -l  " gives " ls -l ".
TEST(MutilSpaceReplaceSingle, CollapsesRunsOfSpaces) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"a   b", "a b"},
      {"  ls   -l  ", " ls -l "},
      {" ", " "},
      {"", ""},
      {"\xE4\xBD\xA0  \xE5\xA5\xBD", "\xE4\xBD\xA0 \xE5\xA5\xBD"},  // multi-byte first character kept whole
      {"a\xFF  b", "a\xEF\xBF\xBD b"},                              // invalid byte becomes U+FFFD
      {"\xFF", "\xFF"},                                            // too short to be touched
      {"a\t\tb", "a\t\tb"},                                        // only spaces collapse
  };
  for (const auto& c : cases) EXPECT_EQ(MutilSpaceReplaceSingle(c.in), c.want) << c.in;
}

// Underscores and spaces are dropped and the next letter is raised; "@" and "#" also start a word
// but stay in the text. Letters inside a word keep their case, and two underscores in a row act as
// one.
TEST(Title, CapitalisesAfterSeparators) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"drive_id", "DriveId"},       {"total_size", "TotalSize"},   {"default_drive_id", "DefaultDriveId"},
      {"user name", "UserName"},     {"@abc", "@Abc"},              {"#tag_x", "TagX"},
      {"name", "Name"},              {"", ""},                      {"a__b", "AB"},
      {"already_Upper", "AlreadyUpper"},
  };
  for (const auto& c : cases) EXPECT_EQ(Title(c.in), c.want) << c.in;
}

TEST(FormatFloat, RoundsHalvesUp) {
  EXPECT_DOUBLE_EQ(FormatFloat(0.05, 1), 0.1);
  // 1.25 is exact in binary, so this is a true half: 12.5 goes up to 13. Rounding halves to even,
  // as printf commonly does, would give 1.2. The same holds for 2.5 below, which would become 2.
  EXPECT_DOUBLE_EQ(FormatFloat(1.25, 1), 1.3);
  EXPECT_DOUBLE_EQ(FormatFloat(1.24, 1), 1.2);
  EXPECT_DOUBLE_EQ(FormatFloat(2, 1), 2);
  EXPECT_DOUBLE_EQ(FormatFloat(1023.94, 1), 1023.9);
  EXPECT_DOUBLE_EQ(FormatFloat(2.5, 0), 3);
}

// A unit is taken only above its limit: 1024 stays "1024B" and 1025 is the first to become "1K".
// Rounding to one decimal comes after the choice, so 1048575 is 1023.999 K and shows as "1024K",
// not "1M". Zero and negative values are shown without a unit.
TEST(SizeHuman, PicksTheUnit) {
  struct Case {
    int64_t a;
    // "a" picks the unit by size. The other letters, in either case, force one, even where the
    // value is small: 100 with "k" is 100 / 1024 = 0.098, shown as "0.1K".
    const char* h;
    const char* want;
  } cases[] = {
      {0, "a", "0"},
      {-1, "a", "-1"},
      {1, "a", "1B"},
      {500, "a", "500B"},
      {1024, "a", "1024B"},
      {1025, "a", "1K"},
      {1536, "a", "1.5K"},
      {1048576, "a", "1024K"},
      {1048576 + 104858, "a", "1.1M"},
      {1048575, "a", "1024K"},
      {3LL << 40, "a", "3T"},
      {100, "k", "0.1K"},
      {100, "K", "0.1K"},
      {3145728, "M", "3M"},
      {3145728, "m", "3M"},
      {5, "b", "5B"},
      {5, "B", "5B"},
      {1LL << 30, "g", "1G"},
      {1LL << 40, "t", "1T"},
      {1000000LL << 40, "a", "1e+06T"},
      {2000000, "b", "2000000B"},
  };
  // Scaled values are written with six significant digits, hence "1e+06T" for a million T, whereas
  // plain bytes are written in full, as in "2000000B".
  for (const auto& c : cases) EXPECT_EQ(SizeHuman(c.a, c.h), c.want) << c.a << " " << c.h;
}

// Above 1000 the value is divided by 1000 for K, and above 10000 it is divided by 10000 for M. So
// 25000 is "2.5M" and 10001 is "1M", while 10000 still is "10K". 9999 is 9.999 K and rounds up to
// "10K".
TEST(NumHuman, TenThousandsAreM) {
  struct Case {
    int64_t a;
    const char* want;
  } cases[] = {
      {0, "0"},       {999, "999"},    {1000, "1000"},      {1001, "1K"},        {1500, "1.5K"},
      {10000, "10K"}, {10001, "1M"},   {25000, "2.5M"},     {-5, "-5"},          {9999, "10K"},
  };
  for (const auto& c : cases) EXPECT_EQ(NumHuman(c.a), c.want) << c.a;
}

TEST(NewFileNameForTouch, PrefixSecondsAndMicroseconds) {
  // regex_match needs the whole name to fit. Exactly six digits at the end means the microseconds
  // are padded with zeros. An empty prefix is replaced by "touch_".
  EXPECT_TRUE(std::regex_match(NewFileNameForTouch(""), std::regex("touch_[0-9]{10,}_[0-9]{6}")));
  EXPECT_TRUE(std::regex_match(NewFileNameForTouch("f_"), std::regex("f_[0-9]{10,}_[0-9]{6}")));
}

TEST(EnvOr, DefaultWhenUnsetOrEmpty) {
  const char* name = "ORVO_TOOLS_TEST_ENV_OR";
  unsetenv(name);
  EXPECT_EQ(EnvOr(name, "fallback"), "fallback");
  setenv(name, "", 1);
  EXPECT_EQ(EnvOr(name, "fallback"), "fallback");
  // The value comes back with its spaces; only a wholly empty one counts as unset.
  setenv(name, " set ", 1);
  EXPECT_EQ(EnvOr(name, "fallback"), " set ");
  unsetenv(name);
}

TEST(ChangePub2Inner, InsertsInternalBeforeTheSuffix) {
  // Cleared first, so that a value from the environment of the test run can't replace the built-in
  // suffix checked next.
  unsetenv("ORVO_STORAGE_PUBLIC_SUFFIX");
  EXPECT_EQ(ChangePub2Inner("https://bucket.storage.orvo.local/obj?x=1"),
            "https://bucket-internal.storage.orvo.local/obj?x=1");
  EXPECT_EQ(ChangePub2Inner("https://example.com/obj"), "");
  // The suffix is there but no name stands before it, so there is nothing to extend. An empty
  // result is the sign that no inner address can be made.
  EXPECT_EQ(ChangePub2Inner(".storage.orvo.local/obj"), "");
  setenv("ORVO_STORAGE_PUBLIC_SUFFIX", ".blob.test", 1);
  EXPECT_EQ(ChangePub2Inner("http://b.blob.test/o"), "http://b-internal.blob.test/o");
  unsetenv("ORVO_STORAGE_PUBLIC_SUFFIX");
}

// A name is matched whole, in either case, and only after "?" or "&": "tokenizer" stays, and so
// does "refresh_token" as the value of grant_type. The masked value runs up to the next "&", "#",
// quote or space, so the text around a link survives. An empty value gets no mask.
TEST(HideLinkSecrets, MasksSignaturesAndTokensOfQueries) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"GET \"http://h/d/f?expires=9&signature=ab12cd\": refused", "GET \"http://h/d/f?expires=9&signature=****\": refused"},
      {"u?Signature=x%2By&OSSAccessKeyId=k", "u?Signature=****&OSSAccessKeyId=k"},
      {"u?X-Amz-Signature=abc#frag", "u?X-Amz-Signature=****#frag"},
      {"u?security-token=t1&access_token=t2 next", "u?security-token=****&access_token=**** next"},
      {"grant_type=refresh_token&refresh_token=r1&client_id=c&client_secret=s%26",
       "grant_type=refresh_token&refresh_token=****&client_id=c&client_secret=****"},
      {"\"url\":\"http://h/p?part=1&signature=zz\"", "\"url\":\"http://h/p?part=1&signature=****\""},
      // Not query parameters, or not secrets: unchanged.
      {"signature=abc", "signature=abc"},
      {"a b=c&tokenizer=1&signature=", "a b=c&tokenizer=1&signature="},
      {"u?expires=9&part=2", "u?expires=9&part=2"},
  };
  for (const Case& c : cases) EXPECT_EQ(HideLinkSecrets(c.in), c.want) << c.in;
}

TEST(EscapeControls, WritesControlBytesAsHexAndKeepsTheRest) {
  struct Case {
    // A std::string, not a C string, because one case holds a NUL byte and would otherwise end
    // after "a".
    std::string in;
    std::string want;
  } cases[] = {
      {"plain name.txt", "plain name.txt"},
      {"\x1b]0;owned\x07", "\\x1b]0;owned\\x07"},
      {std::string("a\0b", 3), "a\\x00b"},
      {"tab\tnew\nline\rdel\x7f", "tab\\x09new\\x0aline\\x0ddel\\x7f"},
      {"中文 \xe2\x82\xac \xff", "中文 \xe2\x82\xac \xff"},  // UTF-8 and high bytes stay
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(EscapeControls(c.in), c.want) << c.in;
}

// Broken sequences are escaped byte by byte. C0 AF would decode to "/" and ED A0 80 to U+D800, but
// UTF-8 allows neither form, so a decoder that merely adds up the bits would wrongly pass them.
TEST(EscapeBytes, EveryByteOfNoCharacterIsShownAsHex) {
  struct Case {
    std::string in, want;
    bool valid;
  } cases[] = {
      {"report\xe9.txt", "report\\xe9.txt", false},
      {"caf\xc3\xa9", "caf\xc3\xa9", true},
      {"\xff\xfe", "\\xff\\xfe", false},
      {"a\x1b[1m\xc0\xaf", "a\\x1b[1m\\xc0\\xaf", false},  // a control, and an overlong "/"
      {"\xed\xa0\x80", "\\xed\\xa0\\x80", false},      // a surrogate
      {"\xf0\x9f\x98\x80 ok", "\xf0\x9f\x98\x80 ok", true},
      {"", "", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EscapeBytes(c.in), c.want) << c.in;
    EXPECT_EQ(IsValidUtf8(c.in), c.valid) << c.in;
  }
}

// The bytes 0x80 to 0x9F are controls only as the characters U+0080 to U+009F or when they stand
// alone. Inside a longer character they are ordinary continuation bytes, so the text must be read
// by character: escaping byte by byte would break the Chinese names and the emoji.
TEST(EscapeControls, C1ControlsAndStrayC1BytesAreEscapedOtherUtf8Stays) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"a\xc2\x9b" "31mred", "a\\xc2\\x9b31mred"},              // U+009B, the control sequence introducer
      {"\xc2\x80\xc2\x85\xc2\x9f", "\\xc2\\x80\\xc2\\x85\\xc2\\x9f"},  // the ends of the range, and NEL
      {"\xc2\xa0\xc2\xa9\xc3\xa9", "\xc2\xa0\xc2\xa9\xc3\xa9"},      // U+00A0 and above are text
      {"中文\xe6\x96\x87件.txt", "中文文件.txt"},                   // continuation bytes 0x80-0x9F inside characters
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},                  // an emoji, 0x9F inside
      {"x\x9by", "x\\x9by"},                                       // a stray 0x9B
      {"\xe4\x9b", "\xe4\\x9b"},                                   // a character cut short: its lead stays
      {"\xc2", "\xc2"},                                            // a lone lead byte at the end
      {"\xc0\x9b", "\xc0\\x9b"},                                   // an overlong form is no character
      {"\xa0\xff", "\xa0\xff"},                                    // other stray bytes stay
  };
  for (const Case& c : cases) EXPECT_EQ(EscapeControls(c.in), c.want) << c.in;
  EXPECT_EQ(EscapeControlsInLines("a\xc2\x9b\nb"), "a\\xc2\\x9b\nb");
  // The beginning that shows as it is ends before the first control, whole.
  EXPECT_EQ(ShownAsIsLength("only\xc2\x9b" "2J"), 4u);
  // Lengths are in bytes: two characters of three bytes each make 6.
  EXPECT_EQ(ShownAsIsLength("中文\x1b"), 6u);
  EXPECT_EQ(ShownAsIsLength("中文"), 6u);
  EXPECT_EQ(ShownAsIsLength(""), 0u);
}

// Only the line feed is spared. A carriage return is escaped even right before one, and so is a
// tab, so "b\r\n" ends as "b\x0d" and a line feed.
TEST(EscapeControls, InLinesKeepsTheLineEnds) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"SDKError:\n   Code: x\n", "SDKError:\n   Code: x\n"},
      {"a\x1b[2J\nb\r\n\tc\x7f", "a\\x1b[2J\nb\\x0d\n\\x09c\\x7f"},
      {"\n\n", "\n\n"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(EscapeControlsInLines(c.in), c.want) << c.in;
}

TEST(Terminal, ColoursAreBlankAndPaddingCutsFromTmpSpace) {
  EXPECT_EQ(TCBlue + TCRed + TCGreen + TCDefault, "");
  EXPECT_EQ(TmpSpace.size(), 2048u);
  // npos here means that no character other than a space was found.
  EXPECT_EQ(TmpSpace.find_first_not_of(' '), std::string_view::npos);
  EXPECT_EQ(Padding(3), "   ");
  EXPECT_EQ(Padding(0), "");
  // A negative width gives nothing, so a caller may subtract a text's length from a column width
  // without checking the sign.
  EXPECT_EQ(Padding(-4), "");
  // Padding is cut from TmpSpace, so it can't be longer than its 2048 spaces; a greater width is
  // shortened without an error.
  EXPECT_EQ(Padding(5000).size(), 2048u);
}

}  // namespace
}  // namespace orvo::tools
