// The fast parser's decoding against the tree's: for every body it takes, the
// same record or the same error text; the bodies it leaves to the tree parser.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "model_test_records.h"
#include "vesk/fast_json.h"
#include "vesk/model.h"

namespace orvo::vesk {
namespace {

using nlohmann::json;
using testing::Tree;

// The same record is filled two ways: FromParts takes the body and the header map apart, FromJson
// takes one object with the keys "body" and "headers". Because the body is a field here, decoding
// errors carry the prefix "body." on both paths.
#define ORVO_FIELDS_TreeModel(F) \
  F(HeaderMap, Headers, "headers") \
  F(Tree, Body, "body", .require = true)
struct TreeModel {
  using BodyRecord = Tree;
  ORVO_RECORD_FIELDS(TreeModel, ORVO_FIELDS_TreeModel)
};

// A body and the verdict expected from Parse. A case marked false ends at that verdict; its text
// is not given to the tree parser here.
struct Case {
  const char* name;
  std::string body;
  bool fast;  // whether the fast parser takes it
};

std::vector<Case> Cases() {
  // Balanced brackets, 3000 levels deep, so the text that uses them is well-formed JSON and only
  // its depth can be the reason to turn it down.
  const std::string deep = std::string(3000, '[') + std::string(3000, ']');
  // A case marked true may still fail to decode: {"count":"1"} is taken by Parse and then rejected
  // for its type, and both paths must word that the same. The numbers sit at the edges of a signed
  // 64-bit integer: 18446744073709551 fits, -9223372036854775808 just fits, 9223372036854775808 is
  // one too many.
  return {
      {"every kind",
       R"({"headers":{"h":"v","n":null},"code":"12","count":18446744073709551,"Flag":true,"ratio":2,)"
       R"("child":{"id":"c","size":3},"leaves":[null,{"id":"l","size":-4}],"tags":[null,"a"],)"
       R"("labels":{"b":"x","a":null},"extra":{"z":[1,2.5,"s",null,{"k":true}],"a":-1},"name":"n","unknown":[1]})",
       true},
      {"equal keys: the last counts", R"({"name":"a","count":1,"name":"b","count":2})", true},
      {"records of a list in changing member orders",
       R"({"leaves":[{"id":"a","size":1},{"size":2,"id":"b"},{"x":0,"id":"c","size":3,"id":"d"},{"size":4},)"
       R"({"zz":1,"id":"e"},{"id":"f","size":6,"size":7},{"id":"g","size":8}],"name":"n"})",
       true},
      {"equal keys in a free-form value", R"({"name":"n","extra":{"k":1,"k":{"x":2}}})", true},
      {"null fields stay absent", R"({"name":null,"child":null,"leaves":null,"labels":null,"extra":null})", true},
      {"string for integer", R"({"count":"1"})", true},
      {"integer for string", R"({"name":7})", true},
      {"float for string", R"({"name":7.5})", true},
      {"boolean for number", R"({"ratio":true})", true},
      {"integer for boolean", R"({"Flag":1})", true},
      {"array for record", R"({"child":[]})", true},
      {"wrong type deep in a list", R"({"leaves":[{"id":"a"},{"id":"b","size":"x"}]})", true},
      {"object for list", R"({"leaves":{}})", true},
      {"number in a text list", R"({"tags":["a",1]})", true},
      {"number in a text map", R"({"labels":{"a":"x","b":2}})", true},
      {"number in the headers map", R"({"headers":{"a":1}})", true},
      {"free-form value not an object", R"({"extra":[1]})", true},
      {"fraction for integer", R"({"count":1.5})", true},
      {"integral float for integer", R"({"count":1e3})", true},
      {"unsigned beyond 64-bit signed", R"({"count":9223372036854775808})", true},
      {"smallest signed", R"({"count":-9223372036854775808})", true},
      {"minus zero", R"({"count":-0,"ratio":-0})", true},
      {"huge float for integer", R"({"count":1e300})", true},
      {"escapes other than \\u", R"({"name":"a\"b\\c\/d\n\t"})", true},
      {"raw UTF-8", "{\"name\":\"\xc3\xa9\xe4\xb8\xad\"}", true},
      {"\\u escape", R"({"name":"\u00e9"})", false},
      {"lone low surrogate", R"({"name":"\udc00"})", false},
      {"invalid UTF-8", "{\"name\":\"\xff\"}", false},
      {"control character in a string", "{\"name\":\"a\x01\"}", false},
      {"top level array", R"([1,2])", false},
      {"top level string", R"("x")", false},
      {"cut short", R"({"name":"x")", false},
      {"trailing text", R"({"name":"x"} x)", false},
      {"blank", "  ", false},
      {"nesting beyond the fast parser's depth", R"({"extra":{"a":)" + deep + "}}", false},
  };
}

// Parse must first give the expected verdict. A body it takes is then decoded by both paths, and
// the error texts are compared before the records, so a case in which both fail is checked by its
// message alone.
TEST(FastJson, DecodesLikeTheTreeOrLeavesTheBodyToIt) {
  // One header has no value, so a path that dropped it or turned it into an empty text would show
  // up in the comparison.
  const HeaderMap headers{{"x-ca-request-id", "r1"}, {"empty", std::nullopt}};
  json headersJson = json::object();
  // Mirrors the header map for the tree path; a header without a value becomes a JSON null.
  for (const auto& [k, v] : headers) headersJson[k] = v ? json(*v) : json(nullptr);
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    // Each case parses its own copy, declared before doc and therefore destroyed after it.
    std::string text = c.body;
    FastDocument doc;
    ASSERT_EQ(doc.Parse(text), c.fast);
    if (!c.fast) continue;
    TreeModel fast, tree;
    Error fastErr = FromParts(doc.Root(), headers, fast);
    Error treeErr = FromJson(json{{"body", json::parse(c.body)}, {"headers", headersJson}}, tree);
    EXPECT_EQ(fastErr.text(), treeErr.text());
    // After an error the records are left uncompared, as only the error text is part of the
    // agreement between the paths.
    if (!fastErr && !treeErr) {
      EXPECT_EQ(ToText(fast), ToText(tree));
      EXPECT_EQ(fast.Headers, headers);
    }
  }
}

