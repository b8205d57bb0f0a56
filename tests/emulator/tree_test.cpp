// Copy, move and delete.
#include "fixture.h"

namespace orvo::emutest {
namespace {

// Builds small folder trees through the API, copies, moves or deletes parts of them, and checks
// the outcome by listing, fetching content and reading the drive's used size. Ids returned by each
// call lead to the next one, and the used size shows whether content was counted or released
// correctly. Folder copies and deletes answer 202 with a task id, yet the tests look at the result
// at once, so the work must be finished when the answer arrives.
class TreeTest : public EmulatorTest {};

TEST_F(TreeTest, CopyFileAndFolderDeepAcrossDrives) {
  json a = Mkdir("a");
  json sub = Mkdir("sub", a["file_id"]);
  json x = Upload("x.txt", "xx", a["file_id"]);
  Upload("y.txt", "yyy", sub["file_id"]);
  std::string d2 = Must("/v2/drive/create", {{"drive_name", "two"}, {"owner", "superadmin"}}, 201)["drive_id"];

  // Copying a single file answers 201 and creates an entry with its own id, here under a new name
  // in the same drive.
  json fc = Must("/v2/file/copy", {{"drive_id", "1"}, {"file_id", x["file_id"]}, {"to_drive_id", "1"},
                                   {"to_parent_file_id", "root"}, {"new_name", "x2.txt"}},
                 201);
  EXPECT_NE(fc["file_id"], x["file_id"]);
  json x2 = Must("/v2/file/get", {{"drive_id", "1"}, {"file_id", fc["file_id"]}});
  EXPECT_EQ(x2["name"], "x2.txt");
  EXPECT_EQ(x2["content_hash"], x["content_hash"]);
  EXPECT_EQ(Fetch(fc["file_id"]).body, "xx");

  // Without new_name the copied folder keeps the name a. The answer's file_id is that of the new
  // folder, from which the copied tree is walked.
  json dc = Must("/v2/file/copy", {{"drive_id", "1"}, {"file_id", a["file_id"]}, {"to_drive_id", d2},
                                   {"to_parent_file_id", "root"}},
                 202);
  EXPECT_FALSE(dc["async_task_id"].get<std::string>().empty());
  EXPECT_EQ(Names("root", d2), std::vector<std::string>{"a"});
  EXPECT_EQ(Names(dc["file_id"], d2), (std::vector<std::string>{"sub", "x.txt"}));
  // Index 0 relies on the listing order confirmed just above, where sub comes before x.txt.
  json copied_sub = Must("/v2/file/list", {{"drive_id", d2}, {"parent_file_id", dc["file_id"]}})["items"][0];
  json y = Must("/v2/file/list", {{"drive_id", d2}, {"parent_file_id", copied_sub["file_id"]}})["items"][0];
  EXPECT_EQ(Fetch(y["file_id"], "", d2).body, "yyy");
  // The second drive is charged for both copied files: 2 bytes of x.txt and 3 of y.txt.
  EXPECT_EQ(Must("/v2/drive/get", {{"drive_id", d2}})["used_size"], 5);

  // Deleting the source leaves the copies readable.
  EXPECT_EQ(api->Call("/v2/file/delete", {{"drive_id", "1"}, {"file_id", a["file_id"]}}).status, 202);
  EXPECT_EQ(Fetch(y["file_id"], "", d2).body, "yyy");
  // This copy sits in the root of drive 1, outside the deleted folder, so only content shared with
  // its source could have been lost.
  EXPECT_EQ(Fetch(fc["file_id"]).body, "xx");
  // A folder cannot be copied into itself.
  json b = Mkdir("b");
  json bb = Mkdir("bb", b["file_id"]);
  EXPECT_EQ(api->Call("/v2/file/copy", {{"drive_id", "1"}, {"file_id", b["file_id"]}, {"to_parent_file_id", bb["file_id"]}})
                .status,
            400);
}

TEST_F(TreeTest, MoveRenamesOverwritesAndRefusesLoops) {
  json a = Mkdir("a");
  json b = Mkdir("b");
  json inner = Mkdir("inner", a["file_id"]);
  json f = Upload("f.txt", "new", a["file_id"]);
  json old = Upload("g.txt", "old", b["file_id"]);
  // The target folder already has a g.txt, so the move renames and overwrites in one step. The
  // moved file keeps its id, and the replaced file's id stops working.
  json moved = Must("/v2/file/move", {{"drive_id", "1"}, {"file_id", f["file_id"]}, {"to_parent_file_id", b["file_id"]},
                                      {"new_name", "g.txt"}, {"overwrite", true}});
  EXPECT_EQ(moved["file_id"], f["file_id"]);
  EXPECT_EQ(Names(b["file_id"]), std::vector<std::string>{"g.txt"});
  EXPECT_EQ(api->Call("/v2/file/get", {{"drive_id", "1"}, {"file_id", old["file_id"]}}).status, 404);
  EXPECT_EQ(Fetch(f["file_id"]).body, "new");
  // Two files of 3 bytes existed before; the overwritten one must be released, leaving 3 and not
  // 6.
  EXPECT_EQ(Must("/v2/drive/get", {{"drive_id", "1"}})["used_size"], 3);

  // Tries the folder itself and then its own child as the new parent; either would cut the folder
  // off from the root.
  for (const auto& target : {a["file_id"], inner["file_id"]}) {
    auto r = api->Call("/v2/file/move", {{"drive_id", "1"}, {"file_id", a["file_id"]}, {"to_parent_file_id", target}});
    EXPECT_EQ(r.status, 400) << r.body;
  }
  Must("/v2/file/move", {{"drive_id", "1"}, {"file_id", inner["file_id"]}, {"to_parent_file_id", "root"}});
  // That a is still in the root shows the refused moves changed nothing.
  EXPECT_EQ(Names("root"), (std::vector<std::string>{"a", "b", "inner"}));
}

// A record's user_meta is its own: completion and a move over another
// record keep it, and listings carry it.
TEST_F(TreeTest, UserMetaStaysThroughCompletionAndMove) {
  const std::string meta = R"({"orvocli":{"temp":"replace"},"other":[1,2]})";
  json old = Upload("f.txt", "old");
  json made = Must("/v2/file/create", {{"drive_id", "1"}, {"parent_file_id", "root"}, {"name", ".f.txt.tmp"},
                                       {"type", "file"}, {"user_meta", meta}},
                   201);
  json done = Must("/v2/file/complete",
                   {{"drive_id", "1"}, {"file_id", made["file_id"]}, {"upload_id", made["upload_id"]}});
  EXPECT_EQ(done["user_meta"], meta);
  Must("/v2/file/move", {{"drive_id", "1"}, {"file_id", made["file_id"]}, {"to_parent_file_id", "root"},
                         {"new_name", "f.txt"}, {"overwrite", true}});
  json page = Must("/v2/file/list", {{"drive_id", "1"}, {"parent_file_id", "root"}});
  ASSERT_EQ(page["items"].size(), 1u);
  EXPECT_EQ(page["items"][0]["file_id"], made["file_id"]);
  EXPECT_EQ(page["items"][0]["user_meta"], meta);
  EXPECT_FALSE(old["user_meta"].is_string());
}

TEST_F(TreeTest, DeleteFileAndFolderRecursively) {
  json a = Mkdir("a");
  json sub = Mkdir("sub", a["file_id"]);
  json deep = Upload("deep", "12345", sub["file_id"]);
  json f = Upload("f", "1");
  auto r = api->Call("/v2/file/delete", {{"drive_id", "1"}, {"file_id", f["file_id"]}});
  EXPECT_EQ(r.status, 204);
  EXPECT_TRUE(r.body.empty());
  r = api->Call("/v2/file/delete", {{"drive_id", "1"}, {"file_id", a["file_id"]}});
  EXPECT_EQ(r.status, 202);
  EXPECT_FALSE(r.Json()["async_task_id"].get<std::string>().empty());
  // Each id is looked up on its own, since an empty root listing would not reveal descendants that
  // were left behind.
  for (const auto& id : {sub["file_id"], deep["file_id"], a["file_id"]}) {
    EXPECT_EQ(api->Call("/v2/file/get", {{"drive_id", "1"}, {"file_id", id}}).status, 404);
  }
  EXPECT_TRUE(Names("root").empty());
  EXPECT_EQ(Must("/v2/drive/get", {{"drive_id", "1"}})["used_size"], 0);
  EXPECT_EQ(api->Call("/v2/file/delete", {{"drive_id", "1"}, {"file_id", "root"}}).status, 400);
  // Deleting the same file again is an error, not a silent success.
  EXPECT_EQ(api->Call("/v2/file/delete", {{"drive_id", "1"}, {"file_id", f["file_id"]}}).status, 404);
}

}  // namespace
}  // namespace orvo::emutest
