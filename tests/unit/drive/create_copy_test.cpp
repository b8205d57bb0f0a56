// Creating files (with generated content), reading content, the stream put,
// and remote copy, move and delete, against a real emulator.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "drive/session.h"
#include "service_fixture.h"

namespace orvo::drive {
namespace {

using testing::json;
using testing::Service;

// One emulator serves the whole suite, so files stay from test to test. Each test therefore works
// with names of its own, and a new test must not reuse them. Only the call counts start again each
// time.
class CreateCopy : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    svc = new Service;
    ASSERT_TRUE(svc->Start()) << svc->emu.error();
    json d2 = svc->Must("/v2/drive/create", {{"drive_name", "second"}, {"owner", "superadmin"}}, 201);
    // Kept for the copies between drives; the other helpers work on drive "1".
    drive2 = d2.value("drive_id", "");
  }
  static void TearDownTestSuite() {
    delete svc;
    svc = nullptr;
  }
  void SetUp() override {
    ASSERT_FALSE(svc->Connect());
    svc->ResetStats();
  }

  // Creates /name in folder parent with the extra fields; returns the created record.
  client::CreateFileResponse Create(const std::string& name, ListMap extra, const std::string& parent = "root") {
    extra["drive_id"] = "1";
    extra["name"] = name;
    extra["parent_file_id"] = parent;
    if (!extra.count("type")) extra["type"] = "file";
    auto [created, err] = DefaultFile.CreateFile(nullptr, extra);
    EXPECT_FALSE(err) << err.text();
    return created;
  }
  // An empty range reads the whole content.
  std::string Read(const std::string& fileId, const std::string& range = "") {
    auto [bytes, err] = DefaultFile.GetFileContents(nullptr, "1", fileId, "f", range);
    EXPECT_FALSE(err) << err.text();
    return bytes;
  }
  json Get(const std::string& fileId, const std::string& drive = "1") {
    return svc->Must("/v2/file/get", {{"drive_id", drive}, {"file_id", fileId}});
  }

  static Service* svc;
  static std::string drive2;
};

Service* CreateCopy::svc = nullptr;
std::string CreateCopy::drive2;

TEST_F(CreateCopy, CallsByKind) {
  struct Case {
    ListMap fields;
    int links, completions;
  };
  // With create-only, or for a folder, nothing follows the create call, even when data is given. A
  // file without content is completed without asking for an upload link; one with content needs
  // one link and one completion.
  const std::vector<Case> cases{
      {{{"create-only", "create-only"}, {"data", "abc"}}, 0, 0},
      {{{"type", "folder"}, {"data", "abc"}}, 0, 0},
      {{}, 0, 1},
      {{{"data", "abc"}}, 1, 1},
      {{{"data-size", "5"}}, 1, 1},
  };
  int n = 0;
  for (const Case& c : cases) {
    svc->ResetStats();
    // n goes up here, so the messages below count from 1: a failure marked 1 belongs to "kind0".
    Create("kind" + std::to_string(n++), c.fields);
    EXPECT_EQ(svc->Calls("/v2/file/create"), 1) << n;
    EXPECT_EQ(svc->Calls("/v2/file/get_upload_url"), c.links) << n;
    EXPECT_EQ(svc->Calls("/v2/file/complete"), c.completions) << n;
  }
}

