// File and folder records: create, list (paging, order, filters), get, search, update.
#include <algorithm>
#include <regex>
#include <set>

#include "fixture.h"

namespace orvo::emutest {
namespace {

// A page size of 4 makes paging show up with few entries. Tests that read a single page without a
// limit have to keep to four entries, or the rest would be missing from their result.
class FilesTest : public EmulatorTest {
 protected:
  std::vector<std::string> Args() const override { return {"--page-size", "4"}; }
};

// Nothing is created first: the user and the drive exist as soon as the emulator starts.
TEST_F(FilesTest, FreshFolderHasSuperadminAndDriveOne) {
  json d = Must("/v2/drive/get", {{"drive_id", "1"}});
  EXPECT_EQ(d["owner"], "superadmin");
  EXPECT_EQ(d["total_size"], -1);
  EXPECT_EQ(d["domain_id"], "orvo-local");
  json u = Must("/v2/user/get", {{"user_id", "superadmin"}});
  EXPECT_EQ(u["role"], "superadmin");
  EXPECT_EQ(u["default_drive_id"], "1");
  // The default drive is reachable in two ways, through the user record and through this call, and
  // both must name the same drive.
  EXPECT_EQ(Must("/v2/drive/get_default_drive", {{"user_id", "superadmin"}})["drive_id"], "1");
}

TEST_F(FilesTest, CreatedFileCarriesUploadIdUntilCompleted) {
  json c = Must("/v2/file/create",
                {{"drive_id", "1"}, {"parent_file_id", "root"}, {"name", "a.txt"}, {"type", "file"}}, 201);
  // regex_match has to cover the whole string, so the id is exactly 40 lower-case hex digits.
  EXPECT_TRUE(std::regex_match(c["file_id"].get<std::string>(), std::regex("[0-9a-f]{40}")));
  ASSERT_EQ(c["part_info_list"].size(), 1u);  // one part when none asked
  EXPECT_EQ(c["part_info_list"][0]["part_number"], 1);
  // While the file is uploading, both get and list must show the upload_id, so that a client can
  // find an unfinished upload again.
  json got = Must("/v2/file/get", {{"drive_id", "1"}, {"file_id", c["file_id"]}});
  EXPECT_EQ(got["status"], "uploading");
  EXPECT_EQ(got["upload_id"], c["upload_id"]);
  EXPECT_EQ(Must("/v2/file/list", {{"drive_id", "1"}, {"parent_file_id", "root"}})["items"][0]["upload_id"],
            c["upload_id"]);
  // No part was sent, so completing gives an available file of size 0 whose hash covers no data.
  json done = Must("/v2/file/complete", {{"drive_id", "1"}, {"file_id", c["file_id"]}, {"upload_id", c["upload_id"]}});
  EXPECT_FALSE(done.contains("upload_id"));
  EXPECT_EQ(done["status"], "available");
  EXPECT_EQ(done["size"], 0);
  EXPECT_EQ(done["content_hash"], "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709");
  EXPECT_EQ(done["content_hash_name"], "sha1");
  EXPECT_EQ(done["file_extension"], "txt");
  // The time must have exactly three millisecond digits and end in Z, which marks UTC.
  EXPECT_TRUE(std::regex_match(done["created_at"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")));
  // The upload_id must be gone from later reads too, not just from the answer to complete.
  EXPECT_FALSE(Must("/v2/file/get", {{"drive_id", "1"}, {"file_id", c["file_id"]}}).contains("upload_id"));
}

TEST_F(FilesTest, ListingPagesThroughEveryEntryInNameOrder) {
  std::vector<std::string> want;
  for (int i = 0; i < 11; ++i) {
    // The names run from f100 down to f30, so they are created out of order. They also tell byte
    // order from numeric order: "f100" sorts before "f30".
    std::string n = "f" + std::to_string(100 - i * 7);
    want.push_back(n);
    // Every third entry is a folder, which shows that the listing mixes types by name instead of
    // grouping them.
    Must("/v2/file/create", {{"drive_id", "1"}, {"parent_file_id", "root"}, {"name", n}, {"type", i % 3 ? "file" : "folder"}},
         201);
  }
  want.push_back("B");  // byte order: upper case before lower case
  Mkdir("B");
  std::sort(want.begin(), want.end());
  // Zero means that no limit is sent and the page size of 4 applies. Twelve entries then need at
  // least three pages, a limit of 5 gives 5, 5 and 2, and a limit of 100 takes them all at once.
  for (int limit : {0, 1, 5, 100}) {
    std::vector<std::string> got;
    std::string marker;
    int pages = 0;
    // The first request sends an empty marker, which starts from the beginning, and an empty
    // next_marker ends the walk.
    do {
      json body = {{"drive_id", "1"}, {"parent_file_id", "root"}, {"marker", marker}};
      if (limit) body["limit"] = limit;
      json page = Must("/v2/file/list", body);
      size_t cap = limit ? limit : 4;
      EXPECT_LE(page["items"].size(), cap);
      for (const auto& it : page["items"]) got.push_back(it["name"]);
      marker = page["next_marker"];
      // The bound of 50 ends the loop if the marker never becomes empty. Twelve entries at limit 1
      // stay well below it.
      ++pages;
    } while (!marker.empty() && pages < 50);
    // Comparing whole vectors catches a missing, repeated or misplaced entry at a page border.
    EXPECT_EQ(got, want) << "limit " << limit;
  }
}

// Listings are written as JSON text directly: every name comes back exactly.
TEST_F(FilesTest, ListingKeepsEveryNameExactly) {
  // The names hold characters that JSON must escape, control characters, two-byte and four-byte
  // UTF-8, and characters special to HTML.
  const std::vector<std::string> names = {"quote\"d", "back\\slash", "tab\there", "new\nline", "ctl\x01\x1f\x7f",
                                          "caf\xc3\xa9 \xf0\x9f\x98\x80", "angle <b> & amp"};
  std::set<std::string> want(names.begin(), names.end());
  for (const auto& n : names) {
    // The same text also goes into the description, labels and user_meta, so their escaping is
    // tested along with the name.
    Must("/v2/file/create", {{"drive_id", "1"}, {"parent_file_id", "root"}, {"name", n}, {"type", "file"},
                             {"description", "d " + n}, {"labels", {n}}, {"user_meta", n}},
         201);
  }
  std::set<std::string> got;
  std::string marker;
  // Seven names do not fit on one page of 4, so the markers are followed to the end.
  do {
    json page = Must("/v2/file/list", {{"drive_id", "1"}, {"parent_file_id", "root"}, {"marker", marker}});
    for (const auto& it : page["items"]) {
      std::string n = it["name"];
      got.insert(n);
      EXPECT_EQ(it["description"], "d " + n);
      EXPECT_EQ(it["labels"], json::array({n}));
      EXPECT_EQ(it["user_meta"], n);
      // The listing entry must equal the record from get in every field, including those not
      // checked above.
      EXPECT_EQ(it, Must("/v2/file/get", {{"drive_id", "1"}, {"file_id", it["file_id"]}}));
    }
    marker = page["next_marker"];
  } while (!marker.empty());
  // The names are made in no sorted order, so the comparison is by set.
  EXPECT_EQ(got, want);
}

TEST_F(FilesTest, ListingOrderAndFilters) {
  // The sizes 5, 1 and 3 are chosen so that order by size differs from order by name.
  Upload("b.txt", "12345");
  Upload("a.jpg", "1");
  Upload("c.txt", "123");
  Mkdir("d");
  // Adds the drive and the root folder to the filters under test and reads one page. The four
  // entries just fit.
  auto names = [&](json body) {
    body["drive_id"] = "1";
    body["parent_file_id"] = "root";
    std::vector<std::string> out;
    json page = Must("/v2/file/list", body);
    for (const auto& it : page["items"]) out.push_back(it["name"]);
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(names({{"order_direction", "DESC"}}), (V{"d", "c.txt", "b.txt", "a.jpg"}));
  // Sizes 1, 3 and 5 give a.jpg, c.txt, b.txt. The type filter keeps the folder out of the size
  // order.
  EXPECT_EQ(names({{"order_by", "size"}, {"type", "file"}}), (V{"a.jpg", "c.txt", "b.txt"}));
  EXPECT_EQ(names({{"type", "folder"}}), (V{"d"}));
  // The content is the text "1" and no category was sent, so the category comes from the file's
  // name.
  EXPECT_EQ(names({{"category", "image"}}), (V{"a.jpg"}));
  // Filters and order apply together: sizes 5, 3, 1.
  EXPECT_EQ(names({{"status", "available"}, {"type", "file"}, {"order_by", "size"}, {"order_direction", "DESC"}}),
            (V{"b.txt", "c.txt", "a.jpg"}));
}

TEST_F(FilesTest, ListingMissingOrNonFolderParentIs404) {
  json f = Upload("x", "1");
  // Two kinds of wrong parent: a well-formed id that does not exist, and the id of a file where a
  // folder is needed.
  for (const std::string& parent : {std::string(40, 'a'), f["file_id"].get<std::string>()}) {
    auto r = api->Call("/v2/file/list", {{"drive_id", "1"}, {"parent_file_id", parent}});
    EXPECT_EQ(r.status, 404) << parent;
    EXPECT_FALSE(r.Json().value("code", "").empty());
  }
  // An unknown drive gives 404 even with root as the parent.
  EXPECT_EQ(api->Call("/v2/file/list", {{"drive_id", "99"}, {"parent_file_id", "root"}}).status, 404);
}

TEST_F(FilesTest, NameCheckModes) {
  json first = Mkdir("dup");
  json second = Mkdir("dup");  // the default mode allows a second entry of the same name
  EXPECT_NE(first["file_id"], second["file_id"]);
  // A refused create still answers 201. Callers have to look at the exist flag to learn that
  // nothing new was made.
  json refused = Must("/v2/file/create", {{"drive_id", "1"}, {"parent_file_id", "root"}, {"name", "dup"},
                                          {"type", "folder"}, {"check_name_mode", "refuse"}},
                      201);
  EXPECT_EQ(refused["exist"], true);
  // Two entries already share the name, and either id is a correct answer.
  EXPECT_TRUE(refused["file_id"] == first["file_id"] || refused["file_id"] == second["file_id"]);
  json renamed = Must("/v2/file/create", {{"drive_id", "1"}, {"parent_file_id", "root"}, {"name", "dup"},
                                          {"type", "folder"}, {"check_name_mode", "auto_rename"}},
                      201);
  // The suffix goes right after the name: "dup" is taken, so the entry becomes "dup(1)".
  EXPECT_EQ(renamed["file_name"], "dup(1)");
  // Two plain creates, none from refuse and one renamed make three entries.
  EXPECT_EQ(Names("root"), (std::vector<std::string>{"dup", "dup", "dup(1)"}));
}

TEST_F(FilesTest, SearchByNameAndType) {
  json docs = Mkdir("docs");
  // This file lies in a subfolder and the queries name no folder, so finding it shows that search
  // covers the whole drive.
  Upload("report.txt", "r", docs["file_id"]);
  Upload("Report2.txt", "r2");
  Upload("notes.md", "n");
  // Results are gathered in a set because the order of hits is not under test here.
  auto search = [&](const std::string& q) {
    json r = Must("/v2/file/search", {{"drive_id", "1"}, {"query", q}});
    std::set<std::string> names;
    for (const auto& it : r["items"]) names.insert(it["name"]);
    return names;
  };
  using S = std::set<std::string>;
  EXPECT_EQ(search(R"(name = "report.txt")"), (S{"report.txt"}));
  // The match ignores case and finds part of a name: "report" also finds "Report2.txt".
  EXPECT_EQ(search(R"(name match "report")"), (S{"report.txt", "Report2.txt"}));
  EXPECT_EQ(search(R"(type = "folder")"), (S{"docs"}));
  // "docs" contains an "o" as well and is kept out by the type condition alone.
  EXPECT_EQ(search(R"(name match "o" and type = "file")"), (S{"report.txt", "Report2.txt", "notes.md"}));
  // An unknown operator must be an error, since an empty result would look like a search without
  // hits.
  EXPECT_EQ(api->Call("/v2/file/search", {{"drive_id", "1"}, {"query", "name ~ x"}}).status, 400);
}

TEST_F(FilesTest, UpdateChangesTheRecord) {
  json f = Upload("old.txt", "abc");
  json u = Must("/v2/file/update", {{"drive_id", "1"}, {"file_id", f["file_id"]}, {"name", "new.md"},
                                    {"description", "d"}, {"starred", true}, {"hidden", true},
                                    {"labels", {"x", "y"}}, {"user_meta", "{\"k\":1}"}});
  EXPECT_EQ(u["name"], "new.md");
  // The extension is worked out again from the new name.
  EXPECT_EQ(u["file_extension"], "md");
  // Reads the record again, so the checks cover what was stored and not just what update answered.
  json got = Must("/v2/file/get", {{"drive_id", "1"}, {"file_id", f["file_id"]}});
  EXPECT_EQ(got["name"], "new.md");
  EXPECT_EQ(got["description"], "d");
  EXPECT_EQ(got["starred"], true);
  EXPECT_EQ(got["hidden"], true);
  EXPECT_EQ(got["labels"], json({"x", "y"}));
  EXPECT_EQ(got["user_meta"], "{\"k\":1}");
  // Changing the record must leave the content, and so its hash, as it was.
  EXPECT_EQ(got["content_hash"], f["content_hash"]);
  // This filter key is spelled with a capital S, unlike the starred field in the record.
  json starred = Must("/v2/file/list", {{"drive_id", "1"}, {"parent_file_id", "root"}, {"Starred", true}});
  EXPECT_EQ(starred["items"].size(), 1u);
}

}  // namespace
}  // namespace orvo::emutest
