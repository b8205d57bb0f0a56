// Upload links, parts, completion, download links and ranges.
#include <thread>

#include "fixture.h"

namespace orvo::emutest {
namespace {

class TransferTest : public EmulatorTest {
 protected:
  std::vector<std::string> Args() const override { return {"--part-size", "1000", "--link-ttl", "1"}; }

  json Create(const std::string& name, json parts = nullptr) {
    json body = {{"drive_id", "1"}, {"parent_file_id", "root"}, {"name", name}, {"type", "file"}};
    if (!parts.is_null()) body["part_info_list"] = parts;
    return Must("/v2/file/create", body, 201);
  }
};

TEST_F(TransferTest, PartsUploadedInParallelJoinInNumberOrder) {
  const size_t part = 300 * 1024;
  std::string content = Bytes(7 * part + 12345, 1);
  json parts = json::array();
  for (int i = 1; i <= 8; ++i) parts.push_back({{"part_number", i}, {"part_size", part}});
  json c = Create("big.bin", parts);
  ASSERT_EQ(c["part_info_list"].size(), 8u);
  std::vector<HttpResponse> answers(8);
  std::vector<std::thread> workers;
  for (int i = 7; i >= 0; --i) {  // last part first, all at once
    workers.emplace_back([&, i] {
      answers[i] = HttpRequest("PUT", c["part_info_list"][i]["upload_url"], {},
                               content.substr(static_cast<size_t>(i) * part, part), "");
    });
  }
  for (auto& w : workers) w.join();
  json done_parts = json::array();
  for (int i = 0; i < 8; ++i) {
    ASSERT_EQ(answers[i].status, 200) << answers[i].body;
    EXPECT_EQ(answers[i].Header("etag"), "\"" + Md5Hex(content.substr(static_cast<size_t>(i) * part, part)) + "\"");
    done_parts.push_back({{"part_number", i + 1}, {"etag", answers[i].Header("etag")}});
  }
  json done = Must("/v2/file/complete", {{"drive_id", "1"}, {"file_id", c["file_id"]}, {"upload_id", c["upload_id"]},
                                         {"part_info_list", done_parts}});
  EXPECT_EQ(done["size"], content.size());
  EXPECT_EQ(done["content_hash"], Sha1Hex(content));
  EXPECT_EQ(Must("/v2/drive/get", {{"drive_id", "1"}})["used_size"], content.size());

  auto whole = Fetch(c["file_id"]);
  EXPECT_EQ(whole.status, 200);
  EXPECT_TRUE(whole.body == content);
  // Ranges inside one part, across part boundaries, open-ended and from the end.
  struct Case {
    std::string range;
    size_t first, len;
  } cases[] = {{"bytes=0-0", 0, 1},
               {"bytes=10-99", 10, 90},
               {"bytes=" + std::to_string(part - 5) + "-" + std::to_string(3 * part + 4), part - 5, 2 * part + 10},
               {"bytes=" + std::to_string(content.size() - 7) + "-", content.size() - 7, 7},
               {"bytes=-100", content.size() - 100, 100},
               {"bytes=5-" + std::to_string(content.size() + 100), 5, content.size() - 5}};
  for (const auto& cs : cases) {
    auto r = Fetch(c["file_id"], cs.range);
    EXPECT_EQ(r.status, 206) << cs.range;
    EXPECT_EQ(r.body.size(), cs.len) << cs.range;
    EXPECT_TRUE(r.body == content.substr(cs.first, cs.len)) << cs.range;
    EXPECT_EQ(r.Header("content-range"), "bytes " + std::to_string(cs.first) + "-" +
                                             std::to_string(cs.first + cs.len - 1) + "/" +
                                             std::to_string(content.size()))
        << cs.range;
  }
  for (const std::string& past : {"bytes=" + std::to_string(content.size()) + "-",
                                  "bytes=" + std::to_string(content.size() + 10) + "-" +
                                      std::to_string(content.size() + 20)}) {
    auto r = Fetch(c["file_id"], past);
    EXPECT_EQ(r.status, 416) << past;
    EXPECT_EQ(r.Header("content-range"), "bytes */" + std::to_string(content.size()));
  }
  EXPECT_EQ(Fetch(c["file_id"], "bytes=9-3").status, 416);
}

TEST_F(TransferTest, UploadLinksEchoPartSizeOrUseTheDefault) {
  json c = Create("a", json::array({{{"part_number", 1}}}));
  json links = Must("/v2/file/get_upload_url",
                    {{"drive_id", "1"}, {"file_id", c["file_id"]}, {"upload_id", c["upload_id"]},
                     {"part_info_list", {{{"part_number", 2}, {"part_size", 204800}}, {{"part_number", 3}}}}});
  ASSERT_EQ(links["part_info_list"].size(), 2u);
  EXPECT_EQ(links["part_info_list"][0]["part_number"], 2);
  EXPECT_EQ(links["part_info_list"][0]["part_size"], 204800);
  EXPECT_EQ(links["part_info_list"][1]["part_size"], 1000);
  EXPECT_EQ(links["upload_id"], c["upload_id"]);
  EXPECT_EQ(api->Call("/v2/file/get_upload_url", {{"drive_id", "1"}, {"file_id", c["file_id"]}, {"upload_id", "nope"}})
                .status,
            404);
}

TEST_F(TransferTest, ExpiredTamperedAndOversizedPutsAreRefused) {
  json c = Create("a");
  std::string url = c["part_info_list"][0]["upload_url"];
  auto tampered = HttpRequest("PUT", url.substr(0, url.size() - 1) + (url.back() == '0' ? "1" : "0"), {}, "x", "");
  EXPECT_EQ(tampered.status, 403);
  EXPECT_EQ(tampered.body.find("<Message>Request has expired.</Message>"), std::string::npos);
  auto oversized = HttpRequest("PUT", url, {}, std::string(1001, 'x'), "");
  EXPECT_EQ(oversized.status, 413);
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));  // links live one second here
  auto expired = HttpRequest("PUT", url, {}, "x", "");
  EXPECT_EQ(expired.status, 403);
  EXPECT_NE(expired.body.find("<Message>Request has expired.</Message>"), std::string::npos) << expired.body;
  // Nothing was stored: completing gives an empty file.
  json done = Must("/v2/file/complete", {{"drive_id", "1"}, {"file_id", c["file_id"]}, {"upload_id", c["upload_id"]}});
  EXPECT_EQ(done["size"], 0);
}

