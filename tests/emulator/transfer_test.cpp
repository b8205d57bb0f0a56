// Upload links, parts, completion, download links and ranges.
#include <dirent.h>
#include <sys/stat.h>

#include <set>
#include <thread>

#include "fixture.h"

namespace orvo::emutest {
namespace {

// Links here live one second, so a test must use them soon after Create; one that needs longer
// overrides Args, as DigestTest does.
class TransferTest : public EmulatorTest {
 protected:
  // The default part size of 1000 is what a link without its own part_size reports, and the most a
  // PUT to it may carry: 1001 bytes get 413.
  std::vector<std::string> Args() const override { return {"--part-size", "1000", "--link-ttl", "1"}; }

  // Leaves the upload open. The answer carries the file_id, upload_id and part_info_list the later
  // calls need; with null parts the request names none, and the answer still has a link for a
  // first part.
  json Create(const std::string& name, json parts = nullptr) {
    json body = {{"drive_id", "1"}, {"parent_file_id", "root"}, {"name", name}, {"type", "file"}};
    if (!parts.is_null()) body["part_info_list"] = parts;
    return Must("/v2/file/create", body, 201);
  }
};

TEST_F(TransferTest, PartsUploadedInParallelJoinInNumberOrder) {
  const size_t part = 300 * 1024;
  // With 307200 bytes to a part, seven full parts and 12345 more make 2162745 bytes. The eighth
  // part is declared at full size but sent shorter, as substr stops at the end of the content.
  std::string content = Bytes(7 * part + 12345, 1);
  json parts = json::array();
  for (int i = 1; i <= 8; ++i) parts.push_back({{"part_number", i}, {"part_size", part}});
  json c = Create("big.bin", parts);
  // The threads index c without a lock. The non-const operator[] of this JSON type adds elements
  // that are missing, so all eight links must be there for the threads to do nothing but read.
  ASSERT_EQ(c["part_info_list"].size(), 8u);
  // Sized in advance, so each thread writes a slot of its own and the vector never moves.
  std::vector<HttpResponse> answers(8);
  std::vector<std::thread> workers;
  for (int i = 7; i >= 0; --i) {  // last part first, all at once
    // i is captured by value, as the loop goes on changing it while the threads run.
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
    // The slice of content the range must give. The third case asks for bytes 307195 to 921604:
    // the last 5 of part 1, parts 2 and 3 whole and the first 5 of part 4, 614410 bytes.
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
    // Both ends are inclusive, hence the minus one: bytes=10-99 gives 90 bytes and "bytes
    // 10-99/2162745". An end past the content is cut to its last byte, 2162744.
    EXPECT_EQ(r.Header("content-range"), "bytes " + std::to_string(cs.first) + "-" +
                                             std::to_string(cs.first + cs.len - 1) + "/" +
                                             std::to_string(content.size()))
        << cs.range;
  }
  // Positions count from zero, so the content's size is already one past the last byte, and a
  // range that starts there has nothing to give.
  for (const std::string& past : {"bytes=" + std::to_string(content.size()) + "-",
                                  "bytes=" + std::to_string(content.size() + 10) + "-" +
                                      std::to_string(content.size() + 20)}) {
    auto r = Fetch(c["file_id"], past);
    EXPECT_EQ(r.status, 416) << past;
    EXPECT_EQ(r.Header("content-range"), "bytes */" + std::to_string(content.size()));
  }
  auto reversed = Fetch(c["file_id"], "bytes=9-3");
  EXPECT_EQ(reversed.status, 416);
  EXPECT_FALSE(reversed.Header("x-ca-request-id").empty());
}

// Links that live long enough for a restart in the middle of an upload.
class DigestTest : public TransferTest {
 protected:
  // The parts sent in these tests are far larger than 1000 bytes; each is declared to Create with
  // its own part_size, such as 300000.
  std::vector<std::string> Args() const override { return {"--part-size", "1000"}; }
};

// Completion finishes a digest kept while parts arrive; whatever the order, repeats
// and gaps, the content hash is the SHA-1 of exactly the joined parts.
TEST_F(DigestTest, ContentHashIsTheJoinedContentWhateverTheArrivalOrder) {
  // part is the one-based number. Sending the same part with another seed replaces its bytes but
  // not its length, so only the hash and the fetched content can tell the two apart.
  struct Send {
    int part;
    unsigned seed;
  };
  struct Case {
    const char* what;
    std::vector<Send> sends;
    std::vector<int> listed;  // parts named at completion; empty: all stored
    bool restart = false;     // restart the emulator after the first two sends
  } cases[] = {
      {"in order", {{1, 1}, {2, 2}, {3, 3}, {4, 4}}, {}},
      {"last first", {{4, 4}, {3, 3}, {2, 2}, {1, 1}}, {}},
      {"a hashed part sent again", {{1, 1}, {2, 2}, {3, 3}, {2, 9}}, {}},
      {"first part sent again last", {{1, 1}, {2, 2}, {1, 7}}, {}},
      {"a part left out at completion", {{1, 1}, {2, 2}, {3, 3}}, {1, 3}},
      {"numbers not from one", {{2, 2}, {3, 3}}, {}},
      {"restart midway", {{1, 1}, {2, 2}, {3, 3}}, {}, true},
  };
  for (const auto& cs : cases) {
    json list = json::array();
    for (int i = 1; i <= 4; ++i) list.push_back({{"part_number", i}, {"part_size", 300000}});
    json c = Create(cs.what, list);
    // Mirrors what the emulator should hold: a repeated part overwrites its entry, and the map
    // iterates by part number, which is the order of joining.
    std::map<int, std::string> stored;
    for (size_t i = 0; i < cs.sends.size(); ++i) {
      // Before the third send, with two parts already stored. The third part then goes to a link
      // that was made before the restart, so both links and stored parts have to survive it.
      if (cs.restart && i == 2) {
        ASSERT_TRUE(emu.Restart()) << emu.error();
      }
      const Send& s = cs.sends[i];
      // Part 1 has 201000 bytes and part 4 has 204000, below the declared 300000, so where a part
      // begins depends on the lengths really sent.
      std::string data = Bytes(200000 + s.part * 1000, s.seed);
      ASSERT_EQ(HttpRequest("PUT", c["part_info_list"][s.part - 1]["upload_url"], {}, data, "").status, 200) << cs.what;
      stored[s.part] = data;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // the digest catches up
    json body = {{"drive_id", "1"}, {"file_id", c["file_id"]}, {"upload_id", c["upload_id"]}};
    std::string joined;
    if (cs.listed.empty()) {
      for (const auto& [n, data] : stored) joined += data;
    } else {
      body["part_info_list"] = json::array();
      for (int n : cs.listed) {
        // Only numbers, without tags. For the list 1 and 3 the result is 201000 + 203000 = 404000
        // bytes, and the stored part 2 is left out.
        body["part_info_list"].push_back({{"part_number", n}});
        joined += stored[n];
      }
    }
    json done = Must("/v2/file/complete", body);
    EXPECT_EQ(done["content_hash"], Sha1Hex(joined)) << cs.what;
    EXPECT_EQ(done["size"], joined.size()) << cs.what;
    EXPECT_TRUE(Fetch(c["file_id"]).body == joined) << cs.what;
  }
}

// The content files of a data folder's `blobs` and `parts`: names, and the
// distinct files (inodes) behind them with their sizes and link counts.
struct StoredFiles {
  // Directory entries, so two hard links to one file count as two here and as one in files.
  int names = 0;
  std::map<ino_t, std::pair<int64_t, nlink_t>> files;
  // Adds each inode once, however many names it has, so content shared by two holders is not
  // counted twice.
  int64_t Bytes() const {
    int64_t sum = 0;
    for (const auto& [ino, f] : files) sum += f.first;
    return sum;
  }
  // Two listings with equal sets hold the same files under whatever names, which is how the test
  // below tells a moved or linked file from a rewritten one.
  std::set<ino_t> Inodes() const {
    std::set<ino_t> out;
    for (const auto& [ino, f] : files) out.insert(ino);
    return out;
  }
};

// Looks at the folder itself, not below it. A folder that cannot be opened gives an empty result,
// just like an empty one, so a check for zero names alone does not show that the path is right.
StoredFiles Stored(const std::string& dir) {
  StoredFiles out;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      struct stat st {};
      if (e->d_name[0] == '.' || stat((dir + "/" + e->d_name).c_str(), &st) != 0) continue;
      ++out.names;
      out.files[st.st_ino] = {st.st_size, st.st_nlink};
    }
    closedir(d);
  }
  return out;
}

// Completing an upload writes no byte of content again: the files the part uploads
// wrote are the stored content afterwards. A copy shares them (more links, no new
// file), ranges read across them, and deleting one of two holders keeps the bytes.
TEST_F(DigestTest, CompletionKeepsThePartFilesAndCopiesShareThem) {
  const std::string blobs = emu.dir() + "/data/blobs", parts = emu.dir() + "/data/parts";
  const size_t part = 100000;
  std::string content = Bytes(3 * part - 123, 5);
  json list = json::array();
  for (int i = 1; i <= 3; ++i) list.push_back({{"part_number", i}, {"part_size", part}});
  json c = Create("once.bin", list);
  for (int i = 0; i < 3; ++i) {
    std::string chunk = content.substr(static_cast<size_t>(i) * part, part);
    auto r = HttpRequest("PUT", c["part_info_list"][i]["upload_url"], {}, chunk, "");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.Header("etag"), "\"" + Md5Hex(chunk) + "\"");
  }
  StoredFiles sent = Stored(parts);
  ASSERT_EQ(sent.files.size(), 3u);
  EXPECT_EQ(sent.Bytes(), static_cast<int64_t>(content.size()));

