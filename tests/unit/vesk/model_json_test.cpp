/*
 * Checks how records are written to JSON and read back. The writing tests share one record whose
 * fields are mostly zero or empty, because the forms differ in which of those they keep. The
 * reading tests start from JSON values or text and compare the filled fields or the exact error
 * with its path. Field presence is the thread through both halves: an absent field is not written,
 * and a null is read as absent.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model_test_records.h"
#include "vesk/model.h"

namespace orvo::vesk {
namespace {

using nlohmann::json;
using testing::Leaf;
using testing::Tree;

// Sets every field but the ratio, mostly to zero or empty values, so that "present but empty" and
// "absent" can be told apart in the output.
Tree FullTree() {
  Tree t;
  t.SetHeaders(HeaderMap{{"x-a", "1"}, {"x-b", std::nullopt}})
      .SetCode("")
      .SetCount(0)
      .SetFlag(false)
      .SetChild(Leaf{})
      .SetLeaves(RecList<Leaf>{nullptr})
      .SetTags(StrList{std::nullopt, "t"})
      .SetLabels(StrMap{})
      .SetExtra(json::object())
      .SetName("n");
  return t;
}

// The null in "leaves" is dropped, which empties the list and removes its key; "tags" loses its
// null and keeps "t". Empty objects stay, and so does the null value inside "headers".
TEST(ModelJson, BodyFormKeepsPresentValuesAndDropsEmptyLists) {
  json want = {{"headers", {{"x-a", "1"}, {"x-b", nullptr}}},
               {"code", ""},
               {"count", 0},
               {"Flag", false},
               {"child", json::object()},
               {"tags", {"t"}},
               {"labels", json::object()},
               {"extra", json::object()},
               {"name", "n"}};
  EXPECT_EQ(StructToJson(FullTree()), want);
  EXPECT_EQ(StructToJson(Tree{}), json::object());
}

// The opposite choice for lists and maps: null elements stay, so "leaves" is not empty and is
// kept, while the empty "labels" and "extra" go. "child" stays as {} because it is a record, not a
// map.
TEST(ModelJson, CompactFormDropsEmptyMapsAndListsButKeepsNullElements) {
  Tree t = FullTree();
  json want = {{"headers", {{"x-a", "1"}, {"x-b", nullptr}}},
               {"code", ""},
               {"count", 0},
               {"Flag", false},
               {"child", json::object()},
               {"leaves", {nullptr}},
               {"tags", {nullptr, "t"}},
               {"name", "n"}};
  // Compared as plain json, whose objects match by key, so the order of members plays no part
  // here.
  EXPECT_EQ(json(StructToCompactJson(t)), want);
  t.Leaves = RecList<Leaf>{};
  EXPECT_FALSE(StructToCompactJson(t).contains("leaves"));
}

TEST(ModelJson, TextFormIndentsByThreeInDeclarationOrder) {
  Tree t;
  t.SetName("n").SetCount(3).SetChild(Leaf{}.SetId("i")).SetLabels(StrMap{}).SetTags(StrList{"a"});
  // The name was set first but is written last, since the order is that of the field list. The
  // empty labels are left out.
  EXPECT_EQ(t.String(),
            "{\n"
            "   \"count\": 3,\n"
            "   \"child\": {\n"
            "      \"id\": \"i\"\n"
            "   },\n"
            "   \"tags\": [\n"
            "      \"a\"\n"
            "   ],\n"
            "   \"name\": \"n\"\n"
            "}");
  EXPECT_EQ(Tree{}.String(), "{}");
}

TEST(ModelJson, DecodeFillsFieldsAndIgnoresUnknownKeys) {
  json in = {{"code", "12"},
             {"count", 7},
             {"Flag", true},
             {"ratio", 0.5},
             {"child", {{"id", "c"}, {"size", 3}, {"unknown", {1, 2}}}},
             {"leaves", {{{"id", "a"}}, nullptr}},
             {"tags", {"x", nullptr}},
             {"labels", {{"k", "v"}}},
             {"extra", {{"deep", {{"n", 1}}}}},
             {"headers", {{"h", nullptr}}},
             {"name", nullptr},
             {"other", "ignored"}};
  Tree t;
  // A value set beforehand shows that the null in the input clears the field and does not merely
  // leave it alone.
  t.Name = "before";
  ASSERT_TRUE(FromJson(in, t).ok());
  EXPECT_EQ(t.Code, "12");
  EXPECT_EQ(t.Count, 7);
  EXPECT_EQ(t.Flag, true);
  EXPECT_EQ(t.Ratio, 0.5);
  ASSERT_TRUE(t.Child);
  EXPECT_EQ(t.Child->Id, "c");
  EXPECT_EQ(t.Child->Size, 3);
  ASSERT_TRUE(t.Leaves);
  ASSERT_EQ(t.Leaves->size(), 2u);
  EXPECT_EQ((*t.Leaves)[0]->Id, "a");
  // A null element keeps its place in the list as a null pointer, so the indexes of the others do
  // not shift.
  EXPECT_EQ((*t.Leaves)[1], nullptr);
  EXPECT_EQ(t.Tags, (StrList{"x", std::nullopt}));
  EXPECT_EQ(t.Labels, (StrMap{{"k", "v"}}));
  EXPECT_EQ(t.Extra, (json{{"deep", {{"n", 1}}}}));
  EXPECT_EQ(t.Headers, (HeaderMap{{"h", std::nullopt}}));
  EXPECT_FALSE(t.Name) << "null reads as absent";
}

// The keys are "Flag" and "name"; a different case makes them unknown keys, which are ignored
// without an error.
TEST(ModelJson, KeysMatchExactly) {
  Tree t;
  ASSERT_TRUE(FromJson(json{{"flag", true}, {"Name", "x"}}, t).ok());
  EXPECT_FALSE(t.Flag);
  EXPECT_FALSE(t.Name);
}

TEST(ModelJson, WrongTypesFailWithThePath) {
  struct Case {
    json in;
    const char* want;
  };
  // In these nested braces nlohmann builds an object when every element is a pair that starts with
  // a string, and an array otherwise: {{"size", "3"}} is an object and {1} an array. A wrong kind
  // is reported by its name, but a fraction or an overflow by the number itself. At the top level
  // there is no path to name.
  const std::vector<Case> cases = {
      {{{"count", "7"}}, "cannot decode \"count\": expected integer, got string"},
      {{{"count", 1.5}}, "cannot decode \"count\": expected integer, got 1.5"},
      {{{"count", 18446744073709551615ull}}, "cannot decode \"count\": 18446744073709551615 overflows a 64-bit integer"},
      {{{"code", 12}}, "cannot decode \"code\": expected string, got integer"},
      {{{"Flag", "true"}}, "cannot decode \"Flag\": expected boolean, got string"},
      {{{"ratio", "x"}}, "cannot decode \"ratio\": expected number, got string"},
      {{{"child", {1}}}, "cannot decode \"child\": expected object, got array"},
      {{{"child", {{"size", "3"}}}}, "cannot decode \"child.size\": expected integer, got string"},
      {{{"leaves", {{{"id", 1}}}}}, "cannot decode \"leaves[0].id\": expected string, got integer"},
      {{{"leaves", {{"id", "a"}}}}, "cannot decode \"leaves\": expected array, got object"},
      {{{"tags", {"a", 2}}}, "cannot decode \"tags[1]\": expected string, got integer"},
      {{{"labels", {{"k", 1}}}}, "cannot decode \"labels.k\": expected string, got integer"},
      {{{"headers", {{"k", true}}}}, "cannot decode \"headers.k\": expected string, got boolean"},
      {{{"extra", {1, 2}}}, "cannot decode \"extra\": expected object, got array"},
      {json::array(), "cannot decode: expected object, got array"},
  };
  for (const auto& c : cases) {
    // A fresh record per case, so nothing decoded before a failure reaches the next one.
    Tree t;
    EXPECT_EQ(FromJson(c.in, t).text(), c.want) << c.in.dump();
  }
}

TEST(ModelJson, IntegersKeepSixtyFourBitsAndAcceptIntegralFloats) {
  Tree t;
  ASSERT_TRUE(FromJson(json::parse(R"({"count": 9007199254740993})"), t).ok());
  // 2^53+1, the first whole number a double cannot represent, shows that the value never passes
  // through one.
  EXPECT_EQ(t.Count, 9007199254740993);
  ASSERT_TRUE(FromJson(json::parse(R"({"count": 1e3})"), t).ok());
  // 1e3 is parsed as a floating-point number and accepted because it has no fraction.
  EXPECT_EQ(t.Count, 1000);
  ASSERT_TRUE(FromJson(json::parse(R"({"count": -9223372036854775808})"), t).ok());
  EXPECT_EQ(t.Count, INT64_MIN);
}

TEST(ModelJson, TextFormReplacesInvalidUtf8InsteadOfFailing) {
  Tree t;
  // The byte 0xFF cannot occur in UTF-8, and nlohmann's dump throws on it by default. The expected
  // text has U+FFFD in its place, the bytes EF BF BD.
  t.Name = "a\xff";
  EXPECT_EQ(t.String(), "{\n   \"name\": \"a\xef\xbf\xbd\"\n}");
}

}  // namespace
}  // namespace orvo::vesk
