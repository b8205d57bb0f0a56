// Drive and user operations against a real emulator: one call each, the
// printed tables and JSON, and the answers' records.
#include <gtest/gtest.h>

#include <set>

#include "config/config.h"
#include "drive/session.h"
#include "service_fixture.h"
#include "vesk/sdk_error.h"

namespace orvo::drive {
namespace {

using testing::json;
using testing::Service;

// Each test owns its Service, because svc is an ordinary member, so drives and users made by one
// test are not there in the next. The fixed ids and call counts below depend on that.
class Admin : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(svc.Start()) << svc.emu.error();
    ASSERT_FALSE(svc.Connect());
    // The configuration outlives the fixture, and DefaultDriveOfTheTokenUser leaves "nobody" in
    // it, so it is cleared for each test.
    config::Conf().AccessTokenUserID = "";
    // Comes after Connect so that the counts cover only what the test itself sends.
    svc.ResetStats();
  }
  Service svc;
};

TEST_F(Admin, DriveLifecycle) {
  Context ctx("d create");
  auto [created, err] = DefaultDrive.Create(&ctx, {{"drive_name", "two"}, {"owner", "superadmin"}});
  ASSERT_FALSE(err) << err.text();
  // Drive "1" exists from the start, so the first one created gets "2".
  EXPECT_EQ(created.DriveId, "2");
  EXPECT_EQ(svc.Calls("/v2/drive/create"), 1);

  auto [got, gerr] = DefaultDrive.Get(&ctx, "2");
  ASSERT_FALSE(gerr) << gerr.text();
  EXPECT_EQ(got.DriveName, "two");
  EXPECT_EQ(got.TotalSize, -1);  // no total size given

  Error uerr;
  // CaptureOut returns the printed text, so the error has to leave the lambda through a variable
  // outside it.
  std::string out = testing::CaptureOut([&] { uerr = DefaultDrive.Update(&ctx, {{"drive_id", "2"}, {"drive_name", "renamed"}}); });
  ASSERT_FALSE(uerr) << uerr.text();
  // The 17 characters run up to the opening quote of the creator's value, which is not compared.
  // They fix the three-space indent and the first key.
  EXPECT_EQ(out.substr(0, 17), "{\n   \"creator\": \"");
  EXPECT_NE(out.find("\n   \"drive_id\": \"2\",\n   \"drive_name\": \"renamed\",\n"), std::string::npos) << out;
  EXPECT_EQ(out.substr(out.size() - 3), "\n}\n");

  EXPECT_EQ(testing::CaptureOut([&] { EXPECT_FALSE(DefaultDrive.Delete(&ctx, "2")); }), "");
  auto [gone, goneErr] = DefaultDrive.Get(&ctx, "2");
  ASSERT_NE(goneErr.as<vesk::SDKError>(), nullptr) << goneErr.text();
  // The drive is fetched twice, before and after the deletion; update and delete go out once each.
  for (const char* p : {"/v2/drive/get", "/v2/drive/update", "/v2/drive/delete"})
    EXPECT_EQ(svc.Calls(p), std::string(p) == "/v2/drive/get" ? 2 : 1) << p;
}

TEST_F(Admin, DriveCreateKeepsAGivenTotalSize) {
  auto [created, err] =
      DefaultDrive.Create(nullptr, {{"drive_name", "big"}, {"owner", "superadmin"}, {"total_size", "2048"}});
  ASSERT_FALSE(err);
  auto [got, gerr] = DefaultDrive.Get(nullptr, *created.DriveId);
  // The size is passed as text and comes back as a number; without the field, DriveLifecycle gets
  // -1.
  EXPECT_EQ(got.TotalSize, 2048);
}

TEST_F(Admin, DriveListPagesAndHints) {
  DefaultDrive.Create(nullptr, {{"drive_name", "two"}, {"owner", "superadmin"}, {"total_size", "2048"}});
  std::string out = testing::CaptureOut([&] { EXPECT_FALSE(DefaultDrive.List(nullptr, {{"limit", "1"}}, nullptr)); });
  EXPECT_EQ(out.rfind("    DriveId    DriveName", 0), 0u) << out;
  EXPECT_NE(out.find("\ncount: 1\n下一页marker: "), std::string::npos) << out;
  // The marker is the rest of the output after its label. The final newline is cut off, or it
  // would be sent back as part of the marker.
  std::string marker = out.substr(out.find("下一页marker: ") + std::string("下一页marker: ").size());
  marker.pop_back();
  out = testing::CaptureOut([&] { EXPECT_FALSE(DefaultDrive.List(nullptr, {{"limit", "1"}, {"marker", marker}}, nullptr)); });
  // Two drives with a limit of 1 make two pages, so the second prints the "no next page" line in
  // place of a marker.
  EXPECT_NE(out.find("\ncount: 1\n没有下一页\n"), std::string::npos) << out;
  EXPECT_NE(out.find("two"), std::string::npos) << out;
  // "h" picks the unit of the size columns.
  out = testing::CaptureOut([&] { DefaultDrive.List(nullptr, {{"owner", "superadmin"}, {"h", "b"}}, nullptr); });
  EXPECT_NE(out.find("    2048B           0    "), std::string::npos) << out;
  out = testing::CaptureOut([&] { DefaultDrive.List(nullptr, {{"owner", "superadmin"}}, nullptr); });
  // Without "h" the unit is chosen by size: 2048 bytes are 2 * 1024 and print as 2K, where "b"
  // above gave 2048B.
  EXPECT_NE(out.find("       2K           0    "), std::string::npos) << out;
  // No drives: nothing at all.
  EXPECT_EQ(testing::CaptureOut([&] { EXPECT_FALSE(DefaultDrive.List(nullptr, {{"owner", "nobody"}}, nullptr)); }), "");
  std::vector<std::string> ids;
  EXPECT_FALSE(DefaultDrive.List(nullptr, {}, [&](const client::ListDriveResponse& r) {
    for (const auto& d : *r.Items) ids.push_back(*d->DriveId);
  }));
  EXPECT_EQ(ids, (std::vector<std::string>{"1", "2"}));
  // Six List calls made six requests: two pages, two units, the unknown owner and the callback.
  EXPECT_EQ(svc.Calls("/v2/drive/list"), 6);
}

