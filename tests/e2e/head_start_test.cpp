// The head start of a command whose path names its drive: its first listing
// goes out beside the start-up's look-ups (the emulator's request log shows it
// arriving before they are answered), and everything else stays as it was:
// the output, the calls, the start-up's silence about its own failures, the
// failure printed once, and the order of the log's records.
#include "transfer_fixture.h"

namespace orvo::e2e {
namespace {

const std::string kTiming = "server/client: N/M ms";

class HeadStartTest : public CpTest {
 protected:
  void SetUp() override {
    CpTest::SetUp();
    std::string one = Folder("one");
    FileWith("x", "content of x", Folder("folder", one));
    for (const char* name : {"a", "b", "sub/c"}) WriteFile(Local(std::string("dir/") + name), name);
    CliRun first = Run({"sync", "@" + Local("dir"), "1:/dir"});
    ASSERT_EQ(first.status, 0) << first.out;
  }
  void Disarm() { api->Control("DELETE", "/_emulator/faults"); }
  // When the command's first listing arrived, and when the last of the two
  // start-up look-ups was answered (the emulator's clock, ms).
  struct Order {
    int64_t firstListing = -1, lookupsAnswered = -1;
  };
  Order OrderOfCalls() {
    Order o;
    const json log = api->Control("GET", "/_emulator/log").Json();
    for (const auto& e : log["entries"]) {
      const std::string path = e.value("path", "");
      const int64_t at = e.value("at_ms", int64_t{0});
      if (path == "/v2/file/list" && o.firstListing < 0) o.firstListing = at;
      if (path == "/v2/drive/get_default_drive" || path == "/v2/user/get") {
        o.lookupsAnswered = std::max(o.lookupsAnswered, at + e.value("took_ms", int64_t{0}));
      }
    }
    return o;
  }
};

// Every call held 100 ms, as by a service far away: a command whose path
// names its drive lists the root while the look-ups are still on their way;
// the same command on the current drive lists it after them. The output and
// the calls are the same either way.
TEST_F(HeadStartTest, TheFirstListingGoesOutBesideTheStartUpLookups) {
  const std::string dir = "@" + Local("dir");
  struct Case {
    std::vector<std::string> named, current;  // the same command, its path naming drive 1 or not
    int64_t listings;
  } cases[] = {
      {{"ls", "1:/one/folder"}, {"ls", "/one/folder"}, 3},
      {{"sync", dir, "1:/dir"}, {"sync", dir, "/dir"}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.named[0]);
    CliRun runs[2];
    for (int named = 1; named >= 0; --named) {
      ResetStats();
      Fault({{"delay", {{"count", -1}, {"ms", 100}, {"path", "/v2/"}}}});
      runs[named] = Run(named ? c.named : c.current);
      Disarm();
      EXPECT_EQ(runs[named].status, 0) << runs[named].out;
      EXPECT_EQ(Calls("/v2/file/list"), c.listings) << Stats().dump();
      EXPECT_EQ(Calls("/v2/drive/get_default_drive"), 1);
      EXPECT_EQ(Calls("/v2/user/get"), 1);
      Order o = OrderOfCalls();
      ASSERT_GE(o.firstListing, 0);
      if (named) {
        EXPECT_LT(o.firstListing, o.lookupsAnswered - 50) << "the listing waited for the start-up";
      } else {
        EXPECT_GE(o.firstListing, o.lookupsAnswered - 5) << "a listing went ahead for the current drive";
      }
    }
    // ls names the path it lists; the rest of the output is the same.
    std::vector<std::string> named = runs[1].Lines();
    for (auto& l : named)
      if (l == "path: " + c.named.back()) l = "path: " + c.current.back();
    EXPECT_EQ(named, runs[0].Lines());
  }
}

// The start-up's look-ups fail and say nothing; the listing sent ahead is
// the command's: its answer, or its failure printed once.
TEST_F(HeadStartTest, StartUpFailuresStaySilentAndTheListingsFailureIsPrintedOnce) {
  CliRun plain = Run({"ls", "1:/one/folder"});
  ASSERT_EQ(plain.status, 0) << plain.out;
  Fault({{"api_error", {{"count", 1}, {"status", 503}, {"path", "/v2/user/get"}}},
         {"gateway_error", {{"count", 1}, {"status", 503}, {"path", "/v2/drive/get_default_drive"}}}});
  CliRun lookupsFailed = Run({"ls", "1:/one/folder"});
  EXPECT_EQ(lookupsFailed.status, 0);
  EXPECT_EQ(lookupsFailed.Lines(), plain.Lines());
  EXPECT_EQ(lookupsFailed.err, "");

  ResetStats();
  fs::remove(home + "/.orvocli/orvocli.log");
  // The look-up of the default drive fails late: a listing's records written
  // when its answer came would come first in the log.
  Fault({{"delay", {{"count", 1}, {"ms", 300}, {"path", "/v2/drive/get_default_drive"}}},
         {"gateway_error", {{"count", 1}, {"status", 503}, {"path", "/v2/drive/get_default_drive"}}},
         {"api_error", {{"count", 1}, {"status", 503}, {"path", "/v2/file/list"}}}});
  CliRun bothFailed = Run({"ls", "1:/one/folder"});
  EXPECT_EQ(bothFailed.status, 1);
  std::vector<std::string> want = SdkErrorLines("ServiceUnavailable", "Error injected by the emulator", 503,
                                                "Service Unavailable");
  want.push_back(kTiming);
  EXPECT_EQ(bothFailed.Lines(), want) << bothFailed.out;
  EXPECT_EQ(bothFailed.err, "");
  EXPECT_EQ(Calls("/v2/file/list"), 1) << Stats().dump();
  const std::string log = Log();
  size_t lookup = log.find("Call:orvoClient.GetDefaultDrive\tError:");
  size_t listing = log.find("Call:orvoClient.ListFile\tError:");
  ASSERT_NE(lookup, std::string::npos) << log;
  ASSERT_NE(listing, std::string::npos) << log;
  EXPECT_LT(lookup, listing) << "the listing's records came before the start-up's:\n" << log;
}

}  // namespace
}  // namespace orvo::e2e