TEST_F(TransferTest, CompleteChecksPartsAndTags) {
  json c = Create("a", json::array({{{"part_number", 1}}, {{"part_number", 2}}}));
  auto put = [&](int i, const std::string& data) {
    return HttpRequest("PUT", c["part_info_list"][i]["upload_url"], {}, data, "").Header("etag");
  };
  std::string tag1 = put(0, "first-");
  put(1, "stale");
  std::string tag2 = put(1, "second");  // a part sent again replaces the earlier one
  json base = {{"drive_id", "1"}, {"file_id", c["file_id"]}, {"upload_id", c["upload_id"]}};
  struct Case {
    const char* what;
    json parts;
  } bad[] = {{"missing part", {{{"part_number", 1}, {"etag", tag1}}, {{"part_number", 3}}}},
             {"wrong tag", {{{"part_number", 1}, {"etag", tag2}}, {{"part_number", 2}, {"etag", tag2}}}},
             {"part twice", {{{"part_number", 1}}, {{"part_number", 1}}}}};
  for (const auto& b : bad) {
    json body = base;
    body["part_info_list"] = b.parts;
    auto r = api->Call("/v2/file/complete", body);
    EXPECT_EQ(r.status, 400) << b.what << r.body;
    EXPECT_FALSE(r.Json().value("code", "").empty());
  }
  json body = base;
  body["part_info_list"] = {{{"part_number", 2}, {"etag", tag2}}, {{"part_number", 1}, {"etag", tag1}}};
  json done = Must("/v2/file/complete", body);
  EXPECT_EQ(done["size"], 12);
  EXPECT_EQ(Fetch(c["file_id"]).body, "first-second");
  // A completed upload takes no more parts and no second completion.
  EXPECT_EQ(HttpRequest("PUT", c["part_info_list"][0]["upload_url"], {}, "x", "").status, 404);
  EXPECT_EQ(api->Call("/v2/file/complete", base).status, 400);
}

TEST_F(TransferTest, DownloadLinkDescribesTheFile) {
  json f = Upload("d.bin", "0123456789");
  json link = Must("/v2/file/get_download_url", {{"drive_id", "1"}, {"file_id", f["file_id"]}, {"expire_sec", 60}});
  EXPECT_EQ(link["size"], 10);
  EXPECT_EQ(link["method"], "GET");
  EXPECT_EQ(link["expiration"].get<std::string>().back(), 'Z');
  std::string url = link["url"];
  EXPECT_EQ(HttpRequest("GET", url).body, "0123456789");
  EXPECT_EQ(HttpRequest("GET", url + "0").status, 403);
  json open = Create("open");
  EXPECT_EQ(api->Call("/v2/file/get_download_url", {{"drive_id", "1"}, {"file_id", open["file_id"]}}).status, 400);
  json empty = Upload("empty", "");
  auto r = Fetch(empty["file_id"]);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "");
  EXPECT_EQ(Fetch(empty["file_id"], "bytes=0-").status, 416);
}

}  // namespace
}  // namespace orvo::emutest
