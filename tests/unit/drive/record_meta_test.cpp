// What marks a record as orvocli's own: the user_meta object (our key beside
// everybody else's, which are kept), and the names of our temporaries.
#include "drive/record_meta.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "drive/temp_names.h"

namespace orvo::drive {
namespace {

using nlohmann::json;

TEST(RecordMeta, OurMarkGoesBesideWhatOthersKeepThere) {
  struct Case {
    std::string in, temp, marked;
  } cases[] = {
      {"", "", R"({"orvocli":{"temp":"aside"}})"},
      {R"({"orvocli":{"temp":"replace"}})", "replace", R"({"orvocli":{"temp":"aside"}})"},
      // Keys of others, and keys of ours this version does not know, stay.
      {R"({"theirs":[1,{"a":"b"}],"orvocli":{"mode":420}})", "",
       R"({"orvocli":{"mode":420,"temp":"aside"},"theirs":[1,{"a":"b"}]})"},
      // Not an object of ours: nothing is read from it.
      {"plain text of a user", "", R"({"orvocli":{"temp":"aside"}})"},
      {R"({"orvocli":"replace"})", "", R"({"orvocli":{"temp":"aside"}})"},
      {R"({"orvocli":{"temp":7}})", "", R"({"orvocli":{"temp":"aside"}})"},
  };
  for (const auto& c : cases) {
    RecordMeta meta(c.in);
    EXPECT_EQ(meta.Temp(), c.temp) << c.in;
    EXPECT_EQ(json::parse(meta.SetTemp(RecordMeta::kAside).Text()), json::parse(c.marked)) << c.in;
  }
  // Taking the mark away leaves the others' keys, and nothing when none is left.
  EXPECT_EQ(RecordMeta(R"({"orvocli":{"temp":"aside"},"x":1})").SetTemp("").Text(), R"({"x":1})");
  EXPECT_EQ(RecordMeta(R"({"orvocli":{"temp":"aside"}})").SetTemp("").Text(), "");
}

TEST(TempNames, TheFormsAndWhatTheyStandFor) {
  EXPECT_EQ(ReplacementName("report"), ".report.orvocli-sync");
  EXPECT_EQ(AsideName("photos"), ".photos.orvocli-aside");
  std::string tagged = TaggedName(ReplacementName("report"));
  ASSERT_EQ(tagged.size(), ReplacementName("report").size() + 9);
  EXPECT_NE(tagged, TaggedName(ReplacementName("report")));
  struct Case {
    std::string name;
    TempKind kind;
    std::string plain;
  } cases[] = {
      {".report.orvocli-sync", TempKind::kReplace, ".report.orvocli-sync"},
      {tagged, TempKind::kReplace, ".report.orvocli-sync"},
      {".photos.orvocli-aside", TempKind::kAside, ".photos.orvocli-aside"},
      {".photos.orvocli-aside~0123abcd", TempKind::kAside, ".photos.orvocli-aside"},
      {".orvocli-sync", TempKind::kNone, ""},
      {"report.orvocli-sync", TempKind::kNone, ""},
      {".report.orvocli-sync~xyz", TempKind::kNone, ""},
      {".report.orvocli-sync~0123ABCD", TempKind::kNone, ""},
      {".report", TempKind::kNone, ""},
  };
  for (const auto& c : cases) {
    TempForm form = RemoteTempForm(c.name);
    EXPECT_EQ(form.kind, c.kind) << c.name;
    EXPECT_EQ(form.plain, c.plain) << c.name;
  }
  // A long name is shortened on a whole character and keeps its form, tag included.
  std::string longName = std::string(899, 'a') + "\xc3\xa9" + std::string(200, 'b');
  std::string shortened = ReplacementName(longName);
  EXPECT_LE(TaggedName(shortened).size(), 1024u);
  EXPECT_EQ(shortened.substr(0, 900), "." + std::string(899, 'a'));
  EXPECT_EQ(RemoteTempForm(TaggedName(shortened)).plain, shortened);

  std::string aside = LocalAsideName("notes.txt");
  EXPECT_EQ(aside.rfind(".notes.txt.orvocli-aside-", 0), 0u) << aside;
  EXPECT_TRUE(IsLocalAsideName(aside));
  EXPECT_LE(LocalAsideName(std::string(255, 'n')).size(), 255u);
  EXPECT_TRUE(IsLocalAsideName(LocalAsideName(std::string(255, 'n'))));
  for (const char* other : {".notes.txt.orvocli-aside-", ".n.orvocli-aside-ab!cde", "n.orvocli-aside-abcdef",
                            ".notes.txt.orvocli-Abc123"}) {
    EXPECT_FALSE(IsLocalAsideName(other)) << other;
  }
}

}  // namespace
}  // namespace orvo::drive
