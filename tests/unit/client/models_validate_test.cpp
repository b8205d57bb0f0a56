/*
 * Builds request and config records, runs vesk::Validate on them and compares the text of the
 * returned Error with an expected message, where empty text means that the record passed. Small
 * builders supply records that pass as they stand, so a table row can change one setter and name
 * the one message this should cause. Check stores the record in a closure, and the loop at the end
 * of the test calls the closures, so validation happens there and not while the table is built.
 * When a record breaks two rules, its row also fixes which of them is reported.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "client/models.h"

namespace orvo::client {
namespace {

// Sits exactly on the minimum length for FileId: the rows below expect 39 characters to fail and
// 40 to pass. Rows about other fields reuse it so that FileId is not what fails.
const std::string kFileId40(40, 'f');

// Repeats a whole byte sequence, which the fill constructor of std::string cannot do because it
// takes a single char. The length rows need this for a character of two UTF-8 bytes: 50 repeats
// make 100 bytes yet must pass a maximum of 50, so the limit counts characters.
std::string Repeat(const std::string& unit, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += unit;
  return s;
}

// The size is optional so that a row can leave PartSize unset and show that its minimum is then
// not applied. Part(102399) is one below that minimum, and Part(102400, 0) meets it so that only
// the number can fail.
std::shared_ptr<UploadPartInfo> Part(std::optional<int64_t> size, int64_t number = 1) {
  auto p = std::make_shared<UploadPartInfo>();
  p->PartNumber = number;
  p->PartSize = size;
  return p;
}

struct Case {
  // Streamed into the failure message, because all rows share one assertion line.
  const char* name;
  std::function<Error()> validate;
  std::string want;  // "" = valid
};

// Captures the record by value, so the closure stays valid after the temporary from a setter chain
// is gone. std::function hides R, which lets different record types share one table.
template <class R>
std::function<Error()> Check(R record) {
  return [record] { return vesk::Validate(record); };
}

// A later setter call replaces the value given here, as SetParentFileId("") does in the second
// row.
ListFileRequest List() { return ListFileRequest{}.SetDriveId("1").SetParentFileId("root"); }
// Type is already set here, so the row for a missing type has to reset that member directly before
// it validates.
CreateFileRequest Create() {
  return CreateFileRequest{}.SetDriveId("1").SetName("a.txt").SetParentFileId("root").SetType("file");
}
// UploadId is filled in here. The row about a nested part failing first builds its own request
// without it, so that two errors compete.
GetUploadUrlRequest UploadUrl() { return GetUploadUrlRequest{}.SetFileId(kFileId40).SetUploadId("u"); }

TEST(ModelsValidate, RequestRules) {
  const std::vector<Case> cases = {
      {"list without parent", Check(ListFileRequest{}.SetDriveId("1")), "parent_file_id should be setted"},
      {"list with empty parent: only minLength runs", Check(List().SetParentFileId("")),
       "The length of ParentFileId is 0 which is less than 4"},
      {"list limit above 100", Check(List().SetLimit(200)),
       "The size of Limit is 200.000000 which is greater than 100.000000"},
      {"list limit 0", Check(List().SetLimit(0)), ""},
      {"list limit 100", Check(List().SetLimit(100)), ""},
      {"drive id pattern is searched", Check(List().SetDriveId("abc1")), ""},
      {"drive id without a digit", Check(List().SetDriveId("abc")), "abc is not matched [0-9]+"},
      {"url expiry below 10", Check(List().SetUrlExpireSec(9)),
       "The size of UrlExpireSec is 9.000000 which is less than 10.000000"},
      {"get file id of 39", Check(GetFileRequest{}.SetDriveId("1").SetFileId(std::string(39, 'f'))),
       "The length of FileId is 39 which is less than 40"},
      {"get file id of 40", Check(GetFileRequest{}.SetDriveId("1").SetFileId(kFileId40)), ""},
      {"get file without drive", Check(GetFileRequest{}.SetFileId(kFileId40)), "drive_id should be setted"},
      {"create size at the limit", Check(Create().SetSize(53687091200)), ""},
      {"create size above the limit", Check(Create().SetSize(53687091201)),
       "The size of Size is 53687091201.000000 which is greater than 53687091200.000000"},
      {"create without type",
       [] {
         auto r = Create();
         r.Type.reset();
         return vesk::Validate(r);
       },
       "type should be setted"},
      {"create parent with a dot fails its stricter pattern", Check(Create().SetParentFileId("....")),
       ".... is not matched [a-z0-9]{1,50}"},
      {"create name of 1025", Check(Create().SetName(std::string(1025, 'n'))),
       "The length of Name is 1025 which is more than 1024"},
      {"part size below the minimum inside a list", Check(UploadUrl().SetPartInfoList({Part(102399)})),
       "The size of PartSize is 102399.000000 which is less than 102400.000000"},
      {"part without size", Check(UploadUrl().SetPartInfoList({Part(std::nullopt), nullptr})), ""},
      {"part number 0", Check(UploadUrl().SetPartInfoList({Part(102400, 0)})),
       "The size of PartNumber is 0.000000 which is less than 1.000000"},
      {"nested part fails before a later missing field",
       Check(GetUploadUrlRequest{}.SetFileId(kFileId40).SetPartInfoList({Part(1)})),
       "The size of PartSize is 1.000000 which is less than 102400.000000"},
      {"move target checked for length only",
       Check(MoveFileRequest{}.SetDriveId("1").SetFileId(kFileId40).SetToParentFileId("~~~~")), ""},
      {"copy target also checked by pattern",
       Check(CopyFileRequest{}.SetFileId(kFileId40).SetToParentFileId("~~~~")),
       "~~~~ is not matched [a-z0-9.-_]{1,50}"},
      {"50 two-byte characters pass maxLength 50",
       Check(MoveFileRequest{}.SetDriveId("1").SetFileId(kFileId40).SetToParentFileId(Repeat("\xc3\xa9", 50))), ""},
      {"51 two-byte characters do not",
       Check(MoveFileRequest{}.SetDriveId("1").SetFileId(kFileId40).SetToParentFileId(Repeat("\xc3\xa9", 51))),
       "The length of ToParentFileId is 51 which is more than 50"},
      {"batch sub-request without id",
       Check(BatchRequest{}
                 .SetRequests({std::make_shared<BatchSubRequest>(BatchSubRequest{}.SetMethod("POST").SetUrl("/file/get"))})
                 .SetResource("file")),
       "id should be setted"},
      {"batch sub-request checked before the missing resource",
       Check(BatchRequest{}.SetRequests({std::make_shared<BatchSubRequest>()})), "id should be setted"},
      {"batch without requests", Check(BatchRequest{}.SetResource("file")), "requests should be setted"},
      {"drive create without owner", Check(CreateDriveRequest{}.SetDriveName("d")), "owner should be setted"},
      {"user list limit 0", Check(ListUserRequest{}.SetLimit(0)),
       "The size of Limit is 0.000000 which is less than 1.000000"},
      {"config domain with a blank", Check(Config{}.SetDomainId("my domain")),
       "my domain is not matched ^[a-zA-Z0-9_-]+$"},
      {"config domain", Check(Config{}.SetDomainId("my_domain-1")), ""},
      {"runtime options have no rules", Check(RuntimeOptions{}.SetMaxAttempts(-1)), ""},
  };
  // EXPECT_EQ lets the remaining rows run after a mismatch. Whole texts are compared, so number
  // format counts too: a numeric limit prints as 100.000000, a length as 39.
  for (const auto& c : cases) EXPECT_EQ(c.validate().text(), c.want) << c.name;
}

}  // namespace
}  // namespace orvo::client