  json done = Must("/v2/file/complete", {{"drive_id", "1"}, {"file_id", c["file_id"]}, {"upload_id", c["upload_id"]}});
  EXPECT_EQ(done["content_hash"], Sha1Hex(content));
  StoredFiles kept = Stored(blobs);
  EXPECT_EQ(kept.Inodes(), sent.Inodes()) << "the content is not the files the parts were written to";
  EXPECT_EQ(kept.Bytes(), static_cast<int64_t>(content.size()));
  // A count of 1 means no second name is left anywhere, in parts or elsewhere.
  for (const auto& [ino, f] : kept.files) EXPECT_EQ(f.second, 1u);
  EXPECT_EQ(Stored(parts).names, 0);

  json copy = Must("/v2/file/copy", {{"drive_id", "1"}, {"file_id", c["file_id"]}, {"to_drive_id", "1"},
                                     {"to_parent_file_id", "root"}, {"new_name", "copy.bin"}},
                   201);
  StoredFiles shared = Stored(blobs);
  // Three names for the original and three for the copy, leading to the same three files, each
  // with a link count of 2.
  EXPECT_EQ(shared.names, 6);
  EXPECT_EQ(shared.Inodes(), sent.Inodes()) << "the copy wrote its content again";
  for (const auto& [ino, f] : shared.files) EXPECT_EQ(f.second, 2u);
  EXPECT_EQ(Must("/v2/file/get", {{"drive_id", "1"}, {"file_id", copy["file_id"]}})["content_hash"], Sha1Hex(content));
  // Usage counts both files in full, not the stored bytes: 2 * 299877 = 599754, while the folder
  // holds 299877.
  EXPECT_EQ(Must("/v2/drive/get", {{"drive_id", "1"}})["used_size"], 2 * content.size());