TEST_F(Admin, DefaultDriveOfTheTokenUser) {
  auto [dd, err] = DefaultDrive.GetDefaultDrive(nullptr);
  ASSERT_FALSE(err) << err.text();
  ASSERT_TRUE(dd.has_value());
  EXPECT_EQ(dd->DriveId, "1");
  // The user id is read from the configuration at each call, so changing it here is enough to make
  // the second lookup fail.
  config::Conf().AccessTokenUserID = "nobody";
  auto [none, nerr] = DefaultDrive.GetDefaultDrive(nullptr);
  EXPECT_TRUE(nerr);
  EXPECT_EQ(svc.Calls("/v2/drive/get_default_drive"), 2);
}

TEST_F(Admin, UserLifecycle) {
  Context ctx("user create");
  auto [created, err] =
      DefaultUser.Create(&ctx, {{"user_id", "u1"}, {"role", "user"}, {"nick_name", "N"}, {"user_name", "one"}});
  ASSERT_FALSE(err) << err.text();
  ASSERT_TRUE(created.has_value());
  EXPECT_EQ(created->UserId, "u1");
  EXPECT_EQ(created->NickName, "N");

  auto [me, merr] = DefaultUser.Get(&ctx, "");
  ASSERT_FALSE(merr);
  ASSERT_TRUE(me.has_value());
  EXPECT_EQ(me->UserId, "superadmin");  // an empty id asks for superadmin

  std::vector<std::string> ids;
  EXPECT_FALSE(DefaultUser.List(&ctx, {}, [&](const client::ListUserResponse& r) {
    for (const auto& u : *r.Items) ids.push_back(*u->UserId);
  }));
  // Compared as sets, so the order in which the service lists users does not matter.
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()), (std::set<std::string>{"superadmin", "u1"}));

  EXPECT_FALSE(DefaultUser.Delete(&ctx, "u1"));
  auto [gone, gerr] = DefaultUser.Get(&ctx, "u1");
  EXPECT_NE(gerr.as<vesk::SDKError>(), nullptr);
  for (const char* p : {"/v2/user/create", "/v2/user/list", "/v2/user/delete"}) EXPECT_EQ(svc.Calls(p), 1) << p;
  // One request for superadmin and one for the deleted u1.
  EXPECT_EQ(svc.Calls("/v2/user/get"), 2);
}

TEST_F(Admin, UserListPrintsTheTable) {
  std::string out = testing::CaptureOut([&] { EXPECT_FALSE(DefaultUser.List(nullptr, {}, nullptr)); });
  EXPECT_EQ(out.rfind("UserId        Role          DefaultDriveId    CreatedAt              UserName", 0), 0u) << out;
  // Columns are as wide as their longest entry plus four spaces: "superadmin" has 10 letters, so
  // the first column takes 14, and "DefaultDriveId" makes the third one 18.
  EXPECT_NE(out.find("\nsuperadmin    superadmin    1                 "), std::string::npos) << out;
  EXPECT_NE(out.find("\ncount: 1\n没有下一页\n"), std::string::npos) << out;
}

TEST_F(Admin, SearchSpecOverridesTheFlags) {
  DefaultUser.Create(nullptr, {{"user_id", "ua"}, {"role", "admin"}, {"status", "disabled"}});
  DefaultUser.Create(nullptr, {{"user_id", "ub"}, {"role", "user"}, {"status", "enabled"}});
  DefaultUser.Create(nullptr, {{"user_id", "uc"}, {"role", "admin"}, {"status", "enabled"}});
  struct Case {
    ListMap fields;
    std::set<std::string> want;
  } cases[] = {
      {{{"role", "user"}, {"status", "enabled"}, {"spec", "role=admin,status=disabled"}}, {"ua"}},
      {{{"role", "user"}, {"spec", "role=admin=zzz,bogus"}}, {"ua", "uc"}},
      {{{"role", "user"}}, {"ub"}},
  };
  for (const auto& c : cases) {
    std::set<std::string> got;
    Error err = DefaultUser.Search(nullptr, c.fields, [&](const client::ListUserResponse& r) {
      // A search answer may come without a list, so it is tested before use.
      if (r.Items)
        for (const auto& u : *r.Items) got.insert(*u->UserId);
    });
    ASSERT_FALSE(err) << err.text();
    EXPECT_EQ(got, c.want);
  }
  EXPECT_EQ(svc.Calls("/v2/user/search"), 3);
}

TEST_F(Admin, FailuresAreReturned) {
  // The count of 4 matches the four calls below, one failure for each.
  svc.Fail("/v2/", 503, "ServiceUnavailable", 4);
  Context ctx("x");
  EXPECT_TRUE(DefaultDrive.Get(&ctx, "1").err);
  EXPECT_TRUE(DefaultDrive.List(&ctx, {}, nullptr));
  EXPECT_TRUE(DefaultUser.Get(&ctx, "").err);
  EXPECT_TRUE(DefaultUser.Search(&ctx, {}, nullptr));
  EXPECT_EQ(ctx.SCost, 0);  // failed calls add no server time
}

}  // namespace
}  // namespace orvo::drive
