// The fault controls, statistics and log, and what every answer carries.
#include <functional>
#include <regex>

#include "fixture.h"

namespace orvo::emutest {
namespace {

// Arms faults in a running emulator through its control endpoint, then sends ordinary API and
// storage requests to see which of them a fault hits and what they answer. The fixture starts a
// new emulator for each test, so armed faults and counters do not carry over. Within a test the
// order of requests matters: a fault with a positive count is used up by the matching requests
// that follow, so a request added in between can take a fault meant for a later one. Many tests
// therefore end a step with a request that must succeed again.
class FaultsTest : public EmulatorTest {
 protected:
  // ASSERT_EQ leaves only this helper, not the test that called it. After a refused body the
  // failure is recorded and the test runs on with nothing armed.
  void Arm(const json& body) {
    auto r = api->Control("POST", "/_emulator/faults", body);
    ASSERT_EQ(r.status, 200) << r.body;
  }
  // Expects nothing itself, unlike Must, so it serves both to use up a fault and to show that
  // calls pass again.
  HttpResponse List() { return api->Call("/v2/file/list", {{"drive_id", "1"}, {"parent_file_id", "root"}}); }
};

TEST_F(FaultsTest, EveryAnswerCarriesTimeAndRequestId) {
  std::set<std::string> ids;
  // Three different routes to an answer: a call that succeeds, a path the API does not know, and a
  // plain GET made without the API client.
  for (const auto& r : {List(), api->Call("/v2/nothing/here", json::object()),
                        HttpRequest("GET", emu.base_url() + "/v2/file/list")}) {
    EXPECT_TRUE(std::regex_match(r.Header("x-orvo-server-time"), std::regex("[0-9]+"))) << r.Header("x-orvo-server-time");
    EXPECT_FALSE(r.Header("x-ca-request-id").empty());
    ids.insert(r.Header("x-ca-request-id"));
  }
  // The set drops duplicates, so a size of 3 means that no two answers shared an id.
  EXPECT_EQ(ids.size(), 3u);
  auto unknown = api->Call("/v2/nothing/here", json::object());
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.Json()["code"], "SpecificAPINotFound");
}

TEST_F(FaultsTest, ApiErrorsAreOneShotAndFilteredByPath) {
  // The path filter also protects the count: the drive call passes and leaves it at 2, two
  // listings take the 503s, and the third listing gets 200.
  Arm({{"api_error", {{"count", 2}, {"status", 503}, {"code", "ServiceUnavailable"}, {"path", "/v2/file/list"}}}});
  EXPECT_EQ(api->Call("/v2/drive/get", {{"drive_id", "1"}}).status, 200);  // other paths pass
  for (int i = 0; i < 2; ++i) {
    auto r = List();
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(r.Json()["code"], "ServiceUnavailable");
  }
  EXPECT_EQ(List().status, 200);
}

TEST_F(FaultsTest, GatewayErrorCarriesTheHeader) {
  Arm({{"gateway_error", {{"count", 1}, {"status", 502}, {"message", "upstream down"}}}});
  auto r = List();
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(r.Header("x-ca-error-message"), "upstream down");
  EXPECT_EQ(List().status, 200);
}

TEST_F(FaultsTest, ExpireLinksCutDownloadsAndDropConnections) {
  json f = Upload("a", std::string(10000, 'z'));
  // This one link is used for the whole test. Its later successes show that a fault spoils single
  // requests and leaves the link itself valid.
  json link = Must("/v2/file/get_download_url", {{"drive_id", "1"}, {"file_id", f["file_id"]}});
  Arm({{"expire_links", 1}});
  auto expired = HttpRequest("GET", link["url"]);
  EXPECT_EQ(expired.status, 403);
  EXPECT_NE(expired.body.find("<Message>Request has expired.</Message>"), std::string::npos);
  EXPECT_EQ(HttpRequest("GET", link["url"]).body.size(), 10000u);

  // Also when a range is asked for: the expired answer is not a range of anything.
  Arm({{"expire_links", 1}});
  auto expiredRange = HttpRequest("GET", link["url"], {{"Range", "bytes=2-4"}});
  EXPECT_EQ(expiredRange.status, 403);
  EXPECT_NE(expiredRange.body.find("<Message>Request has expired.</Message>"), std::string::npos);

  Arm({{"expire_links", {{"count", 1}, {"skip", 1}}}});  // the second request gets it
  // The skip is used up before the count: the three requests get 200, 403 and 200.
  EXPECT_EQ(HttpRequest("GET", link["url"]).status, 200);
  EXPECT_EQ(HttpRequest("GET", link["url"]).status, 403);
  EXPECT_EQ(HttpRequest("GET", link["url"]).status, 200);

  Arm({{"cut_downloads", 1}});
  auto cut = HttpRequest("GET", link["url"]);
  // A cut can show in two ways, as a failed request with status 0 or as a body shorter than the
  // 10000 bytes stored. Either will do; a full body will not.
  EXPECT_TRUE(cut.status == 0 || cut.body.size() < 10000u) << cut.status << " " << cut.body.size();
  EXPECT_EQ(HttpRequest("GET", link["url"]).body.size(), 10000u);

  // The filter need not be a whole path: "/v2/" also catches "/v2/file/list".
  Arm({{"drop_connections", {{"count", 1}, {"path", "/v2/"}}}});
  auto dropped = List();
  EXPECT_EQ(dropped.status, 0);
  EXPECT_FALSE(dropped.error.empty());
  EXPECT_EQ(List().status, 200);
}

TEST_F(FaultsTest, BadAnswerSpoilsTheBodyOfACallThatDidItsWork) {
  // The kind doubles as the folder name, so the nine calls create nine different folders, which
  // the listing after the loop can count. Two kinds with the same name would break that count.
  struct Case {
    std::string kind;
    std::function<bool(const HttpResponse&)> check;
  } cases[] = {
      {"wrong_types",
       [](const HttpResponse& r) {
         json j = r.Json();
         // The status stays 201 and only the types change: the id and the name arrive as numbers,
         // the boolean as the text "false".
         return r.status == 201 && j["file_id"].is_number() && j["file_name"].is_number() && j["rapid_upload"] == "false";
       }},
      {"array", [](const HttpResponse& r) { return r.Json().is_array(); }},
      {"string", [](const HttpResponse& r) { return r.Json().is_string(); }},
      {"number", [](const HttpResponse& r) { return r.body == "42"; }},
      {"null", [](const HttpResponse& r) { return r.body == "null"; }},
      {"invalid_json", [](const HttpResponse& r) { return json::parse(r.body, nullptr, false).is_discarded(); }},
      {"truncated",
       [](const HttpResponse& r) {
         // The body must begin like an object and still fail to parse. With exceptions turned off,
         // parse returns a discarded value instead of throwing.
         return r.body.rfind("{", 0) == 0 && json::parse(r.body, nullptr, false).is_discarded();
       }},
      {"huge", [](const HttpResponse& r) { return r.body.size() > (32u << 20) && r.Json().contains("file_id"); }},
      {"empty", [](const HttpResponse& r) { return r.status == 200 && r.body.empty(); }},
  };
  for (const auto& c : cases) {
    Arm({{"bad_answer", {{"kind", c.kind}, {"path", "/v2/file/create"}}}});
    EXPECT_EQ(List().status, 200);  // other paths pass
    auto r = api->Call("/v2/file/create",
                       {{"drive_id", "1"}, {"parent_file_id", "root"}, {"name", c.kind}, {"type", "folder"}});
    // Only the first 200 bytes go into the failure message, since the "huge" body is over 32 MiB.
    EXPECT_TRUE(c.check(r)) << c.kind << ": " << r.status << " " << r.body.substr(0, 200);
  }
  // Every call did its work, and the fault was one-shot.
  auto page = List();
  EXPECT_EQ(page.Json()["items"].size(), std::size(cases));
  EXPECT_EQ(api->Call("/v2/file/create", {{"drive_id", "1"}, {"parent_file_id", "root"}, {"name", "ok"},
                                         {"type", "folder"}})
                .Json()
                .value("file_name", ""),
            "ok");
  EXPECT_EQ(api->Control("POST", "/_emulator/faults", {{"bad_answer", 1}}).status, 400);  // kind required
  EXPECT_EQ(api->Control("POST", "/_emulator/faults", {{"bad_answer", {{"kind", "odd"}}}}).status, 400);
}

TEST_F(FaultsTest, StorageErrorsAnswerStorageRequestsOnly) {
  json f = Upload("a", "content");
  std::string download = Must("/v2/file/get_download_url", {{"drive_id", "1"}, {"file_id", f["file_id"]}})["url"];
  json c = Must("/v2/file/create", {{"drive_id", "1"}, {"parent_file_id", "root"}, {"name", "b"}, {"type", "file"}}, 201);
  // The create call names no parts, yet its answer holds one upload link. The same link takes the
  // part again after the failed attempts.
  std::string upload = c["part_info_list"][0]["upload_url"];
  // An api_error without a path fires on the next API call, never on a storage link.
  Arm({{"api_error", 1}});
  EXPECT_EQ(HttpRequest("GET", download).status, 200);
  EXPECT_EQ(List().status, 503);

  Arm({{"storage_error", {{"count", 2}, {"status", 503}, {"path", "/_storage/up"}}}});
  EXPECT_EQ(HttpRequest("GET", download).body, "content");  // downloads pass
  EXPECT_EQ(List().status, 200);                            // and API calls
  for (int i = 0; i < 2; ++i) {
    auto r = HttpRequest("PUT", upload, {}, std::string(20000, 'p'), "");
    EXPECT_EQ(r.status, 503);
    EXPECT_NE(r.body.find("<Code>ServiceUnavailable</Code>"), std::string::npos) << r.body;
    // The request body has 20000 bytes, so an answer under 400 cannot be echoing it.
    EXPECT_LT(r.body.size(), 400u);
  }
  auto stored = HttpRequest("PUT", upload, {}, "part", "");
  EXPECT_EQ(stored.status, 200);
  // The ETag is the MD5 in lower-case hex, with the double quotes as part of the header value.
  EXPECT_EQ(stored.Header("etag"), "\"" + Md5Hex("part") + "\"");

  Arm({{"storage_error", {{"status", 500}, {"path", "/_storage/dl"}}}});  // count 1 by default
  // The filter names downloads, so this upload passes and leaves the single 500 for the GET that
  // follows.
  EXPECT_EQ(HttpRequest("PUT", upload, {}, "part", "").status, 200);
  auto failed = HttpRequest("GET", download, {{"Range", "bytes=0-1"}});
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.Header("content-range"), "");
  EXPECT_EQ(HttpRequest("GET", download).body, "content");
  // The counters were not reset in this test, so they cover all its requests up to here.
  json s = api->Control("GET", "/_emulator/stats").Json();
  EXPECT_EQ(s["statuses"]["503"], 3);  // two storage PUTs and one API call
  EXPECT_EQ(s["statuses"]["500"], 1);
  EXPECT_EQ(api->Control("POST", "/_emulator/faults", {{"storage_error", {{"status", 404}}}}).status, 400);
}

