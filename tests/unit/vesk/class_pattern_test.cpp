// The one-class pattern matcher must find exactly what RE2's unanchored
// search finds, and must leave every other pattern to RE2.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <random>
#include <string>
#include <vector>

#include "vesk/validate.h"

namespace orvo::vesk::detail {
namespace {

bool Re2Found(const std::string& pattern, const std::string& text) {
  RE2::Options options;
  options.set_log_errors(false);
  RE2 re(pattern, options);
  return re.ok() && RE2::PartialMatch(text, re);
}

// The patterns the service's records use, and forms around them.
const std::vector<std::string> kSimple = {
    "[0-9]+",     "[0-9]{1,3}", "[a-z0-9.-_]{1,50}", "[a-z0-9]{1,50}", "^[a-zA-Z0-9_-]+$", "^[0-9]+$",
    "^[1-9]",     "[a-z]",      "[a-z]*",            "^[a-z]?$",       "[ab]{2}$",          "^[-a]{0}$",
    "[--/]{2,}",  "[a-b-c]+",   "[.$*+?{}()|^]+",    "^[x]{3,3}",      "[ ~]{1,1000}",      "[0-9]{0,}$",
};

// Patterns the matcher must leave to RE2 (other syntax, or ones RE2 refuses).
const std::vector<std::string> kNotSimple = {
    "",        "[^0-9]+",   "[]a]",    "[a-z",    "[z-a]+",   "[\\d]+",       "[[:alpha:]]", "a[0-9]",
    "[0-9]+?", "[0-9]++",   "[0-9]{,5}", "[0-9]{5,3}", "[0-9]{1001}", "(?i)[a-z]", "[0-9]|x",    "[0-9]{1,2",
    "^^[a]",   "[a]$$",     "[a]{1}{2}", "[é]",     "([a-z"};

TEST(ClassPattern, FormsTakenAndLeft) {
  for (const auto& p : kSimple) EXPECT_TRUE(ParseClassPattern(p)) << p;
  for (const auto& p : kNotSimple) EXPECT_FALSE(ParseClassPattern(p)) << p;
}

TEST(ClassPattern, ExactCases) {
  struct Case {
    const char* pattern;
    std::string text;
    bool found;
  };
  const std::vector<Case> cases = {
      {"[0-9]+", "abc7", true},
      {"[0-9]+", "abc", false},
      {"^[a-zA-Z0-9_-]+$", "My_Name-1", true},
      {"^[a-zA-Z0-9_-]+$", "My Name", false},
      {"^[a-zA-Z0-9_-]+$", "name\n", false},  // $ is the end of the text only
      {"[a-z0-9]{1,50}", "ABC!x", true},
      {"[a-z0-9.-_]{1,50}", "A", true},  // '.'..'_' holds the capitals
      {"[a-z0-9.-_]{1,50}", "~ ", false},
      {"^[1-9]", "-6", false},
      {"^[1-9]", "15", true},
      {"[ab]{2}$", "xab", true},
      {"[ab]{2}$", "abx", false},
      {"^[x]{3,3}", "xxxx", true},
      {"^[x]{3,3}$", "xxxx", false},
      {"[0-9]{2}", "1a2", false},
      {"[0-9]{2}", std::string("1\0" "23", 4), true},
      {"[a-z]+", "\xC3\xA9t\xC3\xA9", true},  // ASCII letters between multi-byte ones
      {"^[a-z]+$", "\xC3\xA9t\xC3\xA9", false},
      {"[a-z]+", "\xFF", false},
  };
  for (const auto& c : cases) {
    auto p = ParseClassPattern(c.pattern);
    ASSERT_TRUE(p) << c.pattern;
    EXPECT_EQ(ClassPatternFound(*p, c.text), c.found) << c.pattern << " on " << c.text;
    EXPECT_EQ(Re2Found(c.pattern, c.text), c.found) << "RE2: " << c.pattern << " on " << c.text;
  }
}

// Checks the matcher (which must take the pattern) against RE2 (which must
// compile it) on `texts` random texts of up to maxLen bytes of `alphabet`.
void ExpectAgreesWithRe2(const std::string& pattern, std::mt19937& rng, const std::string& alphabet, int texts,
                         size_t maxLen) {
  auto p = ParseClassPattern(pattern);
  ASSERT_TRUE(p) << pattern;
  RE2::Options options;
  options.set_log_errors(false);
  RE2 re(pattern, options);
  ASSERT_TRUE(re.ok()) << pattern;
  for (int n = 0; n < texts; ++n) {
    std::string text(rng() % (maxLen + 1), ' ');
    for (char& ch : text) ch = alphabet[rng() % alphabet.size()];
    ASSERT_EQ(ClassPatternFound(*p, text), RE2::PartialMatch(text, re)) << pattern << " on \"" << text << "\"";
  }
}

// Random texts over bytes that sit on both sides of each class, including
// newlines, NULs and bytes of multi-byte and invalid UTF-8.
TEST(ClassPattern, AgreesWithRe2OnRandomTexts) {
  std::mt19937 rng(20261215);
  const std::string alphabet = std::string("09az_-.AZ ~/$\n\t\x7F\xC3\xA9\xFF", 19) + std::string(1, '\0');
  for (const auto& pattern : kSimple) ExpectAgreesWithRe2(pattern, rng, alphabet, 3000, 8);
}

// Random patterns built from the grammar's pieces and from pieces around it:
// every one the matcher takes must compile in RE2 and search alike.
TEST(ClassPattern, RandomPatternsTakenOnlyWhereRe2Agrees) {
  std::mt19937 rng(7);
  const std::vector<std::string> members = {"a", "z", "0", "9", "-", ".", "_", " ", "~", "A", "$",
                                            "^", "a-z", "0-9", "z-a", ".-_", "]", "[", "\\d", "{"};
  const std::vector<std::string> counts = {"",    "",    "+",     "*",     "?",    "{2}",  "{1,3}", "{0,}",
                                           "{0}", "{,2}", "+?",   "{3,1}", "{1,", "**",   "{1001}", "x"};
  const std::string alphabet = std::string("09az_-.AZ ~^$,{}[]\n\xC3\xA9", 21);
  int taken = 0;
  for (int n = 0; n < 5000; ++n) {
    std::string pattern = rng() % 2 ? "^[" : "[";
    for (int k = rng() % 4; k >= 0; --k) pattern += members[rng() % members.size()];
    pattern += "]" + counts[rng() % counts.size()] + (rng() % 2 ? "$" : "");
    if (!ParseClassPattern(pattern)) continue;
    ++taken;
    ExpectAgreesWithRe2(pattern, rng, alphabet, 40, 6);
    if (testing::Test::HasFatalFailure()) return;
  }
  EXPECT_GT(taken, 1000);  // the generator reaches the matcher's forms
}

}  // namespace
}  // namespace orvo::vesk::detail
