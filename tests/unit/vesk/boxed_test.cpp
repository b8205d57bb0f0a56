// A nested record's member: a value like std::optional whose record lives on the
// heap, so that absent nested records cost a pointer's room.
#include <gtest/gtest.h>

#include <optional>
#include <type_traits>

#include "model_test_records.h"

namespace orvo::vesk::testing {
namespace {

static_assert(std::is_same_v<decltype(Tree::Child), Boxed<Leaf>>);
static_assert(std::is_same_v<decltype(Tree::Leaves), std::optional<RecList<Leaf>>>);
static_assert(std::is_same_v<decltype(Leaf::Id), std::optional<std::string>>);

Leaf leaf(const std::string& id, int64_t size) {
  Leaf l;
  l.Id = id;
  l.Size = size;
  return l;
}

TEST(Boxed, BehavesAsAnOptionalValue) {
  Boxed<Leaf> a;
  EXPECT_FALSE(a);
  EXPECT_FALSE(a.has_value());
  EXPECT_THROW(a.value(), std::bad_optional_access);
  EXPECT_EQ(a.value_or(leaf("d", 1)).Id, "d");
  EXPECT_FALSE(std::optional<Leaf>(a).has_value());

  a = leaf("x", 2);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Id, "x");
  EXPECT_EQ((*a).Size, 2);
  EXPECT_EQ(a.value_or(leaf("d", 1)).Id, "x");
  std::optional<Leaf> asOptional = a;
  ASSERT_TRUE(asOptional);
  EXPECT_EQ(asOptional->Id, "x");

  // Copies are deep: changing one leaves the other alone.
  Boxed<Leaf> b = a;
  b->Id = "y";
  EXPECT_EQ(a->Id, "x");
  Boxed<Leaf> c;
  c = b;
  b->Size = 9;
  EXPECT_EQ(c->Id, "y");
  EXPECT_EQ(c->Size, 2);
  Boxed<Leaf>& same = c;
  c = same;  // assigning itself keeps the value
  EXPECT_EQ(c->Id, "y");

  // Assigning a record into a held one, moving, resetting.
  const Leaf z = leaf("z", 3);
  c = z;
  EXPECT_EQ(c->Id, "z");
  Boxed<Leaf> d = std::move(c);
  EXPECT_EQ(d->Id, "z");
  d = std::nullopt;
  EXPECT_FALSE(d);
  d.emplace().Id = "e";
  EXPECT_EQ(d->Id, "e");
  EXPECT_FALSE(d->Size);
  d.reset();
  EXPECT_FALSE(d);
  EXPECT_EQ(std::move(a).value_or(Leaf{}).Id, "x");
}

TEST(Boxed, NestedRecordsKeepTheirJsonTextAndValidation) {
  Tree t;
  t.Name = "n";
  t.SetChild(leaf("c", 5));
  EXPECT_EQ(StructToJson(t)["child"], nlohmann::json({{"id", "c"}, {"size", 5}}));
  EXPECT_NE(t.String().find("\"child\": {"), std::string::npos) << t.String();

  Tree back;
  ASSERT_FALSE(FromJson(StructToJson(t), back));
  ASSERT_TRUE(back.Child);
  EXPECT_EQ(back.Child->Id, "c");
  EXPECT_EQ(back.Child->Size, 5);

  // null and absent leave the member empty; a wrong kind names the field.
  Tree none;
  ASSERT_FALSE(FromJson(nlohmann::json{{"child", nullptr}}, none));
  EXPECT_FALSE(none.Child);
  Error err = FromJson(nlohmann::json{{"child", 3}}, none);
  ASSERT_TRUE(err);
  EXPECT_NE(err.text().find("child"), std::string::npos) << err.text();

  // A nested record is still validated.
  t.Child->Size = 11;
  EXPECT_TRUE(Validate(t));
  t.Child->Size = 10;
  EXPECT_FALSE(Validate(t));
}

}  // namespace
}  // namespace orvo::vesk::testing