TEST_F(FaultsTest, DelayHoldsTheAnswer) {
  Arm({{"delay", {{"count", 1}, {"ms", 300}}}});
  auto r = List();
  EXPECT_EQ(r.status, 200);
  // The header counts milliseconds and includes the time the answer was held back.
  EXPECT_GE(std::stoi(r.Header("x-orvo-server-time")), 300);
  EXPECT_LT(std::stoi(List().Header("x-orvo-server-time")), 300);
}

// What benchmarks arm to play a distant service: every API call and storage request
// held back, for as long as it stays armed.
TEST_F(FaultsTest, DelayWithCountMinusOneHoldsEveryAnswerUntilDisarmed) {
  json f = Upload("a", "content");
  std::string download = Must("/v2/file/get_download_url", {{"drive_id", "1"}, {"file_id", f["file_id"]}})["url"];
  Arm({{"delay", {{"count", -1}, {"ms", 200}}}});
  auto held = [](const HttpResponse& r) { return std::stoi(r.Header("x-orvo-server-time")) >= 200; };
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(held(List())) << i;
  auto got = HttpRequest("GET", download);
  EXPECT_EQ(got.body, "content");
  EXPECT_TRUE(held(got));
  // Three requests were held by now and the count still reads -1, so it is not counted down. Only
  // the DELETE below ends the delay.
  EXPECT_EQ(api->Control("GET", "/_emulator/faults").Json()["delay"]["count"], -1);
  EXPECT_EQ(api->Control("DELETE", "/_emulator/faults").status, 200);
  EXPECT_FALSE(held(List()));
  EXPECT_EQ(api->Control("POST", "/_emulator/faults", {{"delay", {{"count", -2}, {"ms", 1}}}}).status, 400);
}

