// Every key of the wire tables survives a decode and re-encode: a key spelled
// differently in a record is dropped on the way and fails here.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "client/models.h"

namespace orvo::client {
namespace {

using nlohmann::json;

// Gives one function per record type with the type hidden behind a common signature, so records
// that share no base can sit in the same table.
template <class R>
std::function<json(const json&)> RoundTrip() {
  return [](const json& in) {
    // A new record for each call, so nothing left from an earlier decode can stand in for a key
    // that was missed.
    R record;
    Error err = vesk::FromJson(in, record);
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which a lambda returning
    // json cannot do. After a failure the half-filled record is still encoded, and the comparison
    // then fails as well.
    EXPECT_TRUE(err.ok()) << err.text();
    // Fields that were not filled are left out of the output, so what comes back shows which keys
    // the record recognised.
    return vesk::StructToJson(record);
  };
}

// One row of the response table: the JSON is both the input and the expected output.
struct Case {
  // Used just to name the row in a failure message; it is typed by hand and must match the type
  // given to RoundTrip.
  const char* record;
  std::function<json(const json&)> roundTrip;
  json wire;
};

// A key is checked only if the table has it, so a field added to a record needs an entry here as
// well. The nested records, such as the image and video metadata, are covered through the records
// that hold them.
TEST(ModelsKeys, ResponseRecordsKeepEveryWireKey) {
  // Shared by the create and upload-url rows, whose part lists hold the same kind of record.
  const json part = {{"etag", "e"}, {"part_number", 1}, {"part_size", 102400}, {"upload_url", "u"}};
  // Values have to survive the trip for reasons other than spelling: lists need a real element,
  // because empty ones are not encoded, and each value needs the field's type, because a string
  // where an integer belongs stops the decode. Zero and false are fine, since they count as set.
  // For nesting, {{"file_id", "f"}} is an object, and one more pair of braces makes it an array of
  // one.
  const std::vector<Case> cases = {
      {"BaseFileResponse", RoundTrip<BaseFileResponse>(),
       {{"category", "doc"},
        {"content_hash", "h"},
        {"content_hash_name", "sha1"},
        {"content_type", "text/plain"},
        {"crc64_hash", "c"},
        {"created_at", "t"},
        {"description", "d"},
        {"domain_id", "dom"},
        {"download_url", "du"},
        {"drive_id", "1"},
        {"encrypt_mode", "none"},
        {"file_extension", "txt"},
        {"file_id", "f"},
        {"hidden", false},
        {"image_media_metadata",
         {{"address_line", "a"},
          {"city", "c"},
          {"country", "co"},
          {"cropping_suggestion",
           {{{"aspect_ratio", "1:1"},
             {"cropping_boundary", {{"height", 1}, {"left", 2}, {"top", 3}, {"width", 4}}},
             {"score", 5}}}},
          {"district", "di"},
          {"exif", "ex"},
          {"faces", "fa"},
          {"height", 6},
          {"image_quality",
           {{"clarity", 1},
            {"clarity_score", 2},
            {"color", 3},
            {"color_score", 4},
            {"composition_score", 5},
            {"contrast", 6},
            {"contrast_score", 7},
            {"exposure", 8},
            {"exposure_score", 9},
            {"overall_score", 10}}},
          {"image_tags",
           {{{"confidence", 1},
             {"en_name", "cat"},
             {"name", "n"},
             {"parent_en_name", "animal"},
             {"parent_name", "p"},
             {"selected", true},
             {"tag_level", 2}}}},
          {"location", "l"},
          {"province", "pr"},
          {"story_image_score", 7},
          {"time", "ti"},
          {"township", "to"},
          {"width", 8}}},
        {"labels", {"a"}},
        {"meta", "m"},
        {"name", "n"},
        {"parent_file_id", "root"},
        {"punish_flag", 0},
        {"size", 5},
        {"starred", true},
        {"status", "available"},
        {"streams_info", {{"k", 1}}},
        {"thumbnail", "th"},
        {"trashed_at", "tr"},
        {"type", "file"},
        {"updated_at", "u"},
        {"upload_id", "up"},
        {"url", "url"},
        {"user_meta", "um"},
        {"video_media_metadata",
         {{"address_line", "a"},
          {"city", "c"},
          {"country", "co"},
          {"district", "d"},
          {"duration", "1"},
          {"height", 2},
          {"location", "l"},
          {"province", "p"},
          {"time", "t"},
          {"township", "to"},
          {"video_media_audio_stream",
           {{{"bit_rate", "b"},
             {"channel_layout", "stereo"},
             {"channels", 2},
             {"code_name", "aac"},
             {"duration", "1"},
             {"sample_rate", "44100"}}}},
          {"video_media_video_stream",
           {{{"bitrate", "b"}, {"clarity", "hd"}, {"code_name", "h264"}, {"duration", "1"}, {"fps", "30"}}}},
          {"width", 3}}},
        {"video_preview_metadata",
         {{"audio_format", "aac"},
          {"bitrate", "b"},
          {"duration", "d"},
          {"frame_rate", "30"},
          {"height", 1},
          {"sprite_info",
           {{"col", 1},
            {"count", 2},
            {"frame_count", 3},
            {"frame_height", 4},
            {"frame_width", 5},
            {"row", 6},
            {"status", "s"}}},
          {"template_list", {{{"status", "s"}, {"template_id", "t"}}}},
          {"thumbnail", "th"},
          {"video_format", "mp4"},
          {"width", 2}}}}},
      {"ListFileResponse", RoundTrip<ListFileResponse>(),
       {{"items", {{{"file_id", "f"}}}}, {"next_marker", "m"}}},
      {"CreateFileResponse", RoundTrip<CreateFileResponse>(),
       {{"domain_id", "d"},
        {"drive_id", "1"},
        {"encrypt_mode", "none"},
        {"exist", false},
        {"file_id", "f"},
        {"file_name", "n"},
        {"parent_file_id", "root"},
        {"part_info_list", {part}},
        {"rapid_upload", false},
        {"status", "s"},
        {"streams_upload_info", {{"k", "v"}}},
        {"type", "file"},
        {"upload_id", "u"}}},
      {"GetUploadUrlResponse", RoundTrip<GetUploadUrlResponse>(),
       {{"create_at", "c"},
        {"domain_id", "d"},
        {"drive_id", "1"},
        {"file_id", "f"},
        {"part_info_list", {part}},
        {"upload_id", "u"}}},
      {"GetDownloadUrlResponse", RoundTrip<GetDownloadUrlResponse>(),
       {{"expiration", "e"},
        {"method", "GET"},
        {"ratelimit", {{"part_size", 1}, {"part_speed", 2}}},
        {"size", 3},
        {"streams_url", {{"k", "v"}}},
        {"url", "u"}}},
      {"CopyFileResponse", RoundTrip<CopyFileResponse>(),
       {{"async_task_id", "a"}, {"domain_id", "d"}, {"drive_id", "1"}, {"file_id", "f"}}},
      {"BatchResponse", RoundTrip<BatchResponse>(),
       {{"responses", {{{"body", {{"file_id", "f"}}}, {"id", "1"}, {"status", 200}}}}}},
      {"CreateDriveResponse", RoundTrip<CreateDriveResponse>(), {{"domain_id", "d"}, {"drive_id", "1"}}},
      {"ListDriveResponse", RoundTrip<ListDriveResponse>(),
       {{"items",
         {{{"creator", "c"},
           {"description", "d"},
           {"domain_id", "dom"},
           {"drive_id", "1"},
           {"drive_name", "n"},
           {"drive_type", "normal"},
           {"encrypt_data_access", false},
           {"encrypt_mode", "none"},
           {"owner", "o"},
           {"relative_path", "r"},
           {"status", "enabled"},
           {"store_id", "s"},
           {"total_size", 10},
           {"used_size", 1}}}},
        {"next_marker", "m"}}},
      {"ListUserResponse", RoundTrip<ListUserResponse>(),
       {{"items",
         {{{"avatar", "a"},
           {"created_at", 1},
           {"default_drive_id", "1"},
           {"description", "d"},
           {"domain_id", "dom"},
           {"email", "e"},
           {"nick_name", "nick"},
           {"phone", "p"},
           {"role", "user"},
           {"status", "enabled"},
           {"updated_at", 2},
           {"user_data", {{"k", "v"}}},
           {"user_id", "u"},
           {"user_name", "name"}}}},
        {"next_marker", "m"}}},
  };
  // Whole objects are compared, nested ones included, and key order does not matter. Were a record
  // to read "etag" under another name, the decode would skip it and the output would lack it, so
  // the two sides would differ. EXPECT lets the remaining rows run after a mismatch.
  for (const auto& c : cases) EXPECT_EQ(c.roundTrip(c.wire), c.wire) << c.record;
}

// Requests are only encoded here, never decoded, so the expected keys are written out separately
// from the setters that should produce them. A setter that fills the wrong field shows up as one
// key missing and another too many.
TEST(ModelsKeys, RequestRecordsSendTheWireKeys) {
  // The batch request keeps its parts as shared pointers, so this one is built beforehand and
  // handed over in the list.
  auto sub = std::make_shared<BatchSubRequest>();
  // Body and headers are free-form JSON in a part, so their inner keys must come out just as they
  // were given.
  sub->SetBody(json{{"file_id", "f"}}).SetHeaders(json{{"h", "v"}}).SetId("1").SetMethod("POST").SetUrl("/file/get");
  // Each pair holds the encoded request first and the wanted JSON second. The encoding runs while
  // the table is being built, before any comparison. The rows set just some of the fields, so they
  // also show that unset ones add no keys: a delete request with one flag gives one key. The false
  // overwrite flag must still be sent, as it was set.
  const std::vector<std::pair<json, json>> cases = {
      {vesk::StructToJson(BatchRequest{}.SetRequests({sub}).SetResource("file")),
       {{"requests", {{{"body", {{"file_id", "f"}}}, {"headers", {{"h", "v"}}}, {"id", "1"}, {"method", "POST"},
                       {"url", "/file/get"}}}},
        {"resource", "file"}}},
      {vesk::StructToJson(CopyFileRequest{}
                              .SetAutoRename(true)
                              .SetDriveId("1")
                              .SetFileId("f")
                              .SetNewName("n")
                              .SetShareId("s")
                              .SetToDriveId("2")
                              .SetToParentFileId("p")),
       {{"auto_rename", true}, {"drive_id", "1"}, {"file_id", "f"}, {"new_name", "n"}, {"share_id", "s"},
        {"to_drive_id", "2"}, {"to_parent_file_id", "p"}}},
      {vesk::StructToJson(MoveFileRequest{}.SetOverwrite(false).SetNewName("n")),
       {{"overwrite", false}, {"new_name", "n"}}},
      {vesk::StructToJson(DeleteFileRequest{}.SetPermanently(true)), {{"permanently", true}}},
      {vesk::StructToJson(GetDownloadUrlRequest{}.SetExpireSec(10).SetFileName("a")),
       {{"expire_sec", 10}, {"file_name", "a"}}},
      {vesk::StructToJson(UpdateDriveRequest{}.SetEncryptDataAccess(true).SetTotalSize(5).SetDriveName("d")),
       {{"encrypt_data_access", true}, {"total_size", 5}, {"drive_name", "d"}}},
      {vesk::StructToJson(SearchUserRequest{}.SetNickName("n").SetUserName("u").SetPhone("p")),
       {{"nick_name", "n"}, {"user_name", "u"}, {"phone", "p"}}},
      {vesk::StructToJson(GetDefaultDriveRequest{}.SetUserId("u")), {{"user_id", "u"}}},
  };
  // There is no row label here; a failure prints both objects, and their keys tell which request
  // it was.
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace orvo::client
