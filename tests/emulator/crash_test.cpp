// Crash consistency: an emulator killed hard at each step of a change, restarted on
// the same data folder, keeps every completed file readable with its content hash,
// can still complete its open uploads, and holds no content file that no record
// refers to. The emulator kills itself at the step the environment variable
// ORVO_EMULATOR_CRASH_AT names.
#include <dirent.h>
#include <sqlite3.h>

#include <functional>
#include <ostream>
#include <set>

#include "fixture.h"

namespace orvo::emutest {
namespace {

struct CrashCase {
  const char* point;
  // The call that reaches the point (it gets no answer); returns nothing.
  std::function<void(class CrashTest&)> reach;
};

// Names a case by its point in test listings.
void PrintTo(const CrashCase& c, std::ostream* os) { *os << c.point; }

class CrashTest : public EmulatorTest, public ::testing::WithParamInterface<CrashCase> {
 public:
  // Completed files by id, with their content.
  std::map<std::string, std::string> files;
  json folder, open_all, open_some, second_drive_file;
  std::string second_drive;
  const ApiClient& Api() const { return *api; }

  json CreateFile(const std::string& name, int parts, const std::string& parent = "root") {
    json list = json::array();
    for (int i = 1; i <= parts; ++i) list.push_back({{"part_number", i}, {"part_size", 1000}});
    return Must("/v2/file/create",
                {{"drive_id", "1"}, {"parent_file_id", parent}, {"name", name}, {"type", "file"}, {"part_info_list", list}},
                201);
  }
  static std::string Put(const json& created, int part, const std::string& data) {
    auto r = HttpRequest("PUT", created["part_info_list"][part - 1]["upload_url"], {}, data, "");
    EXPECT_EQ(r.status, 200) << r.body;
    return r.Header("etag");
  }
  json Complete(const json& created) {
    return Must("/v2/file/complete",
                {{"drive_id", "1"}, {"file_id", created["file_id"]}, {"upload_id", created["upload_id"]}});
  }

  // Completed files (one in three parts, a plain one, one in a folder), a file on a
  // second drive, an upload with every part stored and one with a part missing.
  void Seed() {
    json a = Upload("a.bin", Bytes(2500, 1), "root", "1", 1000);
    files[a["file_id"]] = Bytes(2500, 1);
    json b = Upload("b.bin", "bee");
    files[b["file_id"]] = "bee";
    folder = Mkdir("f");
    json fb = Upload("b.bin", "old b", folder["file_id"]);
    files[fb["file_id"]] = "old b";
    Must("/v2/user/create", {{"user_id", "u2"}}, 201);
    second_drive = Must("/v2/drive/create", {{"drive_name", "two"}, {"owner", "u2"}}, 201)["drive_id"];
    json other = Must("/v2/file/create", {{"drive_id", second_drive}, {"parent_file_id", "root"}, {"name", "x"},
                                          {"type", "file"}},
                      201);
    Put(other, 1, "on drive two");
    Must("/v2/file/complete", {{"drive_id", second_drive}, {"file_id", other["file_id"]}, {"upload_id", other["upload_id"]}});
    open_all = CreateFile("open-all", 3);
    for (int i = 1; i <= 3; ++i) Put(open_all, i, Bytes(1000, 10 + i));
    open_some = CreateFile("open-some", 2);
    Put(open_some, 1, Bytes(1000, 20));
  }

  std::string Id(const char* name) const {
    for (const auto& [id, data] : files)
      if (data == name) return id;
    return "";
  }