TEST_F(FaultsTest, DisarmAndBadBodies) {
  Arm({{"api_error", {{"count", 5}}}});
  EXPECT_EQ(api->Control("DELETE", "/_emulator/faults").status, 200);
  EXPECT_EQ(List().status, 200);
  EXPECT_EQ(api->Control("POST", "/_emulator/faults", {{"bogus", 1}}).status, 400);
  EXPECT_EQ(api->Control("POST", "/_emulator/faults", {{"api_error", {{"status", 200}}}}).status, 400);
  // The bare number form refuses -1 here, although delay accepts a count of -1.
  EXPECT_EQ(api->Control("POST", "/_emulator/faults", {{"expire_links", -1}}).status, 400);
}

TEST_F(FaultsTest, StatsCountPathsAndRanges) {
  json f = Upload("a", "0123456789");
  // The upload made requests of its own. Clearing here empties the log as well, which is why
  // exactly four entries are expected below.
  api->Control("DELETE", "/_emulator/stats");
  List();
  List();
  // Fetch makes two requests, one for the link and one for the content. With the two listings that
  // gives four, the download being the last.
  Fetch(f["file_id"], "bytes=2-4");
  json s = api->Control("GET", "/_emulator/stats").Json();
  EXPECT_EQ(s["paths"]["/v2/file/list"], 2);
  EXPECT_EQ(s["paths"]["/v2/file/get_download_url"], 1);
  EXPECT_EQ(s["paths"]["/_storage/download"], 1);
  EXPECT_EQ(s["ranges"], json({"bytes=2-4"}));
  json log = api->Control("GET", "/_emulator/log").Json();
  // Stops the test if entries are missing, because index 3 is read next.
  ASSERT_EQ(log["entries"].size(), 4u);
  EXPECT_EQ(log["entries"][3]["status"], 206);
  EXPECT_EQ(log["entries"][3]["range"], "bytes=2-4");
}

}  // namespace
}  // namespace orvo::emutest
