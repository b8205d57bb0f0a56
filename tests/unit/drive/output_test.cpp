// The table printer, the time texts of the listings, and the printed pages of
// files, drives and users (no service involved).
#include "drive/output.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "drive/session.h"

namespace orvo::drive {
namespace {

// Checks the exact text of the tables, times and name grids, with records built in memory and no
// service. OutputItems is tested directly first: titles and rows go in, and Format derives the
// column widths and the count line. The later tests pass whole response pages to DefaultFile,
// DefaultDrive and DefaultUser, which add default options, size and time texts and the line about
// the next page. Expected times depend on the local zone, so those tests run inside inZone, which
// changes TZ for the whole process and puts it back.
std::string sp(size_t n) { return std::string(n, ' '); }

// Runs body with the local time zone set to tz.
template <class F>
auto inZone(const char* tz, F body) {
  // Copied into a string, because setenv may overwrite or free the text getenv points to.
  std::string old = std::getenv("TZ") ? std::getenv("TZ") : "";
  // Tells an unset variable from an empty one, so that the end can restore exactly what was there.
  bool had = std::getenv("TZ") != nullptr;
  setenv("TZ", tz, 1);
  // Makes the C library read the new TZ; the same is needed after the old value is back.
  tzset();
  auto result = body();
  if (had) setenv("TZ", old.c_str(), 1);
  else unsetenv("TZ");
  tzset();
  return result;
}

TEST(OutputItems, TitlesOnlyPrintsNoCount) {
  OutputItems t;
  t.InitTitle({"name", "file_id"});
  EXPECT_EQ(t.Format(nullptr), "Name" + sp(4) + "FileId" + sp(4) + "\n");
  // The widths are kept under the printed title, not the field name, and without the gap of 4.
  EXPECT_EQ(t.RowMaxLen.at("FileId"), 6);
}

TEST(OutputItems, LeftCellsPadToWidestPlusFour) {
  OutputItems t;
  t.InitTitle({"name", "file_id"}).InsertRow({"a", "x1"}).InsertRow({"longer", "y"});
  // The widest name has 6 characters, so the column takes 10: "Name" gets 6 blanks, "a" gets 9 and
  // "longer" gets 4.
  EXPECT_EQ(t.Format(nullptr), "Name" + sp(6) + "FileId" + sp(4) + "\n" +  //
                                   "a" + sp(9) + "x1" + sp(8) + "\n" +       //
                                   "longer" + sp(4) + "y" + sp(9) + "\n" +   //
                                   "count: 2\n");
}

TEST(OutputItems, RightAlignedSizesEndInOneColumn) {
  OutputItems t;
  t.InitTitle({"type", "size", "name"}).InsertRow({"-", "5B", "a"}).InsertRow({"d", "1.5K", "bb"});
  RightMap right{{"size", true}};
  // The size column is 4 wide and starts after "Type" and its gap, at position 8. "5B" is pushed
  // right by 2, so both sizes end at position 12.
  EXPECT_EQ(t.Format(&right), "Type    Size    Name    \n"
                              "-         5B    a       \n"
                              "d       1.5K    bb      \n"
                              "count: 2\n");
}

TEST(OutputItems, FieldNameKeyAlignsTitleAndFirstRightColumnIndents) {
  OutputItems t;
  t.InitTitle({"total_size", "owner"}).InsertRow({"-1", "me"});
  RightMap right{{"total_size", true}};
  // The map's key may be the field name although the title reads TotalSize. A right-aligned first
  // column has no gap before it, so it is indented by 4: 4 + 9 = 13 characters, of which "-1"
  // takes the last 2.
  EXPECT_EQ(t.Format(&right), sp(4) + "TotalSize    Owner    \n" + sp(11) + "-1    me" + sp(7) + "\n" + "count: 1\n");
  // A false entry leaves the column left-aligned.
  RightMap off{{"TotalSize", false}};
  EXPECT_EQ(t.Format(&off), "TotalSize    Owner    \n-1" + sp(11) + "me" + sp(7) + "\ncount: 1\n");
}

TEST(OutputItems, ShortRowsAndOutputWritesFormat) {
  OutputItems t;
  t.InitTitle({"a", "b"}).InsertRow({"xyz"});
  // A row with fewer cells than titles simply ends early and still counts as a row.
  EXPECT_EQ(t.Format(nullptr), "A" + sp(6) + "B" + sp(4) + "\n" + "xyz" + sp(4) + "\n" + "count: 1\n");
  ::testing::internal::CaptureStdout();
  t.Output(nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), t.Format(nullptr));
}

// These option objects are shared globals, so a change to a field list or its order shows in every
// listing that names no options.
TEST(OutputItems, DefaultOptions) {
  EXPECT_EQ(DefaultShowoptionForFileList.Size, "a");
  EXPECT_EQ(DefaultShowoptionForFileList.Fields, (std::vector<std::string>{"type", "size", "name", "file_id"}));
  EXPECT_EQ(DefaultShowoptionForDriveList.Fields,
            (std::vector<std::string>{"drive_id", "drive_name", "total_size", "used_size", "store_id", "owner"}));
  EXPECT_EQ(DefaultShowoptionForUserList.Size, "");
  EXPECT_EQ(DefaultShowoptionForUserList.Fields, (std::vector<std::string>{"user_id", "role", "default_drive_id",
                                                                            "created_at", "user_name", "nick_name"}));
  EXPECT_FALSE(DefaultShowoptionForFileList.RightOutput.has_value());
}

// In a POSIX zone text the sign is reversed: CST-8 lies 8 hours ahead of UTC, so 09:56:45 becomes
// 17:56:45. A text that cannot be read gives the first moment of year 1, which is shifted in the
// same way and reads 08:00:00.
TEST(TimeTexts, CreatedAtInLocalTime) {
  struct Case {
    const char* tz;
    const char* in;
    const char* want;
  } cases[] = {
      {"UTC", "2020-08-04T09:56:45.123Z", "2020-08-04 09:56:45"},
      {"CST-8", "2020-08-04T09:56:45.123Z", "2020-08-04 17:56:45"},
      {"CST-8", "2020-08-04T23:56:45.9", "2020-08-05 07:56:45"},
      {"UTC", "2020-08-04T09:56:45Z", "0001-01-01 00:00:00"},  // no fraction: does not read as a date
      {"UTC", "2020-02-30T09:56:45.1", "0001-01-01 00:00:00"},
      {"UTC", "", "0001-01-01 00:00:00"},
      {"CST-8", "garbage", "0001-01-01 08:00:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(inZone(c.tz, [&] { return FileTimeText(c.in); }), c.want) << c.tz << " " << c.in;
  }
}

File::ListFileFn noFn;

// The size is optional, so that a record without one, as for a folder, can be told from a size of
// 0.
std::shared_ptr<client::BaseFileResponse> fileRec(const char* type, const char* name, const char* id,
                                                 std::optional<int64_t> size) {
  auto r = std::make_shared<client::BaseFileResponse>();
  r->Type = type;
  r->Name = name;
  r->FileId = id;
  r->Size = size;
  return r;
}

std::string showPage(const client::ListFileResponse& page, Showoption* op) {
  ::testing::internal::CaptureStdout();
  DefaultFile.ShowListFile(page, op);
  return ::testing::internal::GetCapturedStdout();
}

// With no options given, the sizes are still right-aligned and shortened: 2048 prints as 2K, 5 as
// 5B, and the folder without a size as 0.
TEST(ShowListFile, PageOfThreeUnderDefaultOptions) {
  client::ListFileResponse page;
  page.Items = FileList{fileRec("folder", "docs", "id1", std::nullopt), fileRec("file", "a.txt", "id2", 2048),
                        fileRec("file", "b", "id3", 5)};
  page.NextMarker = "m1";
  EXPECT_EQ(showPage(page, nullptr), "Type    Size    Name     FileId    \n"
                                     "d          0    docs     id1       \n"
                                     "-         2K    a.txt    id2       \n"
                                     "-         5B    b        id3       \n"
                                     "count: 3\n"
                                     "下一页marker: m1\n");
  // The alignment used for the page must not be written into the shared default, or it would carry
  // over to later listings.
  EXPECT_FALSE(DefaultShowoptionForFileList.RightOutput.has_value());  // the default stays untouched
}

TEST(ShowListFile, OtherFieldsAndLastPage) {
  client::ListFileResponse page;
  auto r = fileRec("", "n", "i", std::nullopt);
  // Large enough to show the number format: it prints as 1e+06, not as its seven digits.
  r->PunishFlag = 1000000;
  r->Hidden = true;
  r->CreatedAt = "2020-08-04T09:56:45.123Z";
  page.Items = FileList{r};
  page.NextMarker = "";
  Showoption op{"a", {"type", "punish_flag", "hidden", "description", "created_at"}, std::nullopt};
  std::string out = inZone("UTC", [&] { return showPage(page, &op); });
  // An empty type gets the letter of a file, and a field the record lacks prints as <nil>.
  EXPECT_EQ(out, "Type    PunishFlag    Hidden    Description    CreatedAt              \n"
                 "-       1e+06         true      <nil>          2020-08-04 09:56:45    \n"
                 "count: 1\n"
                 "没有下一页\n");
  ASSERT_TRUE(op.RightOutput.has_value());
  // Options passed by the caller, unlike the default, are filled in: the size entry is added even
  // though this table has no size column.
  EXPECT_EQ(*op.RightOutput, (RightMap{{"size", true}}));
}

TEST(ShowListFile, EmptyPagePrintsNothing) {
  client::ListFileResponse page;
  // Even a waiting marker is not printed when the page has no items, whether the list is missing
  // or empty.
  page.NextMarker = "more";
  EXPECT_EQ(showPage(page, nullptr), "");
  page.Items = FileList{};
  EXPECT_EQ(showPage(page, nullptr), "");
}

TEST(FileTypeLetters, ListingLetters) {
  EXPECT_EQ(FileTypeLetter("folder"), "d");
  EXPECT_EQ(FileTypeLetter("file"), "-");
  EXPECT_EQ(FileTypeLetter(""), "-");
  // An unknown type gives no letter at all, while an empty type counts as a file.
  EXPECT_EQ(FileTypeLetter("link"), "");
}

TEST(LsFileGrid, ColumnsFitTheWidth) {
  FileList entries{fileRec("file", "a", "1", 0), fileRec("folder", "bb", "2", 0), fileRec("file", "ccc", "3", 0)};
  // The colour codes take no room on the screen, so the padding counts only the two letters: "bb"
  // gets 2 blanks in a column of 4.
  const std::string bb = "\033[36;1mbb\033[0m";
  // L = 3: width 20 gives 4 columns of 4, width 10 two columns of 4.
  EXPECT_EQ(File::lsFileGrid(entries, 20), "a" + sp(3) + bb + sp(2) + "ccc" + sp(1) + "\n");
  EXPECT_EQ(File::lsFileGrid(entries, 10), "a" + sp(3) + bb + sp(2) + "\n" + "ccc" + sp(1) + "\n");
  // Width 14: 3 columns of 4 + (13 - 12) / 3, a full row then the closing line end.
  EXPECT_EQ(File::lsFileGrid(entries, 14), "a" + sp(3) + bb + sp(2) + "ccc" + sp(1) + "\n" + "\n");
  // No room for a column: one name per line.
  EXPECT_EQ(File::lsFileGrid(entries, 0), "a\n" + bb + "\nccc\n");
  // An empty folder still prints the closing line end.
  EXPECT_EQ(File::lsFileGrid({}, 80), "\n");
}

// Sets three fields and leaves the others absent, which the test of a missing field relies on.
std::shared_ptr<client::BaseDriveResponse> driveRec(const char* id, int64_t total, const char* owner) {
  auto d = std::make_shared<client::BaseDriveResponse>();
  d->DriveId = id;
  d->TotalSize = total;
  d->Owner = owner;
  return d;
}

std::string formatDrives(const client::ListDriveResponse& resp, Showoption* op) {
  ::testing::internal::CaptureStdout();
  DefaultDrive.FormatList(resp, op);
  return ::testing::internal::GetCapturedStdout();
}

TEST(DriveTable, RightAlignedIdsAndSizes) {
  client::ListDriveResponse resp;
  resp.Items = client::RecList<client::BaseDriveResponse>{driveRec("1", -1, "superadmin"), driveRec("12", 2048, "bob")};
  Showoption op{"a", {"drive_id", "total_size", "owner"}, std::nullopt};
  // Ids and sizes are right-aligned although the options ask for nothing. "DriveId" is 7 wide
  // after an indent of 4, so "1" follows 10 blanks and "12" follows 9. A total of -1 prints as it
  // is, not as a size.
  EXPECT_EQ(formatDrives(resp, &op), sp(4) + "DriveId    TotalSize    Owner" + sp(9) + "\n" +  //
                                         sp(10) + "1" + sp(11) + "-1    superadmin    \n" +    //
                                         sp(9) + "12" + sp(11) + "2K    bob" + sp(11) + "\n" +  //
                                         "count: 2\n没有下一页\n");
  resp.NextMarker = "n2";
  EXPECT_NE(formatDrives(resp, &op).find("\ncount: 2\n下一页marker: n2\n"), std::string::npos);
}

TEST(DriveTable, MissingFieldSaysNotExistAndShortensTheRow) {
  client::ListDriveResponse resp;
  resp.Items = client::RecList<client::BaseDriveResponse>{driveRec("1", -1, "me")};
  Showoption op{"a", {"drive_id", "store_id", "owner"}, std::nullopt};
  // The missing field is reported in a line above the table, and its cell is left out rather than
  // left blank. The owner "me" therefore moves up under StoreId and is padded to that column's 11
  // characters.
  EXPECT_EQ(formatDrives(resp, &op), "store_id map[drive_id:1 owner:me total_size:-1] not exist\n" + sp(4) +
                                         "DriveId    StoreId    Owner    \n" + sp(10) + "1    me" + sp(9) + "\n" +
                                         "count: 1\n没有下一页\n");
}

TEST(DriveTable, NoItemsPrintsNothing) {
  client::ListDriveResponse resp;
  resp.NextMarker = "x";
  EXPECT_EQ(formatDrives(resp, nullptr), "");
}

TEST(UserTable, CreatedAtNickNameAndEpoch) {
  client::ListUserResponse resp;
  auto a = std::make_shared<client::BaseUserResponse>();
  a->UserId = "u1";
  a->NickName = "Nick";
  std::tm tm{};
  // The fields of tm count years from 1900 and months from 0, so 120 and 4 mean May 2020.
  tm.tm_year = 120;
  tm.tm_mon = 4;
  tm.tm_mday = 20;
  tm.tm_hour = 2;
  tm.tm_min = 11;
  tm.tm_sec = 12;
  // timegm reads the fields as UTC whatever TZ says. The record holds milliseconds, and the extra
  // 345 must vanish from the printed time.
  a->CreatedAt = static_cast<int64_t>(timegm(&tm)) * 1000 + 345;
  auto b = std::make_shared<client::BaseUserResponse>();
  b->UserId = "u2";
  resp.Items = client::RecList<client::BaseUserResponse>{a, b};
  Showoption op{"", {"user_id", "created_at", "nick_name"}, std::nullopt};
  auto show = [&] {
    ::testing::internal::CaptureStdout();
    DefaultUser.ShowList(resp, &op);
    return ::testing::internal::GetCapturedStdout();
  };
  // 02:11:12 UTC prints as 10:11:12 eight hours ahead. The second user has no creation time and is
  // shown at the epoch, 08:00:00 in this zone.
  EXPECT_EQ(inZone("CST-8", show), "UserId    CreatedAt              NickName    \n"
                                   "u1        2020-05-20 10:11:12    Nick        \n"
                                   "u2        1970-01-01 08:00:00    <nil>       \n"
                                   "count: 2\n"
                                   "没有下一页\n");
}

}  // namespace
}  // namespace orvo::drive