// A few exact texts, so that both paths cannot drift together.
TEST(FastJson, ErrorTextsAndValues) {
  struct Want {
    std::string body;
    std::string want;
  };
  // The first body shows how a path is built: field "body", list "leaves", index 1 counted from
  // zero, then the key "size". The other bodies cover a fraction, 2^63 (one above the largest
  // signed 64-bit value), a map key and a wrong container.
  const std::vector<Want> wants = {
      {R"({"leaves":[{"id":"a"},{"id":"b","size":"x"}]})",
       "cannot decode \"body.leaves[1].size\": expected integer, got string"},
      {R"({"count":1.5})", "cannot decode \"body.count\": expected integer, got 1.5"},
      {R"({"count":9223372036854775808})",
       "cannot decode \"body.count\": 9223372036854775808 overflows a 64-bit integer"},
      {R"({"labels":{"a":"x","b":2}})", "cannot decode \"body.labels.b\": expected string, got integer"},
      {R"({"child":[]})", "cannot decode \"body.child\": expected object, got array"},
  };
  for (const Want& w : wants) {
    std::string text = w.body;
    FastDocument doc;
    // Parse accepts these bodies; the errors come from the decoding step below, where the field
    // types are known.
    ASSERT_TRUE(doc.Parse(text)) << w.body;
    TreeModel m;
    EXPECT_EQ(FromParts(doc.Root(), {}, m).text(), w.want);
  }
  std::string text = R"({"name":"a","count":1,"name":"b","extra":{"k":1,"k":{"x":2}}})";
  FastDocument doc;
  ASSERT_TRUE(doc.Parse(text));
  TreeModel m;
  ASSERT_TRUE(FromParts(doc.Root(), {}, m).ok());
  // "name" occurs twice, as "a" and then "b", and the later one counts. The same holds inside the
  // free-form "extra", where "k" ends as {"x":2} and the earlier 1 is gone.
  EXPECT_EQ(*m.Body->Name, "b");
  EXPECT_EQ(*m.Body->Count, 1);
  EXPECT_EQ(m.Body->Extra->dump(), R"({"k":{"x":2}})");

  // Each record of a list is read by its own keys, whatever the order of the
  // one before it.
  std::string list =
      R"({"leaves":[{"id":"a","size":1},{"size":2,"id":"b"},{"x":0,"id":"c","size":3,"id":"d"},{"size":4},)"
      R"({"zz":1,"id":"e"},{"id":"f","size":6,"size":7}]})";
  FastDocument listDoc;
  ASSERT_TRUE(listDoc.Parse(list));
  TreeModel l;
  ASSERT_TRUE(FromParts(listDoc.Root(), {}, l).ok());
  std::vector<std::string> got;
  // Writes each leaf as id=size with "-" for an absent part, so one comparison covers both the
  // values and what is missing.
  for (const auto& leaf : *l.Body->Leaves)
    got.push_back(leaf->Id.value_or("-") + "=" + (leaf->Size ? std::to_string(*leaf->Size) : "-"));
  // The third record has "id" twice, "c" and then "d", around its size, which gives "d=3"; the
  // sixth has sizes 6 and 7, which gives "f=7". The fourth and fifth must not inherit the id or
  // size of a neighbour.
  EXPECT_EQ(got, (std::vector<std::string>{"a=1", "b=2", "d=3", "-=4", "e=-", "f=7"}));
}

// Both views name a kind the same way in error texts; the tree's own kinds
// beyond them keep nlohmann's names.
TEST(FastJson, KindNames) {
  // "i" and "u" share one name although nlohmann stores them differently: -1 is signed, while
  // 18446744073709551615 is 2^64-1 and fits only the unsigned kind.
  const std::map<std::string, std::string> want = {
      {"n", "null"},   {"b", "boolean"}, {"i", "integer"}, {"u", "integer"},
      {"f", "number"}, {"s", "string"},  {"a", "array"},   {"o", "object"},
  };
  std::string text = R"({"n":null,"b":true,"i":-1,"u":18446744073709551615,"f":0.5,"s":"x","a":[],"o":{}})";
  const json tree = json::parse(text);
  FastDocument doc;
  ASSERT_TRUE(doc.Parse(text));
  // Counts the callbacks; without it, a walk that visited no member would pass.
  size_t seen = 0;
  doc.Root().forEachMember([&](std::string_view key, const SimdView& v) {
    const std::string k(key);
    EXPECT_EQ(v.kindName(), want.at(k)) << k;
    EXPECT_EQ(detail::TreeView(tree.at(k)).kindName(), want.at(k)) << k;
    ++seen;
  });
  EXPECT_EQ(seen, want.size());
  // Parsing JSON text yields neither binary nor discarded values, so these are built by hand.
  EXPECT_STREQ(detail::KindName(detail::JsonKind::Other), "discarded");
  EXPECT_STREQ(detail::TreeView(json::binary({1, 2})).kindName(), "binary");
  EXPECT_STREQ(detail::TreeView(json(json::value_t::discarded)).kindName(), "discarded");
}

}  // namespace
}  // namespace orvo::vesk