  ASSERT_EQ(api->Call("/v2/file/delete", {{"drive_id", "1"}, {"file_id", c["file_id"]}}).status, 204);
  // Deleting the original drops its three names. The link count falls to 1, not 0, so the file
  // system keeps the bytes for the copy.
  StoredFiles left = Stored(blobs);
  EXPECT_EQ(left.names, 3);
  EXPECT_EQ(left.Inodes(), sent.Inodes());
  for (const auto& [ino, f] : left.files) EXPECT_EQ(f.second, 1u);
  EXPECT_EQ(Must("/v2/drive/get", {{"drive_id", "1"}})["used_size"], content.size());
  EXPECT_TRUE(Fetch(copy["file_id"]).body == content);
  // Bytes 99990 to 200009 take 10 from the first file, the whole second and 10 from the third,
  // 100020 in all.
  auto across = Fetch(copy["file_id"], "bytes=" + std::to_string(part - 10) + "-" + std::to_string(2 * part + 9));
  EXPECT_EQ(across.status, 206);
  EXPECT_TRUE(across.body == content.substr(part - 10, part + 20));

  ASSERT_EQ(api->Call("/v2/file/delete", {{"drive_id", "1"}, {"file_id", copy["file_id"]}}).status, 204);
  EXPECT_EQ(Stored(blobs).names, 0);
  EXPECT_EQ(Must("/v2/drive/get", {{"drive_id", "1"}})["used_size"], 0);
}

