/*
 * Checks the conversions between records, string maps and JSON values. ToMap and Merge combine
 * several arguments from left to right, Convert reads one value again as another record, and
 * StructToMap with its single-entry forms gives a view in which numbers are doubles.
 * FillStructWithMap goes the other way, from texts to scalar fields. The single-entry functions
 * are held against the whole map, so a change to one has to be matched in the others. Each test
 * builds its own records and shares no state with the rest.
 */
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <string>
#include <vector>

#include "model_test_records.h"
#include "vesk/model.h"

namespace orvo::vesk {
namespace {

using nlohmann::json;
using testing::Leaf;
using testing::Tree;

// "count" goes from 2 in the record to 5 in extra, and "name" from "n" to the header's text. Null
// values add no key, whether they come from a header, a JSON value or the JSON text, which is
// parsed before it is merged.
TEST(ModelToMap, MergesArgumentsLaterWinning) {
  Tree t;
  t.SetName("n").SetCount(2).SetChild(Leaf{}.SetId("c"));
  HeaderMap headers{{"name", "from-headers"}, {"gone", std::nullopt}};
  json extra = {{"count", 5}, {"nothing", nullptr}};
  auto m = ToMap(t, headers, extra, std::string(R"({"text": true, "nul": null})"));
  ASSERT_TRUE(m);
  EXPECT_EQ(*m, (json{{"name", "from-headers"}, {"count", 5}, {"child", {{"id", "c"}}}, {"text", true}}));
}

TEST(ModelToMap, NullsGiveNullAndEmptiesGiveEmpty) {
  // With no argument present there is no map at all, which differs from the empty map below.
  EXPECT_FALSE(ToMap(nullptr, std::shared_ptr<Tree>(), std::optional<HeaderMap>(), json()));
  // Text that does not parse still counts as a present argument: it adds nothing, but the result
  // is an empty object and not null.
  auto bad = ToMap(std::string("not json"));
  ASSERT_TRUE(bad);
  EXPECT_EQ(*bad, json::object());
  Tree t;
  t.Leaves = RecList<Leaf>{nullptr};  // only a list of one null element
  // The null element is dropped first, the list is then empty, and so its key goes as well.
  auto m = ToMap(t);
  ASSERT_TRUE(m);
  EXPECT_EQ(*m, json::object());
}

TEST(ModelMerge, PresentTextsWinAndOtherValuesStopTheMerge) {
  HeaderMap base{{"user-agent", "ua"}, {"content-type", "json"}};
  HeaderMap extra{{"content-type", "text"}, {"absent", std::nullopt}};
  EXPECT_EQ(Merge(base, extra), (HeaderMap{{"user-agent", "ua"}, {"content-type", "text"}}));
  // An empty text is skipped just like a null, so only "a" is added.
  EXPECT_EQ(Merge(base, json{{"a", "x"}, {"empty", ""}, {"n", nullptr}}),
            (HeaderMap{{"user-agent", "ua"}, {"content-type", "json"}, {"a", "x"}}));
  // A value that is not text stops the merge: this argument and the rest add nothing.
  EXPECT_EQ(Merge(base, json{{"a", "x"}, {"num", 1}}, extra), base);
  Tree t;
  t.SetName("n").SetCode("12");
  EXPECT_EQ(Merge(t, std::optional<HeaderMap>()), (HeaderMap{{"name", "n"}, {"code", "12"}}));
  // The count is not text, so the record now adds nothing, not even the name and code that were
  // merged a moment ago.
  t.Count = 3;
  EXPECT_EQ(Merge(base, t), base);
}

TEST(ModelConvert, ReReadsRecordsAndJson) {
  Tree t;
  // 9007199254740993 is 2^53+1, which a double cannot hold; a detour through floating point would
  // give 9007199254740992. The key "body" is not a field of Tree and is ignored.
  ASSERT_TRUE(Convert(json{{"body", {{"id", "x"}}}, {"child", {{"id", "c"}, {"size", 9007199254740993}}}}, t).ok());
  ASSERT_TRUE(t.Child);
  EXPECT_EQ(t.Child->Size, 9007199254740993) << "integers keep their precision";
  EXPECT_TRUE(Convert(json(), t).ok());

  Tree from;
  from.SetName("i").SetCount(4);
  Leaf out;
  ASSERT_TRUE(Convert(from, out).ok());
  // The tree supplies "name" and "count", while a leaf reads "id" and "size"; the unmatched keys
  // are no error.
  EXPECT_FALSE(out.Id) << "no shared keys";
  EXPECT_EQ(Convert(json{{"child", {{"size", "x"}}}}, t).text(),
            "cannot decode \"child.size\": expected integer, got string");
}

TEST(ModelStructToMap, NumbersBecomeDoublesAndEmptiesAreLeftOut) {
  Tree t;
  t.SetCount(3).SetName("n").SetTags(StrList{}).SetChild(Leaf{}.SetSize(2));
  json m = StructToMap(t);
  // The kind is checked apart from the value, because nlohmann compares the integer 3 and the
  // double 3.0 as equal.
  EXPECT_TRUE(m["count"].is_number_float());
  EXPECT_EQ(m["count"].get<double>(), 3.0);
  EXPECT_TRUE(m["child"]["size"].is_number_float());
  EXPECT_FALSE(m.contains("tags"));
  EXPECT_FALSE(m.contains("ratio"));
  EXPECT_EQ(m["name"], "n");
}

TEST(ModelStructToMap, EachEntryAloneEqualsTheWholeMapsEntry) {
  Tree t;
  t.SetCount(3).SetName("n").SetTags(StrList{"a", std::nullopt}).SetChild(Leaf{}.SetSize(2)).SetRatio(0.5);
  t.SetLabels(StrMap{}).SetExtra(JsonMap{{"k", 1}}).SetFlag(false);
  t.SetLeaves(RecList<Leaf>{nullptr, std::make_shared<Leaf>(Leaf{}.SetId("x"))});
  json whole = StructToMap(t);
  // The keys cover fields that are set, unset ("headers", "code") and set but empty ("labels"),
  // and a key that is no field.
  for (const char* key : {"headers", "code", "count", "Flag", "ratio", "child", "leaves", "tags", "labels", "extra",
                          "name", "missing"}) {
    auto one = StructToMapEntry(t, key);
    ASSERT_EQ(one.has_value(), whole.contains(key)) << key;
    if (one) {
      EXPECT_EQ(*one, whole[key]) << key;
    }
  }
}

TEST(ModelStructToMap, EntryTextIsTheEntrysValueText) {
  Tree full;
  full.SetCount(3).SetName("n a m e").SetCode("").SetTags(StrList{"a", std::nullopt}).SetChild(Leaf{}.SetSize(2));
  full.SetRatio(0.5).SetLabels(StrMap{{"k", "v"}}).SetExtra(JsonMap{{"k", 1}}).SetFlag(false);
  full.SetHeaders(HeaderMap{{"h", std::nullopt}});
  full.SetLeaves(RecList<Leaf>{nullptr, std::make_shared<Leaf>(Leaf{}.SetId("x"))});
  for (const Tree& t : {full, Tree{}}) {
    for (const char* key : {"headers", "code", "count", "Flag", "ratio", "child", "leaves", "tags", "labels",
                            "extra", "name", "missing", "Name"}) {
      auto one = StructToMapEntry(t, key);
      // An entry that is left out reads as "<nil>". "Name" differs from the key "name" only in
      // case.
      EXPECT_EQ(EntryText(t, key), one ? GoValueText(*one) : "<nil>") << key;
    }
  }
  EXPECT_EQ(EntryText(full, "name"), "n a m e");
  // A code that is present but empty gives an empty text, while the absent name below gives
  // "<nil>".
  EXPECT_EQ(EntryText(full, "code"), "");
  EXPECT_EQ(EntryText(Tree{}, "name"), "<nil>");
}

TEST(ModelFillStructWithMap, ConvertsTextsByFieldKind) {
  struct Case {
    std::string count;
    int64_t want;
  };
  // The whole text has to be a number: "12abc", " 3" and "1.5" give 0, not their leading digits.
  // Values out of range stop at the nearest 64-bit limit.
  const std::vector<Case> ints = {
      {"42", 42},
      {"-7", -7},
      {"+8", 8},
      {"99999999999999999999", std::numeric_limits<int64_t>::max()},
      {"-99999999999999999999", std::numeric_limits<int64_t>::min()},
      {"12abc", 0},
      {" 3", 0},
      {"", 0},
      {"-", 0},
      {"1.5", 0},
  };
  for (const auto& c : ints) {
    Tree t;
    FillStructWithMap(t, {{"count", c.count}});
    EXPECT_EQ(t.Count, c.want) << c.count;
  }
  const std::vector<std::pair<std::string, bool>> bools = {
      {"1", true},  {"t", true},   {"T", true},    {"TRUE", true}, {"true", true},
      {"True", true}, {"yes", false}, {"tRUE", false}, {"", false},    {"0", false},
  };
  for (const auto& [text, want] : bools) {
    Tree t;
    FillStructWithMap(t, {{"Flag", text}});
    // An unrecognised text stores false; the field does not stay absent.
    EXPECT_EQ(t.Flag, want) << text;
  }
}

TEST(ModelFillStructWithMap, TouchesOnlyKnownScalarKeys) {
  Tree t;
  t.Count = 1;
  // "ratio" is a double, "child" a record and "tags" a list, and these kinds are left alone.
  // "Code" differs in case from the key "code" and must not replace the empty text.
  FillStructWithMap(t, {{"code", ""}, {"ratio", "2.5"}, {"child", "x"}, {"tags", "a"}, {"spec", "x"}, {"Code", "no"}});
  EXPECT_EQ(t.Code, "") << "an empty text is stored as present";
  EXPECT_EQ(t.Count, 1);
  EXPECT_FALSE(t.Ratio);
  EXPECT_FALSE(t.Child);
  EXPECT_FALSE(t.Tags);
  FillStructWithMap(static_cast<Tree*>(nullptr), nullptr);  // nothing to do, no crash
}

}  // namespace
}  // namespace orvo::vesk