  // Every blob and part file and every record that refers to one.
  void ExpectNoUnreferencedFile() {
    std::set<std::string> refs[2], on_disk[2];
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2((emu.dir() + "/data/meta.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    const char* sql[2] = {"SELECT blob FROM segments", "SELECT blob FROM parts"};
    for (int k = 0; k < 2; ++k) {
      sqlite3_stmt* st = nullptr;
      ASSERT_EQ(sqlite3_prepare_v2(db, sql[k], -1, &st, nullptr), SQLITE_OK);
      while (sqlite3_step(st) == SQLITE_ROW) refs[k].insert(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
      sqlite3_finalize(st);
    }
    sqlite3_close(db);
    const char* dirs[2] = {"/data/blobs", "/data/parts"};
    for (int k = 0; k < 2; ++k) {
      if (DIR* d = opendir((emu.dir() + dirs[k]).c_str())) {
        while (dirent* e = readdir(d))
          if (e->d_name[0] != '.') on_disk[k].insert(e->d_name);
        closedir(d);
      }
      EXPECT_EQ(on_disk[k], refs[k]) << dirs[k];
    }
  }
};

TEST_P(CrashTest, KilledAtEachStepLosesNothingAndLeavesNothing) {
  Seed();
  emu.SetEnv({{"ORVO_EMULATOR_CRASH_AT", GetParam().point}});
  ASSERT_TRUE(emu.Restart()) << emu.error();
  GetParam().reach(*this);
  EXPECT_EQ(emu.Stop(), 128 + SIGKILL) << "the call did not reach " << GetParam().point << ": " << emu.Output();
  emu.SetEnv({});
  ASSERT_TRUE(emu.Restart()) << emu.error();

  // Every completed file reads back whole, matching its content hash.
  int available = 0;
  for (const std::string& drive : {std::string("1"), second_drive}) {
    HttpResponse search = api->Call("/v2/file/search", {{"drive_id", drive}, {"query", "type = \"file\""}});
    if (search.status == 404 && drive == second_drive) continue;  // the deleted drive
    json found = search.Json();
    for (const auto& item : found["items"]) {
      if (item["status"] != "available") continue;
      ++available;
      HttpResponse r = Fetch(item["file_id"], "", drive);
      EXPECT_EQ(r.status, 200) << item["name"];
      EXPECT_EQ(item["content_hash"], Sha1Hex(r.body)) << item["name"];
      auto known = files.find(item["file_id"]);
      if (known != files.end()) {
        EXPECT_TRUE(r.body == known->second) << item["name"];
      }
    }
  }
  EXPECT_GE(available, 3);
  // The upload with every part stored is either complete or completes now.
  std::string all = Bytes(1000, 11) + Bytes(1000, 12) + Bytes(1000, 13);
  json got = Must("/v2/file/get", {{"drive_id", "1"}, {"file_id", open_all["file_id"]}});
  json done = got["status"] == "available" ? got : Complete(open_all);
  EXPECT_EQ(done["content_hash"], Sha1Hex(all));
  EXPECT_TRUE(Fetch(open_all["file_id"]).body == all);
  // The upload with a part missing takes it and completes.
  Put(open_some, 2, "tail");
  EXPECT_EQ(Complete(open_some)["content_hash"], Sha1Hex(Bytes(1000, 20) + "tail"));
  ExpectNoUnreferencedFile();
}

// The call that reaches a point gets no answer: the process is gone.
void NoAnswer(const HttpResponse& r) { EXPECT_EQ(r.status, 0) << r.body; }

INSTANTIATE_TEST_SUITE_P(
    Steps, CrashTest,
    ::testing::Values(
        CrashCase{"put.stored", [](CrashTest& t) { NoAnswer(HttpRequest("PUT", t.open_some["part_info_list"][1]["upload_url"], {}, "x", "")); }},
        CrashCase{"put.recorded",  // a part sent again: the replaced one is still on disk
                  [](CrashTest& t) { NoAnswer(HttpRequest("PUT", t.open_some["part_info_list"][0]["upload_url"], {}, Bytes(1000, 20), "")); }},
        CrashCase{"complete.linked",
                  [](CrashTest& t) {
                    NoAnswer(t.Api().Call("/v2/file/complete", {{"drive_id", "1"}, {"file_id", t.open_all["file_id"]},
                                                               {"upload_id", t.open_all["upload_id"]}}));
                  }},
        CrashCase{"complete.committed",
                  [](CrashTest& t) {
                    NoAnswer(t.Api().Call("/v2/file/complete", {{"drive_id", "1"}, {"file_id", t.open_all["file_id"]},
                                                               {"upload_id", t.open_all["upload_id"]}}));
                  }},
        CrashCase{"copy.linked",
                  [](CrashTest& t) {
                    NoAnswer(t.Api().Call("/v2/file/copy", {{"drive_id", "1"}, {"file_id", t.folder["file_id"]},
                                                           {"to_parent_file_id", "root"}, {"new_name", "f2"}}));
                  }},
        CrashCase{"delete.committed",
                  [](CrashTest& t) {
                    NoAnswer(t.Api().Call("/v2/file/delete", {{"drive_id", "1"}, {"file_id", t.Id("bee")}}));
                  }},
        CrashCase{"move.committed",  // replaces the same-named file in the folder
                  [](CrashTest& t) {
                    NoAnswer(t.Api().Call("/v2/file/move", {{"drive_id", "1"}, {"file_id", t.Id("bee")},
                                                           {"to_parent_file_id", t.folder["file_id"]}, {"overwrite", true}}));
                  }},
        CrashCase{"drive_delete.committed",
                  [](CrashTest& t) { NoAnswer(t.Api().Call("/v2/drive/delete", {{"drive_id", t.second_drive}})); }}),
    [](const ::testing::TestParamInfo<CrashCase>& info) {
      std::string n = info.param.point;
      for (auto& ch : n)
        if (ch == '.') ch = '_';
      return n;
    });

}  // namespace
}  // namespace orvo::emutest
