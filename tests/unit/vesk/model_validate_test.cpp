/*
 * Checks Validate by its exact messages, which are the only sign of which rule failed first. A
 * table of cases starts from a valid record, changes one thing or two, and compares the error
 * text, where an empty text means valid. Fields are checked in the order of their declaration and
 * the first failure ends the walk. Further tests cover character counting, rules that are
 * themselves malformed, and records that are absent.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "model_test_records.h"
#include "vesk/model.h"

namespace orvo::vesk {
namespace {

using testing::Leaf;
using testing::Tree;

// Without arguments beyond the id the size stays absent, so its limits do not apply.
std::shared_ptr<Leaf> MakeLeaf(std::optional<std::string> id, std::optional<int64_t> size = std::nullopt) {
  auto leaf = std::make_shared<Leaf>();
  leaf->Id = std::move(id);
  leaf->Size = size;
  return leaf;
}

struct Case {
  const char* name;
  std::function<void(Tree&)> change;
  const char* want;  // "" = valid
};

TEST(ModelValidate, RulesInOrderWithExactMessages) {
  // Several cases break two rules at once to fix their order: -6 fails both the pattern ^[1-9] and
  // the minimum -5, and the pattern is reported. 15 passes because its first digit matches and a
  // search needs no more. Messages about a missing value use the JSON key ("name"), those about
  // lengths and sizes the member name ("Code").
  const std::vector<Case> cases = {
      {"minimal record", [](Tree&) {}, ""},
      {"require names the JSON key", [](Tree& t) { t.Name.reset(); }, "name should be setted"},
      {"pattern is searched, not matched whole", [](Tree& t) { t.Count = 15; }, ""},
      {"pattern before maxLength", [](Tree& t) { t.Code = "abcdefgh"; }, "abcdefgh is not matched ^[0-9]+$"},
      {"maxLength counts characters", [](Tree& t) { t.Code = "123456"; },
       "The length of Code is 6 which is more than 5"},
      {"minLength", [](Tree& t) { t.Code = "1"; }, "The length of Code is 1 which is less than 2"},
      {"empty text skips pattern but not minLength", [](Tree& t) { t.Code = ""; },
       "The length of Code is 0 which is less than 2"},
      {"integer pattern on its decimal text", [](Tree& t) { t.Count = 0; }, "0 is not matched ^[1-9]"},
      {"maximum with six decimals", [](Tree& t) { t.Count = 101; },
       "The size of Count is 101.000000 which is greater than 100.000000"},
      {"pattern before minimum", [](Tree& t) { t.Count = -6; }, "-6 is not matched ^[1-9]"},
      {"maximum of a double", [](Tree& t) { t.Ratio = 1.75; },
       "The size of Ratio is 1.750000 which is greater than 1.500000"},
      {"nested record is walked", [](Tree& t) { t.Child = Leaf{}; }, "id should be setted"},
      {"nested value checks", [](Tree& t) { t.Child = *MakeLeaf("x", 11); },
       "The size of Size is 11.000000 which is greater than 10.000000"},
      {"nested minimum", [](Tree& t) { t.Child = *MakeLeaf("x", 0); },
       "The size of Size is 0.000000 which is less than 1.000000"},
      {"list elements walked before the list's item counts",
       [](Tree& t) { t.Leaves = RecList<Leaf>{MakeLeaf("a"), MakeLeaf("b"), MakeLeaf(std::nullopt)}; },
       "id should be setted"},
      {"maxItems", [](Tree& t) { t.Leaves = RecList<Leaf>{MakeLeaf("a"), MakeLeaf("b"), MakeLeaf("c")}; },
       "The length of Leaves is 3 which is more than 2"},
      {"minItems", [](Tree& t) { t.Leaves = RecList<Leaf>{}; }, "The length of Leaves is 0 which is less than 1"},
      {"null list elements pass", [](Tree& t) { t.Leaves = RecList<Leaf>{nullptr, MakeLeaf("a")}; }, ""},
      {"every text element is checked by the pattern before any by length",
       [](Tree& t) { t.Tags = StrList{"abcd", "A"}; }, "A is not matched ^[a-z]+$"},
      {"text element length", [](Tree& t) { t.Tags = StrList{"abcd", std::nullopt}; },
       "The length of Tags is 4 which is more than 3"},
      {"earlier field fails first", [](Tree& t) { t.Code = "x"; t.Name.reset(); }, "x is not matched ^[0-9]+$"},
      {"maps need nothing", [](Tree& t) { t.Labels = StrMap{}; t.Extra = JsonMap::object(); }, ""},
  };
  for (const auto& c : cases) {
    Tree t;
    // The name is required, so without it the otherwise empty record would fail; a case may take
    // it away again.
    t.Name = "n";
    c.change(t);
    EXPECT_EQ(Validate(t).text(), c.want) << c.name;
  }
}

// Two of the rules cannot work: one pattern has an unclosed bracket and one limit is not a number.
// They show only once their field has a value.
#define ORVO_FIELDS_Words(F)                                                           \
  F(std::string, Text, "text", .maxLength = "3")                                       \
  F(std::string, Broken, "broken", .pattern = "([a-z")                                 \
  F(std::string, BadLimit, "bad_limit", .maxLength = "ten")
ORVO_RECORD(Words)

TEST(ModelValidate, CodePointsAndBrokenRules) {
  Words w;
  w.Text = "\xc3\xa9\xc3\xa9\xc3\xa9";  // three characters, six bytes
  // Six bytes would exceed the limit of 3, so this passes only if characters are counted. It also
  // shows that the broken rules of the two absent fields do no harm.
  EXPECT_TRUE(Validate(w).ok());
  // Four characters in eight bytes; the message has to say 4.
  w.Text = "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9";
  EXPECT_EQ(Validate(w).text(), "The length of Text is 4 which is more than 3");
  w.Text = "ab\xff";  // an invalid byte counts as one character
  EXPECT_TRUE(Validate(w).ok());

  Words p;
  p.Broken = "abc";  // a pattern that does not compile fails like a mismatch
  EXPECT_EQ(Validate(p).text(), "abc is not matched ([a-z");

  Words b;
  b.BadLimit = "x";
  // An unreadable limit is an error of its own and neither lets the value pass nor counts as zero.
  EXPECT_EQ(Validate(b).text(), "invalid number \"ten\" in rule maxLength");
}

TEST(ModelValidate, AbsentRecordsPass) {
  // The cast gives the null pointer a record type, which a bare nullptr lacks.
  EXPECT_TRUE(Validate(static_cast<const Tree*>(nullptr)).ok());
  EXPECT_TRUE(Validate(std::shared_ptr<Tree>()).ok());
  EXPECT_TRUE(Validate(std::optional<Tree>()).ok());
  // A pointer that is set is followed, so the empty record behind it fails on its required name.
  EXPECT_EQ(Validate(std::make_shared<Tree>()).text(), "name should be setted");
}

}  // namespace
}  // namespace orvo::vesk