TEST_F(TransferTest, UploadLinksEchoPartSizeOrUseTheDefault) {
  // json::array keeps the outer braces a list; the inner braces, a key with its value, become an
  // object. The parts asked for below, 2 and 3, were not named here.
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

// The first two PUTs have to go out while the link is still live, or they would be refused as
// expired instead of for their own fault.
TEST_F(TransferTest, ExpiredTamperedAndOversizedPutsAreRefused) {
  json c = Create("a");
  std::string url = c["part_info_list"][0]["upload_url"];
  // The last character becomes 0, or 1 if it was 0, so the link always differs from the real one.
  auto tampered = HttpRequest("PUT", url.substr(0, url.size() - 1) + (url.back() == '0' ? "1" : "0"), {}, "x", "");
  EXPECT_EQ(tampered.status, 403);
  // Expiry also answers 403, so the message is what tells the two refusals apart.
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

// The refused completions must leave the upload open and its parts in place, because the good one
// at the end uses the same upload.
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
    // Part 3 was never sent; the second case gives part 1 the tag of part 2; the third names part
    // 1 twice.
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
  // Listed as 2 then 1 and still joined by number: 6 + 6 bytes, with "stale" gone.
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
  // In an empty file even position 0 lies past the end, so the range is refused although the plain
  // download gives 200.
  EXPECT_EQ(Fetch(empty["file_id"], "bytes=0-").status, 416);
}

TEST_F(TransferTest, OpenUploadCarriesItsDeclaredSize) {
  json c = Must("/v2/file/create",
                {{"drive_id", "1"}, {"parent_file_id", "root"}, {"name", "open.bin"}, {"type", "file"}, {"size", 4321}},
                201);
  json got = Must("/v2/file/get", {{"drive_id", "1"}, {"file_id", c["file_id"]}});
  EXPECT_EQ(got["status"], "uploading");
  EXPECT_EQ(got["size"], 4321);
  EXPECT_EQ(Must("/v2/file/list", {{"drive_id", "1"}, {"parent_file_id", "root"}})["items"][0]["size"], 4321);
  EXPECT_EQ(Must("/v2/drive/get", {{"drive_id", "1"}})["used_size"], 0);  // not content yet
  HttpRequest("PUT", c["part_info_list"][0]["upload_url"], {}, "seven b", "");
  json done = Must("/v2/file/complete", {{"drive_id", "1"}, {"file_id", c["file_id"]}, {"upload_id", c["upload_id"]}});
  EXPECT_EQ(done["size"], 7);  // completion sets what was sent
  EXPECT_EQ(Must("/v2/drive/get", {{"drive_id", "1"}})["used_size"], 7);
}

TEST_F(TransferTest, UploadedPartsListPagesAndResumesAnUpload) {
  json list = json::array();
  for (int i = 1; i <= 5; ++i) list.push_back({{"part_number", i}});
  json c = Create("resume.bin", list);
  std::vector<std::string> data = {"one--", "two--", "three", "four-", "5"};
  std::map<int, std::string> tags;
  for (int i : {4, 1, 2}) {  // out of order, parts 3 and 5 missing
    auto r = HttpRequest("PUT", c["part_info_list"][i - 1]["upload_url"], {}, data[i - 1], "");
    ASSERT_EQ(r.status, 200);
    tags[i] = r.Header("etag");
  }
  json base = {{"drive_id", "1"}, {"file_id", c["file_id"]}, {"upload_id", c["upload_id"]}};
  // update overwrites keys that the body already has, and base itself stays as it was.
  auto page = [&](json extra) {
    json body = base;
    body.update(extra);
    return Must("/v2/file/list_uploaded_parts", body);
  };
  json first = page({{"limit", 2}});
  std::set<std::string> keys;
  for (auto it = first.begin(); it != first.end(); ++it) keys.insert(it.key());
  EXPECT_EQ(keys, (std::set<std::string>{"file_id", "upload_id", "uploaded_parts", "next_part_number_marker"}));
  EXPECT_EQ(first["file_id"], c["file_id"]);
  EXPECT_EQ(first["upload_id"], c["upload_id"]);
  // The tag contains its own quote marks; dump escapes them so that the built text parses.
  EXPECT_EQ(first["uploaded_parts"], json::parse(R"([{"part_number":1,"part_size":5,"etag":)" + json(tags[1]).dump() +
                                                 R"(},{"part_number":2,"part_size":5,"etag":)" + json(tags[2]).dump() +
                                                 "}]"));
  EXPECT_EQ(tags[1], "\"" + Md5Hex("one--") + "\"");  // the tag the storage PUT answered
  ASSERT_EQ(first["next_part_number_marker"], "2");
  // The marker is exclusive: after 2 comes part 4, as 3 was not sent. With nothing behind it the
  // next marker is empty.
  json rest = page({{"limit", 2}, {"part_number_marker", 2}});
  ASSERT_EQ(rest["uploaded_parts"].size(), 1u);
  EXPECT_EQ(rest["uploaded_parts"][0]["part_number"], 4);
  EXPECT_EQ(rest["next_part_number_marker"], "");
  EXPECT_EQ(page({{"part_number_marker", 4}})["uploaded_parts"], json::array());
  EXPECT_EQ(page({{"limit", 1000}})["uploaded_parts"].size(), 3u);  // the client's largest page is taken
  json too_many = base;
  too_many["limit"] = 1001;
  EXPECT_EQ(api->Call("/v2/file/list_uploaded_parts", too_many).status, 400);

  // Resume: send what the listing lacks, complete with the listed tags.
  json done_parts = json::array();
  std::map<int, std::string> listed;
  json all = page(json::object());
  for (const auto& p : all["uploaded_parts"]) listed[p["part_number"]] = p["etag"];
  for (int i = 1; i <= 5; ++i) {
    if (!listed.count(i)) {
      listed[i] = HttpRequest("PUT", c["part_info_list"][i - 1]["upload_url"], {}, data[i - 1], "").Header("etag");
    }
    done_parts.push_back({{"part_number", i}, {"etag", listed[i]}});
  }
  json body = base;
  body["part_info_list"] = done_parts;
  json done = Must("/v2/file/complete", body);
  EXPECT_EQ(done["content_hash"], Sha1Hex("one--two--threefour-5"));
}

// The marker a page gives (a text) is taken back as it is, like the part number it
// names (an integer); what names no part number is refused.
TEST_F(TransferTest, UploadedPartsListTakesItsOwnNextMarkerBack) {
  json list = json::array();
  for (int i = 1; i <= 4; ++i) list.push_back({{"part_number", i}});
  json c = Create("marker.bin", list);
  for (int i : {1, 2, 4}) ASSERT_EQ(HttpRequest("PUT", c["part_info_list"][i - 1]["upload_url"], {}, "p", "").status, 200);
  json base = {{"drive_id", "1"}, {"file_id", c["file_id"]}, {"upload_id", c["upload_id"]}, {"limit", 1}};
  for (bool as_text : {true, false}) {
    std::vector<int> seen;
    json marker = nullptr;
    // Ends the loop even if the marker stops moving; seen then holds repeats and the comparison
    // fails.
    for (int page = 0; page < 10; ++page) {
      json body = base;
      if (!marker.is_null()) body["part_number_marker"] = marker;
      json got = Must("/v2/file/list_uploaded_parts", body);
      for (const auto& p : got["uploaded_parts"]) seen.push_back(p["part_number"]);
      std::string next = got["next_part_number_marker"];
      if (next.empty()) break;
      // The answer's marker is text in both rounds; the second turns it into a number before
      // sending it.
      marker = as_text ? json(next) : json(std::stoi(next));
    }
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 4})) << (as_text ? "text" : "integer");
  }
  json from_empty = base;
  // An empty marker, which is what the last page gives, starts from the first part rather than
  // failing.
  from_empty["part_number_marker"] = "";
  EXPECT_EQ(Must("/v2/file/list_uploaded_parts", from_empty)["uploaded_parts"][0]["part_number"], 1);
  // Digits alone do not suffice, as "123456" is refused too, and true is not taken for 1.
  for (const json& bad : {json("two"), json("-1"), json(-1), json("1.5"), json("123456"), json(true)}) {
    json body = base;
    body["part_number_marker"] = bad;
    auto r = api->Call("/v2/file/list_uploaded_parts", body);
    EXPECT_EQ(r.status, 400) << bad.dump();
    EXPECT_EQ(r.Json().value("code", ""), "InvalidParameter.part_number_marker") << bad.dump() << r.body;
  }
}

