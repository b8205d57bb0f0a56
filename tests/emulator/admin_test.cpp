// Drives and users.
#include <optional>

#include "fixture.h"

namespace orvo::emutest {
namespace {

// Drives the emulator's drive and user calls over its HTTP API: lifecycles, paged listings and the
// accounting of a drive's space. The tests start from a service that already holds drive "1" and
// user "superadmin", so the first drive made gets id "2". Three tests create "u1" and expect 201,
// though a duplicate gets 409, so no test may see what another left behind. ContentOf recomputes a
// drive's usage from its listed files, and the quota test compares that with the reported
// used_size.
class AdminTest : public EmulatorTest {};

TEST_F(AdminTest, DriveLifecycle) {
  Must("/v2/user/create", {{"user_id", "u1"}}, 201);
  json c = Must("/v2/drive/create", {{"drive_name", "d"}, {"owner", "u1"}, {"description", "x"}, {"total_size", 1000},
                                     {"default", true}},
                201);
  EXPECT_EQ(c["drive_id"], "2");
  EXPECT_EQ(c["domain_id"], "orvo-local");
  json d = Must("/v2/drive/get", {{"drive_id", "2"}});
  // Checked with contains before the lookups below, because operator[] on a mutable json object
  // adds a missing key as null.
  for (const char* k : {"domain_id", "drive_id", "drive_name", "drive_type", "owner", "creator", "description",
                        "status", "store_id", "total_size", "used_size", "relative_path", "encrypt_mode"}) {
    EXPECT_TRUE(d.contains(k)) << k;
  }
  EXPECT_EQ(d["drive_type"], "normal");
  EXPECT_EQ(d["status"], "enabled");
  EXPECT_EQ(d["total_size"], 1000);
  // The default flag given at creation shows in two places: on the user record and through the
  // default drive lookup.
  EXPECT_EQ(Must("/v2/user/get", {{"user_id", "u1"}})["default_drive_id"], "2");
  EXPECT_EQ(Must("/v2/drive/get_default_drive", {{"user_id", "u1"}})["drive_id"], "2");

  json u = Must("/v2/drive/update", {{"drive_id", "2"}, {"drive_name", "renamed"}, {"total_size", -1}});
  EXPECT_EQ(u["drive_name"], "renamed");
  // The update did not send a description, so the one from creation must survive.
  EXPECT_EQ(u["description"], "x");

  EXPECT_EQ(api->Call("/v2/drive/delete", {{"drive_id", "2"}}).status, 204);
  EXPECT_EQ(api->Call("/v2/drive/get", {{"drive_id", "2"}}).status, 404);
  // The deleted drive was u1's default, so the lookup must find nothing rather than return the
  // stale id.
  auto none = api->Call("/v2/drive/get_default_drive", {{"user_id", "u1"}});
  EXPECT_EQ(none.status, 404);
  // Ids keep counting up after a delete.
  EXPECT_EQ(Must("/v2/drive/create", {{"drive_name", "e"}, {"owner", "u1"}}, 201)["drive_id"], "3");
  // The owner has to be an existing user; "ghost" was never created.
  EXPECT_EQ(api->Call("/v2/drive/create", {{"drive_name", "e"}, {"owner", "ghost"}}).status, 404);
}

TEST_F(AdminTest, DriveListPagesAndFiltersByOwner) {
  Must("/v2/user/create", {{"user_id", "u1"}}, 201);
  for (int i = 0; i < 5; ++i) {
    // Odd i goes to u1: i = 1 and 3 become drives "3" and "5", since ids start at "2" here.
    Must("/v2/drive/create", {{"drive_name", "d" + std::to_string(i)}, {"owner", i % 2 ? "u1" : "superadmin"}}, 201);
  }
  std::vector<std::string> ids;
  std::string marker;
  // An empty marker asks for the first page, and an empty next_marker ends the loop. The
  // comparison after it catches skipped, repeated or misordered drives across page borders.
  do {
    json page = Must("/v2/drive/list", {{"limit", 2}, {"marker", marker}});
    EXPECT_LE(page["items"].size(), 2u);
    for (const auto& d : page["items"]) ids.push_back(d["drive_id"]);
    marker = page["next_marker"];
  } while (!marker.empty());
  EXPECT_EQ(ids, (std::vector<std::string>{"1", "2", "3", "4", "5", "6"}));
  json owned = Must("/v2/drive/list", {{"owner", "u1"}});
  ASSERT_EQ(owned["items"].size(), 2u);
  EXPECT_EQ(owned["items"][0]["drive_id"], "3");
  EXPECT_EQ(owned["next_marker"], "");
}

TEST_F(AdminTest, UsedSizeFollowsContent) {
  Upload("a", std::string(100, 'a'));
  json b = Upload("b", std::string(50, 'b'));
  EXPECT_EQ(Must("/v2/drive/get", {{"drive_id", "1"}})["used_size"], 150);
  // The status is not checked here; the drop from 150 to 100 shows whether the delete took effect.
  api->Call("/v2/file/delete", {{"drive_id", "1"}, {"file_id", b["file_id"]}});
  EXPECT_EQ(Must("/v2/drive/get", {{"drive_id", "1"}})["used_size"], 100);
}

// The sum of the sizes of a drive's completed files, as listings show them.
int64_t ContentOf(const ApiClient& api, const std::string& drive) {
  int64_t sum = 0;
  std::string marker;
  // Search covers the whole drive, so files inside folders count as well. Folders and unfinished
  // uploads are left out, and an answer without next_marker ends the loop.
  do {
    json page = api.Call("/v2/file/search", {{"drive_id", drive}, {"limit", 100}, {"marker", marker}}).Json();
    for (const auto& f : page["items"])
      if (f["type"] == "file" && f["status"] == "available") sum += f["size"].get<int64_t>();
    marker = page.value("next_marker", "");
  } while (!marker.empty());
  return sum;
}

TEST_F(AdminTest, TotalSizeIsEnforcedAndUsedSizeStaysTrue) {
  std::string small = Must("/v2/drive/create", {{"drive_name", "small"}, {"owner", "superadmin"}, {"total_size", 1000}},
                           201)["drive_id"];
  auto create = [&](const std::string& name, std::optional<int64_t> size, const std::string& parent = "root") {
    json body = {{"drive_id", small}, {"parent_file_id", parent}, {"name", name}, {"type", "file"}};
    // With nullopt the size field is left out altogether, which differs from declaring 0.
    if (size) body["size"] = *size;
    return api->Call("/v2/file/create", body);
  };
  auto complete = [&](const json& c, const std::string& content) {
    // Sends the content to the first part's link only, so it must fit in one part. The result of
    // the PUT is not checked; callers judge the completion.
    HttpRequest("PUT", c["part_info_list"][0]["upload_url"], {}, content, "");
    return api->Call("/v2/file/complete",
                     {{"drive_id", small}, {"file_id", c["file_id"]}, {"upload_id", c["upload_id"]}});
  };
  auto used = [&](const std::string& drive) { return Must("/v2/drive/get", {{"drive_id", drive}})["used_size"]; };
  // The code is compared too, so a 400 for another reason does not pass as a quota refusal.
  auto refused = [](const HttpResponse& r) { return r.status == 400 && r.Json()["code"] == "QuotaExhausted.Drive"; };

  EXPECT_TRUE(refused(create("too-big", 1001))) << "a declared size past the total";
  // A refused create must leave no entry behind.
  EXPECT_EQ(Names("root", small), std::vector<std::string>{});
  json six = Upload("six", std::string(600, '6'), "root", small);
  EXPECT_TRUE(refused(create("five", 500))) << "600 + 500 of 1000";
  json four = Upload("four", std::string(400, '4'), "root", small);  // exactly full
  EXPECT_EQ(used(small), 1000);
  // An upload that declared nothing is refused at its completion and stays open.
  json one = create("one", std::nullopt).Json();
  // The drive is full at 1000, so this single byte would make 1001.
  EXPECT_TRUE(refused(complete(one, "1")));
  EXPECT_EQ(Must("/v2/file/get", {{"drive_id", small}, {"file_id", one["file_id"]}})["status"], "uploading");
  EXPECT_EQ(create("empty", 0).status, 201) << "no content needs no room";
  // Copies need room too; into a drive without a limit they go.
  auto copy = [&](const json& f, const std::string& to) {
    return api->Call("/v2/file/copy", {{"drive_id", small}, {"file_id", f["file_id"]}, {"to_drive_id", to},
                                       {"to_parent_file_id", "root"}, {"new_name", "copy"}});
  };
  EXPECT_TRUE(refused(copy(six, small)));
  // The copy is charged to the target drive: drive "1" rises to 600 while the source stays at
  // 1000.
  EXPECT_EQ(copy(six, "1").status, 201);
  EXPECT_EQ(used("1"), 600);
  EXPECT_EQ(used(small), 1000);

  // Room freed by a delete is room again.
  EXPECT_EQ(api->Call("/v2/file/delete", {{"drive_id", small}, {"file_id", four["file_id"]}}).status, 204);
  EXPECT_EQ(used(small), 600);
  // The same upload_id refused earlier now completes: 600 + 1 = 601.
  EXPECT_EQ(complete(one, "1").status, 200);
  EXPECT_EQ(used(small), 601);
  // A move that replaces a same-named file gives back what the replaced one held; a
  // move to another drive is refused and changes nothing.
  json folder = Mkdir("in", "root", small);
  Upload("six", std::string(300, 's'), folder["file_id"], small);
  EXPECT_EQ(used(small), 901);
  // Moving the 600-byte "six" within the drive adds nothing, and the replaced 300 bytes go: 901 -
  // 300 = 601.
  Must("/v2/file/move", {{"drive_id", small}, {"file_id", six["file_id"]}, {"to_parent_file_id", folder["file_id"]},
                         {"overwrite", true}});
  EXPECT_EQ(used(small), 601);
  EXPECT_EQ(api->Call("/v2/file/move", {{"drive_id", small}, {"file_id", six["file_id"]}, {"to_drive_id", "1"},
                                        {"to_parent_file_id", "root"}})
                .status,
            400);
  // A total lowered below what is used refuses new content and keeps the old.
  Must("/v2/drive/update", {{"drive_id", small}, {"total_size", 100}});
  EXPECT_TRUE(refused(create("more", 1)));
  EXPECT_EQ(Fetch(six["file_id"], "", small).body, std::string(600, '6'));
  // By now "six" and "one" make 601 in the small drive and the copy makes 600 in drive "1"; a
  // counter that drifted during refusals or moves would differ from the listing.
  for (const std::string& d : {small, std::string("1")}) EXPECT_EQ(used(d), ContentOf(*api, d)) << d;
  // Deleting a folder frees what was below it.
  EXPECT_EQ(api->Call("/v2/file/delete", {{"drive_id", small}, {"file_id", folder["file_id"]}}).status, 202);
  // "six" was moved into the folder, so 601 - 600 leaves the one byte of "one".
  EXPECT_EQ(used(small), 1);
  EXPECT_EQ(used(small), ContentOf(*api, small));
}

TEST_F(AdminTest, UserLifecycle) {
  json c = Must("/v2/user/create", {{"user_id", "u1"}, {"user_name", "Uno"}, {"email", "u1@x"}, {"role", "admin"},
                                    {"nick_name", "n"}, {"phone", "123"}},
                201);
  EXPECT_EQ(c["user_id"], "u1");
  EXPECT_EQ(c["role"], "admin");
  EXPECT_TRUE(c["created_at"].is_number_integer());
  // A time in seconds would be about a thousand times smaller and fail this bound.
  EXPECT_GT(c["created_at"].get<int64_t>(), 1600000000000);  // milliseconds
  auto dup = api->Call("/v2/user/create", {{"user_id", "u1"}});
  EXPECT_EQ(dup.status, 409);
  EXPECT_FALSE(dup.Json().value("code", "").empty());
  Must("/v2/user/create", {{"user_id", "u2"}, {"user_name", "Dos"}, {"email", "u2@x"}}, 201);
  // Shares its name with u1 on purpose: names may repeat, only ids must be unique.
  Must("/v2/user/create", {{"user_id", "u3"}, {"user_name", "Uno"}}, 201);

  json found = Must("/v2/user/search", {{"user_name", "Uno"}});
  ASSERT_EQ(found["items"].size(), 2u);
  EXPECT_EQ(found["items"][0]["user_id"], "u1");
  EXPECT_EQ(found["items"][1]["user_id"], "u3");
  EXPECT_EQ(Must("/v2/user/search", {{"user_name", "Un"}})["items"].size(), 0u);  // exact match only
  // Filters combine: u3 matches the name but has no such email, so only u1 remains.
  EXPECT_EQ(Must("/v2/user/search", {{"user_name", "Uno"}, {"email", "u1@x"}})["items"].size(), 1u);

  std::vector<std::string> ids;
  std::string marker;
  do {
    // One user per page makes each step depend on the marker of the page before.
    json page = Must("/v2/user/list", {{"limit", 1}, {"marker", marker}});
    for (const auto& u : page["items"]) ids.push_back(u["user_id"]);
    marker = page["next_marker"];
  } while (!marker.empty());
  EXPECT_EQ(ids, (std::vector<std::string>{"superadmin", "u1", "u2", "u3"}));

  EXPECT_EQ(api->Call("/v2/user/delete", {{"user_id", "u2"}}).status, 204);
  EXPECT_EQ(api->Call("/v2/user/get", {{"user_id", "u2"}}).status, 404);
  // Deleting again is an error, not a silent success.
  EXPECT_EQ(api->Call("/v2/user/delete", {{"user_id", "u2"}}).status, 404);
}

}  // namespace
}  // namespace orvo::emutest
