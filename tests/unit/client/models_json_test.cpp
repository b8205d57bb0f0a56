/*
 * Checks how client records turn into JSON, text and maps and how they are filled back from JSON
 * or from string pairs. Most cases chain setters on a record, encode it and compare the whole
 * result, so an extra key fails as surely as a missing one. The decoding cases go the other way,
 * including the paths named in type errors. The cases share no state and need no server.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/models.h"

namespace orvo::client {
namespace {

using nlohmann::json;

// A json object iterates in sorted key order, so expected lists must be alphabetical, whatever
// order the setters ran in.
std::vector<std::string> Keys(const json& j) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  return keys;
}

TEST(ModelsJson, ListFileBodyHasOnlyTheSetKeys) {
  auto req = ListFileRequest{}.SetDriveId("1").SetParentFileId("root");
  EXPECT_EQ(Keys(vesk::StructToJson(req)), (std::vector<std::string>{"drive_id", "parent_file_id"}));
  req.SetHeaders(HeaderMap{{"content-type", "text/plain"}});
  EXPECT_EQ(vesk::StructToJson(req)["headers"], (json{{"content-type", "text/plain"}}));
}

TEST(ModelsJson, StarredKeyDependsOnTheRecord) {
  // Key case belongs to the record: the listing request writes "Starred", the metadata update
  // "starred".
  EXPECT_EQ(vesk::StructToJson(ListFileRequest{}.SetStarred(true)), (json{{"Starred", true}}));
  EXPECT_EQ(vesk::StructToJson(UpdateFileMetaRequest{}.SetStarred(true)), (json{{"starred", true}}));
  BaseFileResponse file;
  // The two spellings carry opposite values, so the result shows which one was read; matching is
  // case-sensitive.
  ASSERT_TRUE(vesk::FromJson(json{{"starred", true}, {"Starred", false}}, file).ok());
  EXPECT_EQ(file.Starred, true);
}

TEST(ModelsJson, PresentValuesAreSentButEmptyListsAreNot) {
  // Empty text, zero, false and an empty object count as set and are sent. An empty list is left
  // out, and so is a list holding just a null record.
  auto req = CreateFileRequest{}
                 .SetName("")
                 .SetSize(0)
                 .SetAutoRename(false)
                 .SetAdditionData(json::object())
                 .SetLabels(StrList{})
                 .SetPartInfoList(RecList<UploadPartInfo>{nullptr});
  EXPECT_EQ(vesk::StructToJson(req),
            (json{{"name", ""}, {"size", 0}, {"auto_rename", false}, {"addition_data", json::object()}}));
  auto parts = GetUploadUrlRequest{}.SetPartInfoList(
      {std::make_shared<UploadPartInfo>(UploadPartInfo{}.SetPartNumber(1).SetPartSize(102400))});
  EXPECT_EQ(vesk::StructToJson(parts), (json{{"part_info_list", {{{"part_number", 1}, {"part_size", 102400}}}}}));
}

TEST(ModelsJson, ResultModelDecodesBodyAndHeaders) {
  // Braces decide the shape: a list of key and value pairs is an object, and one more pair around
  // it makes an array of one object.
  json in = {{"headers", {{"x-orvo-server-time", "12"}}},
             {"body",
              {{"items",
                {{{"file_id", "f1"},
                  {"name", "a.txt"},
                  {"size", 5},
                  {"type", "file"},
                  {"labels", {"x"}},
                  {"streams_info", {{"s", {{"size", 1}}}}},
                  {"image_media_metadata", {{"image_tags", {{{"name", "cat"}, {"confidence", 90}}}}}},
                  {"never_heard_of", {{"a", 1}}}}}},
               {"next_marker", "m"}}}};
  ListFileModel model;
  ASSERT_TRUE(vesk::FromJson(in, model).ok());
  ASSERT_TRUE(model.Headers);
  EXPECT_EQ(model.Headers->at("x-orvo-server-time"), "12");
  ASSERT_TRUE(model.Body && model.Body->Items && model.Body->Items->size() == 1);
  const BaseFileResponse& f = *model.Body->Items->front();
  EXPECT_EQ(f.Name, "a.txt");
  EXPECT_EQ(f.Size, 5);
  EXPECT_EQ(f.StreamsInfo, (json{{"s", {{"size", 1}}}}));
  EXPECT_EQ(f.ImageMediaMetadata->ImageTags->front()->Confidence, 90);
  EXPECT_EQ(model.Body->NextMarker, "m");

  // This model takes the headers; a body in the input is passed over without an error.
  DeleteDriveModel headersOnly;
  ASSERT_TRUE(vesk::FromJson(json{{"headers", {{"a", "b"}}}, {"body", {{"x", 1}}}}, headersOnly).ok());
  EXPECT_EQ(headersOnly.Headers, (HeaderMap{{"a", "b"}}));
}

TEST(ModelsJson, AFileRecordHoldsItsMediaRecordsOutOfLine) {
  // Three optional media records, mostly absent: held by value they would
  // outweigh the rest of the record, and a page of answers holds a hundred.
  EXPECT_LT(sizeof(BaseFileResponse),
            sizeof(ImageMediaResponse) + sizeof(VideoMediaResponse) + sizeof(VideoPreviewResponse));
  // On a new record all three test false, so check one before following it.
  BaseFileResponse f;
  EXPECT_FALSE(f.ImageMediaMetadata || f.VideoMediaMetadata || f.VideoPreviewMetadata);
}

TEST(ModelsJson, WrongTypeInAResponseFails) {
  GetFileModel model;
  // Digits in a string are not converted to a number, and the message gives the full path, with
  // list positions as [0].
  EXPECT_EQ(vesk::FromJson(json{{"body", {{"size", "5"}}}}, model).text(),
            "cannot decode \"body.size\": expected integer, got string");
  ListUsersModel users;
  EXPECT_EQ(vesk::FromJson(json{{"body", {{"items", {{{"created_at", "yesterday"}}}}}}}, users).text(),
            "cannot decode \"body.items[0].created_at\": expected integer, got string");
}

TEST(ModelsJson, TextFormOfARecord) {
  CreateDriveResponse drive;
  drive.SetDomainId("d").SetDriveId("1");
  EXPECT_EQ(drive.String(), "{\n   \"domain_id\": \"d\",\n   \"drive_id\": \"1\"\n}");
  GetDriveModel model;
  // An empty header map is set here, yet the text form leaves it out.
  model.SetHeaders(HeaderMap{}).SetBody(BaseDriveResponse{}.SetTotalSize(10).SetOwner("u"));
  EXPECT_EQ(model.String(),
            "{\n"
            "   \"body\": {\n"
            "      \"owner\": \"u\",\n"
            "      \"total_size\": 10\n"
            "   }\n"
            "}");
}

TEST(ModelsJson, ListingMapFillsARequest) {
  ListFileRequest req;
  // Values arrive as text and are converted by field type: "50" to 50, "True" to true, "no" to
  // false. The unknown "spec" is ignored.
  vesk::FillStructWithMap(req, {{"drive_id", "1"},
                                {"parent_file_id", "root"},
                                {"limit", "50"},
                                {"Starred", "True"},
                                {"all", "no"},
                                {"spec", "name,size"}});
  EXPECT_EQ(vesk::StructToJson(req),
            (json{{"drive_id", "1"}, {"parent_file_id", "root"}, {"limit", 50}, {"Starred", true}, {"all", false}}));

  CreateDriveRequest drive;
  // Starting from -1 shows that an unreadable number writes 0 instead of leaving the field alone.
  drive.TotalSize = -1;
  vesk::FillStructWithMap(drive, {{"drive_name", "d"}, {"owner", "u"}, {"total_size", "1e9"}, {"default", "t"}});
  EXPECT_EQ(drive.TotalSize, 0) << "not a decimal integer";
  EXPECT_EQ(drive.Default, true);
}

TEST(ModelsJson, StructToMapOfAnItem) {
  json m = vesk::StructToMap(BaseDriveResponse{}.SetDriveId("1").SetUsedSize(2048).SetTotalSize(0));
  EXPECT_EQ(Keys(m), (std::vector<std::string>{"drive_id", "total_size", "used_size"}));
  // Integers come out as doubles here. Comparing values would not show that, since json treats
  // 2048 and 2048.0 as equal.
  EXPECT_TRUE(m["used_size"].is_number_float());
  EXPECT_EQ(m["used_size"].get<double>(), 2048.0);
}

}  // namespace
}  // namespace orvo::client