TEST_F(CreateCopy, GeneratedContentIsExactlyWhatWasAsked) {
  struct Case {
    ListMap fields;
    std::string content;
  };
  // The data is repeated and cut to data-size, so "ab" at 5 becomes "ababa". Missing or empty data
  // gives zero bytes. A size of 0, or one that is not a number, is ignored and the data is written
  // once.
  const std::vector<Case> cases{
      {{{"data", "abc"}}, "abc"},
      {{{"data", "ab"}, {"data-size", "5"}}, "ababa"},
      {{{"data-size", "5"}}, std::string(5, '\0')},
      {{{"data", ""}, {"data-size", "3"}}, std::string(3, '\0')},
      {{{"data", "q"}, {"data-size", "0"}}, "q"},
      {{{"data", "q"}, {"data-size", "x"}}, "q"},
      {{}, ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    auto created = Create("gen" + std::to_string(n++), c.fields);
    json record = Get(created.FileId.value_or(""));
    // A record holds upload_id only while its upload is open, as CreateOnlyLeavesTheUploadOpen
    // shows, so its absence means the file was completed.
    EXPECT_FALSE(record.contains("upload_id")) << n;
    // The default of -1 makes a record without a size fail, even where the expected content is
    // empty.
    EXPECT_EQ(record.value("size", -1), static_cast<int64_t>(c.content.size())) << n;
    if (!c.content.empty()) {
      EXPECT_EQ(Read(created.FileId.value_or("")), c.content) << n;
    }
  }
}

TEST_F(CreateCopy, CreateOnlyLeavesTheUploadOpen) {
  auto created = Create("open", {{"create-only", "create-only"}});
  EXPECT_TRUE(Get(created.FileId.value_or("")).contains("upload_id"));
}

TEST_F(CreateCopy, ContentRangesAndStorageErrors) {
  auto created = Create("ranges", {{"data", "abcdef"}});
  std::string id = created.FileId.value_or("");
  // Positions count from 0 and both ends are included: 1-3 of "abcdef" is "bcd", and an open end
  // runs to the last byte.
  EXPECT_EQ(Read(id, "1-3"), "bcd");
  EXPECT_EQ(Read(id, "4-"), "ef");
  EXPECT_EQ(Read(id), "abcdef");
  // A range past the end is refused by the storage: an error, not content.
  auto [bytes, err] = DefaultFile.GetFileContents(nullptr, "1", id, "f", "100-200");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.text().rfind("status:416, body:", 0), 0u) << err.text();
  EXPECT_EQ(bytes, "");
}

TEST_F(CreateCopy, StreamPutRefusesAContentShorterThanPlanned) {
  auto created = Create("short", {{"create-only", "create-only"}});
  auto [links, err] = DefaultFile.GetUploadURLBySize(nullptr, "1", created.FileId.value_or(""),
                                                     created.UploadId.value_or(""), 10);
  ASSERT_FALSE(err) << err.text();
  // Ten bytes fit well within a single part, so one link is expected.
  ASSERT_EQ(links.PartInfoList.value_or(File::PartList{}).size(), 1u);
  std::string three = "abc";
  // Delivers three bytes once and then 0, which means the end of the content. The flag lives in
  // the closure, hence mutable, and the test on len keeps the copy inside the buffer.
  File::ContentReader reader = [&, done = false](char* buf, size_t len) mutable -> Result<size_t> {
    if (done || len < 3) return {0, Error()};
    done = true;
    std::copy(three.begin(), three.end(), buf);
    return {3, Error()};
  };
  File::PartList parts = *links.PartInfoList;
  Error put = DefaultFile.uploadData(reader, 10, parts);
  ASSERT_TRUE(put);
  // Three bytes arrived where ten were planned. The mismatch comes back as an error, and no
  // completion is sent.
  EXPECT_EQ(put.text(), "The data length read is different from the partinfo length");
  EXPECT_EQ(svc->Calls("/v2/file/complete"), 0);
}

