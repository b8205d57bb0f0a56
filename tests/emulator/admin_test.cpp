// Drives and users.
#include "fixture.h"

namespace orvo::emutest {
namespace {

// Drives the emulator's drive and user endpoints through create, read, update, list, search and
// delete. Must returns the JSON of a call that has to succeed, while api->Call gives the raw
// response where a refusal or an empty answer is what is being checked. The literal ids depend on
// creation order: drive 1 and the user superadmin are there before a test adds its own, so
// inserting another create shifts the expected values after it.
class AdminTest : public EmulatorTest {};

TEST_F(AdminTest, DriveLifecycle) {
  Must("/v2/user/create", {{"user_id", "u1"}}, 201);
  json c = Must("/v2/drive/create", {{"drive_name", "d"}, {"owner", "u1"}, {"description", "x"}, {"total_size", 1000},
                                     {"default", true}},
                201);
  // Drive 1 is already present, so the first drive made here gets the next id. Ids are JSON
  // strings, not numbers.
  EXPECT_EQ(c["drive_id"], "2");
  EXPECT_EQ(c["domain_id"], "orvo-local");
  json d = Must("/v2/drive/get", {{"drive_id", "2"}});
  for (const char* k : {"domain_id", "drive_id", "drive_name", "drive_type", "owner", "creator", "description",
                        "status", "store_id", "total_size", "used_size", "relative_path", "encrypt_mode"}) {
    EXPECT_TRUE(d.contains(k)) << k;
  }
  EXPECT_EQ(d["drive_type"], "normal");
  EXPECT_EQ(d["status"], "enabled");
  EXPECT_EQ(d["total_size"], 1000);
  // Creating the drive with default set also has to record it on its owner; the user record and
  // the default lookup must agree.
  EXPECT_EQ(Must("/v2/user/get", {{"user_id", "u1"}})["default_drive_id"], "2");
  EXPECT_EQ(Must("/v2/drive/get_default_drive", {{"user_id", "u1"}})["drive_id"], "2");

  // The update leaves out description, which must keep the value given at creation instead of
  // being cleared.
  json u = Must("/v2/drive/update", {{"drive_id", "2"}, {"drive_name", "renamed"}, {"total_size", -1}});
  EXPECT_EQ(u["drive_name"], "renamed");
  EXPECT_EQ(u["description"], "x");

  EXPECT_EQ(api->Call("/v2/drive/delete", {{"drive_id", "2"}}).status, 204);
  EXPECT_EQ(api->Call("/v2/drive/get", {{"drive_id", "2"}}).status, 404);
  // u1 still exists, so this 404 means that deleting the drive also ended its role as default; a
  // stale reference to drive 2 would fail here.
  auto none = api->Call("/v2/drive/get_default_drive", {{"user_id", "u1"}});
  EXPECT_EQ(none.status, 404);
  // Ids keep counting up after a delete.
  EXPECT_EQ(Must("/v2/drive/create", {{"drive_name", "e"}, {"owner", "u1"}}, 201)["drive_id"], "3");
  EXPECT_EQ(api->Call("/v2/drive/create", {{"drive_name", "e"}, {"owner", "ghost"}}).status, 404);
}

TEST_F(AdminTest, DriveListPagesAndFiltersByOwner) {
  Must("/v2/user/create", {{"user_id", "u1"}}, 201);
  for (int i = 0; i < 5; ++i) {
    // Ids run from 2 to 6. Odd i goes to u1, so i = 1 and i = 3 make drives 3 and 5 the ones it
    // owns.
    Must("/v2/drive/create", {{"drive_name", "d" + std::to_string(i)}, {"owner", i % 2 ? "u1" : "superadmin"}}, 201);
  }
  std::vector<std::string> ids;
  std::string marker;
  // An empty marker both asks for the first page and signals the last one, so the test comes after
  // the call. Six drives at two a page need at least three rounds.
  do {
    json page = Must("/v2/drive/list", {{"limit", 2}, {"marker", marker}});
    EXPECT_LE(page["items"].size(), 2u);
    for (const auto& d : page["items"]) ids.push_back(d["drive_id"]);
    marker = page["next_marker"];
  } while (!marker.empty());
  // Comparing the whole sequence catches a drive skipped or repeated at a page boundary, as well
  // as a wrong order.
  EXPECT_EQ(ids, (std::vector<std::string>{"1", "2", "3", "4", "5", "6"}));
  json owned = Must("/v2/drive/list", {{"owner", "u1"}});
  ASSERT_EQ(owned["items"].size(), 2u);
  EXPECT_EQ(owned["items"][0]["drive_id"], "3");
  EXPECT_EQ(owned["next_marker"], "");
}

TEST_F(AdminTest, UsedSizeFollowsContent) {
  Upload("a", std::string(100, 'a'));
  json b = Upload("b", std::string(50, 'b'));
  // Both uploads land on drive 1: 100 + 50 = 150. Deleting b must give back its 50 bytes at once.
  EXPECT_EQ(Must("/v2/drive/get", {{"drive_id", "1"}})["used_size"], 150);
  api->Call("/v2/file/delete", {{"drive_id", "1"}, {"file_id", b["file_id"]}});
  EXPECT_EQ(Must("/v2/drive/get", {{"drive_id", "1"}})["used_size"], 100);
}

TEST_F(AdminTest, UserLifecycle) {
  json c = Must("/v2/user/create", {{"user_id", "u1"}, {"user_name", "Uno"}, {"email", "u1@x"}, {"role", "admin"},
                                    {"nick_name", "n"}, {"phone", "123"}},
                201);
  EXPECT_EQ(c["user_id"], "u1");
  EXPECT_EQ(c["role"], "admin");
  EXPECT_TRUE(c["created_at"].is_number_integer());
  // A time in seconds would be about a thousand times smaller than this bound, so the wrong unit
  // fails.
  EXPECT_GT(c["created_at"].get<int64_t>(), 1600000000000);  // milliseconds
  auto dup = api->Call("/v2/user/create", {{"user_id", "u1"}});
  EXPECT_EQ(dup.status, 409);
  EXPECT_FALSE(dup.Json().value("code", "").empty());
  Must("/v2/user/create", {{"user_id", "u2"}, {"user_name", "Dos"}, {"email", "u2@x"}}, 201);
  // Shares its user_name with u1 and is still accepted: the id has to be unique, the name does
  // not. The searches below need both.
  Must("/v2/user/create", {{"user_id", "u3"}, {"user_name", "Uno"}}, 201);

  json found = Must("/v2/user/search", {{"user_name", "Uno"}});
  ASSERT_EQ(found["items"].size(), 2u);
  EXPECT_EQ(found["items"][0]["user_id"], "u1");
  EXPECT_EQ(found["items"][1]["user_id"], "u3");
  EXPECT_EQ(Must("/v2/user/search", {{"user_name", "Un"}})["items"].size(), 0u);  // exact match only
  // Conditions combine with "and": the name alone matches u1 and u3, and the email leaves u1.
  EXPECT_EQ(Must("/v2/user/search", {{"user_name", "Uno"}, {"email", "u1@x"}})["items"].size(), 1u);

  std::vector<std::string> ids;
  std::string marker;
  do {
    // A limit of 1 puts a page boundary between every two users, the hardest case for the marker.
    json page = Must("/v2/user/list", {{"limit", 1}, {"marker", marker}});
    for (const auto& u : page["items"]) ids.push_back(u["user_id"]);
    marker = page["next_marker"];
  } while (!marker.empty());
  EXPECT_EQ(ids, (std::vector<std::string>{"superadmin", "u1", "u2", "u3"}));

  EXPECT_EQ(api->Call("/v2/user/delete", {{"user_id", "u2"}}).status, 204);
  EXPECT_EQ(api->Call("/v2/user/get", {{"user_id", "u2"}}).status, 404);
  // Deleting twice is reported as not found, not quietly accepted.
  EXPECT_EQ(api->Call("/v2/user/delete", {{"user_id", "u2"}}).status, 404);
}

}  // namespace
}  // namespace orvo::emutest
