// Root listings sent ahead against a real emulator: the first identical
// listing takes the answer once, as the call itself would have ended (its
// failure, a lost connection sent once more where reads go again, its
// service time); other listings and a later one list themselves, and a call
// that may change the drive throws the answer away.
#include "drive/listing_ahead.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "client/client.h"
#include "drive/drive.h"
#include "drive/file.h"
#include "drive/session.h"
#include "service_fixture.h"
#include "vesk/sdk_error.h"

namespace orvo::drive {
namespace {

using testing::json;
using testing::Service;

// Drive 1 holds /docs/a.txt.
class ListingAhead : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    svc = new Service;
    ASSERT_TRUE(svc->Start()) << svc->emu.error();
    docs = svc->Mkdir("docs");
    svc->Touch("a.txt", docs);
  }
  static void TearDownTestSuite() {
    delete svc;
    svc = nullptr;
  }
  void SetUp() override { ASSERT_FALSE(svc->Ready()); }
  void TearDown() override { EndListingsAhead(); }

  void Arm(const json& faults) {
    auto r = svc->api->Control("POST", "/_emulator/faults", faults);
    ASSERT_EQ(r.status, 200) << r.body;
  }
  int Lists() { return svc->Calls("/v2/file/list"); }
  // Sends the root listing of drive 1 ahead and waits until the emulator has answered it.
  void SendAhead() {
    ListRootAhead("1");
    SendListingsAhead();
    for (int i = 0; i < 400 && Lists() < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(Lists(), 1);
  }
  Result<client::BaseFileResponse> Find(const std::string& path, Context* ctx = nullptr) {
    return DefaultFile.GetFileInfoByPath(ctx, path, "1");
  }

  static Service* svc;
  static std::string docs;
};
Service* ListingAhead::svc = nullptr;
std::string ListingAhead::docs;

TEST_F(ListingAhead, TheFirstIdenticalListingTakesTheAnswerOnce) {
  Arm({{"delay", {{"count", 1}, {"ms", 40}, {"path", "/v2/file/list"}}}});
  SendAhead();
  Context ctx("t");
  auto [found, err] = Find("/docs", &ctx);
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(found.FileId, docs);
  EXPECT_EQ(Lists(), 1);                // the root was not listed again
  EXPECT_GE(ctx.ServerTime(), 40);      // its service time counts where it is taken
  EXPECT_FALSE(Find("/docs/a.txt").err);  // the root and docs, both listed now
  EXPECT_EQ(Lists(), 3);
}

TEST_F(ListingAhead, OtherListingsListThemselvesAndLeaveTheAnswer) {
  SendAhead();
  // The root with "all" (a folder's children), and another folder: requests of their own.
  auto [children, lerr] = DefaultFile.ListDirOrFileByPath(nullptr, "1", "/");
  ASSERT_FALSE(lerr) << lerr.text();
  EXPECT_EQ(children.size(), 1u);
  EXPECT_FALSE(DefaultFile.listDirByFileIDAndFilter(nullptr, "1", docs, nullptr).err);
  EXPECT_EQ(Lists(), 3);
  // Reads change nothing: the answer is still there for the walk.
  EXPECT_FALSE(DefaultDrive.Get(nullptr, "1").err);
  EXPECT_FALSE(Find("/docs").err);
  EXPECT_EQ(Lists(), 3);
}

TEST_F(ListingAhead, AChangeThrowsTheAnswerAway) {
  SendAhead();
  auto [made, merr] = DefaultFile.CreateFile(
      nullptr, {{"drive_id", "1"}, {"parent_file_id", "root"}, {"name", "fresh"}, {"type", "folder"}});
  ASSERT_FALSE(merr) << merr.text();
  // The root listed again: the answer from before the change does not hold "fresh".
  auto [found, err] = Find("/fresh");
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(found.FileId, made.FileId);
  EXPECT_EQ(Lists(), 2);
  ASSERT_EQ(svc->api->Call("/v2/file/delete", {{"drive_id", "1"}, {"file_id", *made.FileId}}).status, 202);  // a folder
}

TEST_F(ListingAhead, AFailureIsTheListingsFailure) {
  svc->Fail("/v2/file/list", 503, "ServiceUnavailable");
  SendAhead();
  auto [found, err] = Find("/docs");
  ASSERT_TRUE(err);
  const auto* sdk = err.as<vesk::SDKError>();
  ASSERT_NE(sdk, nullptr) << err.text();
  EXPECT_EQ(sdk->Code, "ServiceUnavailable");
  EXPECT_EQ(Lists(), 1);
  EXPECT_FALSE(Find("/docs").err);  // taken once: the next lookup lists
}

// A connection lost before the answer ends the listing as the call made on
// the taking thread would have ended: sent once more where reads go again
// (a batch's workers), once more only.
TEST_F(ListingAhead, ALostConnectionGoesOnceMoreOnlyWhereReadsGoAgain) {
  struct Case {
    const char* what;
    int drops;
    bool readsGoAgain;
    bool found;
    int lists;
  } cases[] = {
      {"one drop, reads once", 1, false, false, 1},
      {"one drop, reads again", 1, true, true, 2},
      {"two drops, reads again", 2, true, false, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    svc->ResetStats();
    Arm({{"drop_connections", {{"count", c.drops}, {"path", "/v2/file/list"}}}});
    SendAhead();
    Result<client::BaseFileResponse> got;
    std::thread taker([&] {
      std::optional<client::ReadsGoAgain> again;
      if (c.readsGoAgain) again.emplace();
      got = Find("/docs");
    });
    taker.join();
    EXPECT_EQ(!got.err, c.found) << got.err.text();
    EXPECT_EQ(Lists(), c.lists);
    EndListingsAhead();
    svc->api->Control("DELETE", "/_emulator/faults");
  }
}

TEST_F(ListingAhead, EndWaitsForTheListingAndThrowsItAway) {
  Arm({{"delay", {{"count", 1}, {"ms", 300}, {"path", "/v2/file/list"}}}});
  ListRootAhead("1");
  SendListingsAhead();
  EndListingsAhead();
  EXPECT_EQ(Lists(), 1);  // answered before End came back
  EXPECT_FALSE(Find("/docs").err);
  EXPECT_EQ(Lists(), 2);
}

}  // namespace
}  // namespace orvo::drive