TEST_F(CreateCopy, CopyWithinAndAcrossDrives) {
  std::string a = svc->Mkdir("cp_a"), b = svc->Mkdir("cp_b");
  Create("x.txt", {{"data", "xx"}}, a);
  svc->Must("/v2/file/create", {{"drive_id", drive2}, {"parent_file_id", "root"}, {"name", "b2"}, {"type", "folder"}},
            201);

  ASSERT_FALSE(DefaultFile.CpFile(nullptr, "/cp_a/x.txt", "1", "/cp_b", "1"));
  // An existing folder as destination takes the file under its old name, as in the copy above; a
  // last part that does not exist, like y.txt, becomes the new name.
  ASSERT_FALSE(DefaultFile.CpFile(nullptr, "/cp_a/x.txt", "1", "/cp_b/y.txt", "1"));
  json inB = svc->Must("/v2/file/list", {{"drive_id", "1"}, {"parent_file_id", b}});
  ASSERT_EQ(inB["items"].size(), 2u);
  EXPECT_EQ(inB["items"][0]["name"], "x.txt");
  EXPECT_EQ(inB["items"][1]["name"], "y.txt");

  ASSERT_FALSE(DefaultFile.CpFile(nullptr, "/cp_a/x.txt", "1", "/b2/", drive2));
  json b2 = svc->Must("/v2/file/list", {{"drive_id", drive2}, {"parent_file_id", "root"}});
  // b2 is the only entry these tests put in the root of the second drive, so the first item must
  // be it.
  std::string b2Id = b2["items"][0]["file_id"];
  json inB2 = svc->Must("/v2/file/list", {{"drive_id", drive2}, {"parent_file_id", b2Id}});
  ASSERT_EQ(inB2["items"].size(), 1u);
  EXPECT_EQ(inB2["items"][0]["name"], "x.txt");

  // A folder copied to a destination ending with "/" keeps its name.
  ASSERT_FALSE(DefaultFile.CpFile(nullptr, "/cp_a", "1", "/cp_b/", "1"));
  // x.txt and y.txt from before, plus the copied folder.
  EXPECT_EQ(svc->Must("/v2/file/list", {{"drive_id", "1"}, {"parent_file_id", b}})["items"].size(), 3u);

  svc->ResetStats();
  Error missing = DefaultFile.CpFile(nullptr, "/cp_a/x.txt", "1", "/cp_none/x.txt", "1");
  ASSERT_TRUE(missing);
  // The message names the parent folder that was not found rather than the full destination. The
  // lookup fails before any copy request is sent.
  EXPECT_EQ(missing.text(), "/cp_none: No such file or directory");
  EXPECT_EQ(svc->Calls("/v2/file/copy"), 0);
}

TEST_F(CreateCopy, CopyByIdsMoveAndDeleteByPath) {
  std::string a = svc->Mkdir("ids_a");
  auto x = Create("x", {{"data", "1"}}, a);
  ASSERT_FALSE(DefaultFile.CopyFile(nullptr, {{"drive_id", "1"},
                                              {"file_id", x.FileId.value_or("")},
                                              {"to_drive_id", "1"},
                                              {"to_parent_file_id", "root"},
                                              {"new_name", "x_copy"}}));
  ASSERT_FALSE(DefaultFile.MoveFile(nullptr, "/x_copy", "/ids_a/x", "1"));
  json inA = svc->Must("/v2/file/list", {{"drive_id", "1"}, {"parent_file_id", a}});
  ASSERT_EQ(inA["items"].size(), 1u);  // the move replaced the same-named file
  // x_copy got an id of its own when it was copied, so an id other than that of the original
  // proves that the remaining entry is the moved file.
  EXPECT_NE(inA["items"][0]["file_id"], x.FileId.value_or(""));

  ASSERT_FALSE(DefaultFile.DeleteFileByPath(nullptr, "1", "/ids_a/x"));
  EXPECT_TRUE(svc->Must("/v2/file/list", {{"drive_id", "1"}, {"parent_file_id", a}})["items"].empty());
  // Deleting the same path again fails with a message that names the path, in the form CpFile uses
  // for a missing folder.
  Error gone = DefaultFile.DeleteFileByPath(nullptr, "1", "/ids_a/x");
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone.text(), "/ids_a/x: No such file or directory");
  // Ids are checked before anything is sent.
  svc->ResetStats();
  // The source file and the destination are missing here, so the call fails and the count stays at
  // 0.
  EXPECT_TRUE(DefaultFile.CopyFile(nullptr, {{"drive_id", "1"}}));
  EXPECT_EQ(svc->Calls("/v2/file/copy"), 0);
}

}  // namespace
}  // namespace orvo::drive