// Bad ids and finished uploads get the same answers from the part listing as from
// the other upload calls.
TEST_F(TransferTest, UploadedPartsListRefusesLikeTheOtherUploadCalls) {
  json open = Create("open");
  json done = Upload("done", "x");
  json other_done = Create("other");
  struct Case {
    const char* what;
    json body;
  } cases[] = {
      {"wrong upload id", {{"drive_id", "1"}, {"file_id", open["file_id"]}, {"upload_id", "nope"}}},
      {"unknown file", {{"drive_id", "1"}, {"file_id", std::string(40, 'a')}, {"upload_id", open["upload_id"]}}},
      {"wrong drive", {{"drive_id", "99"}, {"file_id", open["file_id"]}, {"upload_id", open["upload_id"]}}},
      {"completed upload", {{"drive_id", "1"}, {"file_id", done["file_id"]}, {"upload_id", other_done["upload_id"]}}},
      {"no upload id", {{"drive_id", "1"}, {"file_id", open["file_id"]}}},
  };
  // get_upload_url serves as the reference: no status is fixed here beyond being an error, so a
  // changed refusal has to change in both calls alike.
  for (const auto& cs : cases) {
    auto listed = api->Call("/v2/file/list_uploaded_parts", cs.body);
    auto links = api->Call("/v2/file/get_upload_url", cs.body);
    EXPECT_GE(listed.status, 400) << cs.what;
    EXPECT_EQ(listed.status, links.status) << cs.what << ": " << listed.body << " / " << links.body;
    // The two defaults differ, so if both answers lack a code, "?" and "!" do not match and the
    // test fails.
    EXPECT_EQ(listed.Json().value("code", "?"), links.Json().value("code", "!")) << cs.what;
  }
}

}  // namespace
}  // namespace orvo::emutest
