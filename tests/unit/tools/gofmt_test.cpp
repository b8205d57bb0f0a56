/*
 * Pins the text that the Go-style formatting helpers produce and the times that the RFC 3339
 * parsers accept. Most tests walk a table of input and expected text, so a new case is a new row.
 * The expected strings are exact, down to exponent digits, sign and padding. The date tests share
 * the instant 1136214245, which is 2006-01-02 15:04:05 UTC, so formatter and parser are checked
 * against the same pair. The local-time test changes the process-wide TZ variable and has to put
 * it back for the tests after it.
 */
#include "tools/gofmt.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <unordered_map>

namespace orvo::tools {
namespace {

using namespace std::chrono_literals;

// The rows fix where plain digits give way to an exponent: 999999 stays plain but 1e6 becomes
// 1e+06, and 0.0001 stays plain but 0.00001 becomes 1e-05. The exponent has a sign and at least
// two digits.
TEST(GoFloat, PrintsTheShortestFormWithGoExponentRules) {
  struct Case {
    double in;
    const char* want;
  } cases[] = {
      {0, "0"},
      {1, "1"},
      {1.5, "1.5"},
      {1023.9, "1023.9"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {100000, "100000"},
      {999999, "999999"},
      {1e6, "1e+06"},
      {1.5e6, "1.5e+06"},
      {1234567, "1.234567e+06"},
      {2.5e7, "2.5e+07"},
      {1e21, "1e+21"},
      {1e100, "1e+100"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {0.000123, "0.000123"},
      {1.0 / 3, "0.3333333333333333"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
      {std::nan(""), "NaN"},
  };
  for (const auto& c : cases) EXPECT_EQ(GoFloat(c.in), c.want) << c.in;
  // A float needs its own shortest search: 0.1f widened to double would print as
  // 0.10000000149011612.
  EXPECT_EQ(GoFloat32(0.1f), "0.1");
  EXPECT_EQ(GoV(1.5), "1.5");
}

// Below one second a single unit carries the fraction, as in 1.5µs. From a minute up the smaller
// units are written even when zero, as in 2m0s, and hours do not roll over into days, as in
// 100h0m0s.
TEST(GoDuration, MatchesGoDurationString) {
  struct Case {
    std::chrono::nanoseconds in;
    const char* want;
  } cases[] = {
      {0ns, "0s"},
      {1ns, "1ns"},
      {1500ns, "1.5\xC2\xB5s"},
      {350ms, "350ms"},
      {1500ms, "1.5s"},
      {2min, "2m0s"},
      {1h + 2min + 3500ms, "1h2m3.5s"},
      {-1500ms, "-1.5s"},
      {100h, "100h0m0s"},
  };
  for (const auto& c : cases) EXPECT_EQ(GoDuration(c.in), c.want);
  EXPECT_EQ(GoV(350ms), "350ms");
}

// A type that GoV can print only through its String() member.
struct Rec {
  std::string String() const { return "rec"; }
};

TEST(GoV, FormsOfCompositeValues) {
  EXPECT_EQ(GoV(std::map<std::string, int>{{"b", 2}, {"a", 1}}), "map[a:1 b:2]");
  // The iteration order of an unordered_map is unspecified, so the expected text holds only if GoV
  // sorts the keys itself.
  EXPECT_EQ(GoV(std::unordered_map<std::string, std::string>{{"z", "1"}, {"k", "v"}, {"m", ""}}), "map[k:v m: z:1]");
  EXPECT_EQ(GoV(std::map<std::string, int>{}), "map[]");
  EXPECT_EQ(GoV(std::vector<int>{1, 2, 3}), "[1 2 3]");
  EXPECT_EQ(GoV(std::optional<int>()), "<nil>");
  EXPECT_EQ(GoV(std::optional<std::string>("x")), "x");
  EXPECT_EQ(GoV(true), "true");
  EXPECT_EQ(GoV(int64_t{-42}), "-42");
  EXPECT_EQ(GoV(Error()), "<nil>");
  EXPECT_EQ(GoV(Error::New("boom")), "boom");
  EXPECT_EQ(GoV(Rec{}), "rec");
  // A null pointer has to be caught before it is treated as text, because building a std::string
  // from null is undefined behaviour.
  const char* none = nullptr;
  EXPECT_EQ(GoV(none), "<nil>");
  EXPECT_EQ(GoV("lit"), "lit");
}

TEST(HTTPDate, FormatsInGMT) {
  EXPECT_EQ(HTTPDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
  EXPECT_EQ(HTTPDate(1136214245), "Mon, 02 Jan 2006 15:04:05 GMT");
}

TEST(RFC3339, FormatsUTCWithAndWithoutFraction) {
  // The extra 120 ms shows that trailing zeros of the fraction are dropped, giving .12. With a
  // whole second the decimal point goes too, even when a fraction is asked for.
  auto t = std::chrono::system_clock::time_point(std::chrono::seconds(1136214245)) + 120ms;
  EXPECT_EQ(FormatRFC3339(t, false, true), "2006-01-02T15:04:05Z");
  EXPECT_EQ(FormatRFC3339(t, true, true), "2006-01-02T15:04:05.12Z");
  auto whole = std::chrono::system_clock::time_point(std::chrono::seconds(1136214245));
  EXPECT_EQ(FormatRFC3339(whole, true, true), "2006-01-02T15:04:05Z");
}

TEST(RFC3339, FormatsLocalTimeWithOffset) {
  const char* old = std::getenv("TZ");
  // The value is copied because setenv may invalidate the pointer from getenv. After that, old
  // serves only to tell an unset variable from an empty one.
  std::string saved = old ? old : "";
  setenv("TZ", "UTC-8", 1);  // eight hours east of UTC
  // Makes the C library read the new TZ; 15:04:05 UTC then prints as 23:04:05.
  tzset();
  auto t = std::chrono::system_clock::time_point(std::chrono::seconds(1136214245));
  EXPECT_EQ(FormatRFC3339(t), "2006-01-02T23:04:05+08:00");
  if (old) setenv("TZ", saved.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

// The offset is subtracted to reach UTC, so 23:04:05+08:00 and 10:04:05-05:00 both give 15:04:05Z.
// A fraction is cut, not rounded: .999999 does not carry into the next second.
TEST(RFC3339, ParsesToUnixSeconds) {
  struct Case {
    const char* in;
    int64_t want;
  } good[] = {
      {"2006-01-02T15:04:05Z", 1136214245},
      {"2006-01-02T23:04:05+08:00", 1136214245},
      {"2006-01-02T10:04:05-05:00", 1136214245},
      {"2006-01-02T15:04:05.999999Z", 1136214245},
      {"1970-01-01T00:00:00Z", 0},
      {"2024-02-29T00:00:00Z", 1709164800},
  };
  for (const auto& c : good) {
    auto [v, err] = ParseRFC3339(c.in);
    EXPECT_FALSE(err) << c.in << ": " << err.text();
    EXPECT_EQ(v, c.want) << c.in;
  }
  EXPECT_EQ(ParseRFC3339Nano("2006-01-02T15:04:05.5Z").value, 1136214245500000000LL);
  // Each text breaks one rule, among them the T separator, the month range, the leap day in a
  // common year, the required zone, the colon in the offset and digits after the point.
  for (const char* bad : {"", "2006-01-02 15:04:05Z", "2006-13-02T15:04:05Z", "2023-02-29T00:00:00Z",
                          "2006-01-02T15:04:05", "2006-01-02T15:04:05+0800", "2006-01-02T15:04:05.Z",
                          "2006-01-02T25:04:05Z", "2006-01-02T15:04:05Zjunk"}) {
    EXPECT_TRUE(ParseRFC3339(bad).err) << bad;
  }
}

// The sign counts towards a zero-padded width, so %06v of -42 gives the six characters -00042. A
// verb without an argument yields a MISSING marker in the text instead of a failure.
TEST(GoSprintf, SupportsTheVerbsInUse) {
  struct Case {
    std::string got;
    const char* want;
  } cases[] = {
      {GoSprintf("%v_%06v", 1700000000, 42), "1700000000_000042"},
      {GoSprintf("%06v", -42), "-00042"},
      {GoSprintf("%d items", int64_t{7}), "7 items"},
      {GoSprintf("%s/%s", "a", std::string("b")), "a/b"},
      {GoSprintf("%v", 1e6), "1e+06"},
      {GoSprintf("%v", 1.5), "1.5"},
      {GoSprintf("%.2f", 2.0), "2.00"},
      {GoSprintf("%f", 1.5), "1.500000"},
      {GoSprintf("%x %X", 255, 255), "ff FF"},
      {GoSprintf("%x", std::string("AZ")), "415a"},
      {GoSprintf("[%5s|%-5s]", "ab", "cd"), "[   ab|cd   ]"},
      {GoSprintf("%q", "a\"b"), "\"a\\\"b\""},
      {GoSprintf("100%%"), "100%"},
      {GoSprintf("%v and %v", 1), "1 and %!v(MISSING)"},
      {GoSprintf("%v", true), "true"},
      {GoSprintf("%+d", 5), "+5"},
      {GoSprintf("%.2s", "abcdef"), "ab"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

}  // namespace
}  // namespace orvo::tools
