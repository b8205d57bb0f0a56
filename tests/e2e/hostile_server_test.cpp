// orvocli against a hostile or broken service, end to end: a scripted server
// of the tests' own (support/hostile_server.h) stands between orvocli and a
// real emulator and changes the answers a case is about: links to local
// files and other schemes, answers that never come, come a byte a second or
// never end, listings that go round in circles, names and messages with
// terminal control characters, error codes that are numbers. Whatever it
// answers, orvocli ends by itself in a few seconds with one clear error line
// and status 1, writes nothing outside its destination and shows nothing it
// was not asked to show.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>

#include "e2e_fixture.h"
#include "support/hostile_server.h"

namespace orvo::e2e {
namespace {

namespace fs = std::filesystem;
using testsupport::HostileReply;
using testsupport::HostileRequest;
using testsupport::HostileServer;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string kTiming = "server/client: N/M ms";

// A file record as a listing carries it.
json Item(const std::string& name, const std::string& type, const std::string& id, const std::string& parent = "root") {
  return {{"drive_id", "1"},      {"file_id", id},   {"name", name},
          {"type", type},         {"size", 0},       {"parent_file_id", parent},
          {"status", "available"}, {"created_at", "2020-05-20T10:11:12.000Z"}};
}
std::string Page(const std::vector<json>& items, const std::string& nextMarker = "") {
  return json{{"items", json(items)}, {"next_marker", nextMarker}}.dump();
}
// A 40-character file id.
std::string Id(char c) { return std::string(40, c); }
// The folder a listing request asks for.
std::string ParentOf(const HostileRequest& r) { return json::parse(r.body).value("parent_file_id", ""); }

// The real answer to r with every value under `key` (at any depth) replaced.
json Replaced(json j, const std::string& key, const std::string& value) {
  return Rewritten(std::move(j), key, [&](const std::string&) { return value; });
}

class HostileTest : public E2eTest {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    work = home + "/w";
    fs::create_directories(work);
    srv.SetUpstream(emu.endpoint());
  }
  void TearDown() override {
    srv.Stop();
    E2eTest::TearDown();
  }
  // Starts the hostile server with a script (what it leaves alone goes to the emulator).
  void Serve(HostileServer::Script script) {
    srv.SetScript(std::move(script));
    ASSERT_TRUE(srv.Start()) << srv.error();
  }
  // orvocli pointed at the hostile server, in the working folder, with the
  // network limits at 1 s.
  CliRun RunVia(const std::vector<std::string>& args, std::map<std::string, std::string> env = {}) {
    env.emplace("ORVO_ENDPOINT", srv.host());
    env.emplace("ORVO_TARGET_HOST", srv.host());
    env.emplace("ORVO_CONNECT_TIMEOUT", "1");
    env.emplace("ORVO_STALL_TIMEOUT", "1");
    return Run(args, env, {}, "", work);
  }
  std::string Log() { return ReadAll(home + "/.orvocli/orvocli.log"); }
  // Starts the hostile server so that it passes the emulator's answers to
  // apiPath on with every value under key replaced by *link (read at each call).
  void ServeLinks(const std::string& apiPath, const std::string& key, const std::string* link) {
    Serve([this, apiPath, key, link](const HostileRequest& r) -> std::optional<HostileReply> {
      if (r.path != apiPath) return std::nullopt;
      HostileReply real = srv.Upstream(r);
      real.body = Replaced(json::parse(real.body), key, *link).dump();
      return real;
    });
  }
  // Starts `silent`: a local TCP service that accepts and says nothing (a
  // gopher or dict link would write to it).
  void StartSilent() {
    silent.SetSilent(true);
    ASSERT_TRUE(silent.Start()) << silent.error();
  }

  HostileServer srv, silent;
  std::string work;
};

TEST_F(HostileTest, DownloadLinksOfOtherSchemesReachNothing) {
  const std::string secret = "TOP-SECRET-CONTENT-0451";
  const std::string secretPath = home + "/secret.txt";
  std::ofstream(secretPath) << secret << "\n";
  FileWith("f.txt", "remote content");
  StartSilent();
  std::string link;
  ServeLinks("/v2/file/get_download_url", "url", &link);
  for (const std::string& l : {"file://" + secretPath, "gopher://" + silent.host() + "/_SET%20owned%201%0D%0A"}) {
    link = l;
    const std::string refused = "Get \"" + link + "\": Unsupported protocol";
    struct Command {
      std::vector<std::string> args;
      std::vector<std::string> lines;
    } commands[] = {
        {{"cat", "1:/f.txt"}, {refused, kTiming}},
        {{"xxd", "1:/f.txt"}, {refused, kTiming}},
        {{"cp", "1:/f.txt", "@out.txt"}, {"1 of 1 files failed: /f.txt; first error: " + refused, kTiming}},
    };
    for (const auto& c : commands) {
      SCOPED_TRACE(link + " " + c.args[0]);
      CliRun r = RunVia(c.args);
      EXPECT_EQ(r.status, 1) << r.out << r.err;
      EXPECT_EQ(r.Lines(), c.lines);
      EXPECT_THAT(r.out + r.err + Log(), Not(HasSubstr(secret)));
      EXPECT_FALSE(fs::exists(work + "/out.txt"));
    }
  }
  EXPECT_EQ(silent.Connections(), 0);
  EXPECT_EQ(ReadAll(secretPath), secret + "\n");
}

TEST_F(HostileTest, UploadLinksOfOtherSchemesWriteNothing) {
  const std::string victim = home + "/victim.txt";
  std::ofstream(victim) << "keep me\n";
  std::ofstream(work + "/up.txt") << "chosen bytes\n";
  StartSilent();
  std::string link;
  ServeLinks("/v2/file/get_upload_url", "upload_url", &link);
  int n = 0;
  for (const std::string& l : {"file://" + victim, "gopher://" + silent.host() + "/_SET%20owned%201%0D%0A"}) {
    SCOPED_TRACE(l);
    link = l;
    const std::string name = "/up" + std::to_string(++n) + ".txt";
    CliRun r = RunVia({"cp", "@up.txt", "1:" + name});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_THAT(r.Lines(), ElementsAre("uploading up.txt -> " + name + " parts:1",
                                       "1 of 1 files failed: up.txt; first error: Put \"" + link +
                                           "\": Unsupported protocol",
                                       kTiming));
  }
  EXPECT_EQ(ReadAll(victim), "keep me\n");
  EXPECT_EQ(silent.Connections(), 0);
}

// Answers that never come, or stop coming, end after the stall limit (1 s
// here) with one line; the emulator behind answers every other call.
TEST_F(HostileTest, ApiAnswersThatNeverComeEndInTime) {
  HostileReply reply;
  Serve([&](const HostileRequest& r) -> std::optional<HostileReply> {
    if (r.path != "/v2/file/list") return std::nullopt;
    return reply;
  });
  const std::string stalled = "Post \"http://" + srv.host() + "/v2/file/list\": stalled: no byte moved for 1 s";
  struct Case {
    std::string name;
    HostileReply reply;
  } cases[] = {
      {"no answer", HostileReply::Hang()},
      {"its first byte, then nothing",
       HostileReply::Drip(HostileReply::Json(200, Page({})), std::chrono::hours(1))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reply = c.reply;
    auto start = std::chrono::steady_clock::now();
    CliRun r = RunVia({"ls", "1:/"});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.Lines(), (std::vector<std::string>{"", "path: 1:/", stalled, kTiming}));
  }
}

// Storage links: a connection never set up (TLS to a server that says
// nothing), an answer that never comes, one that drips a byte every two seconds.
TEST_F(HostileTest, StorageLinksThatNeverAnswerOrDripEndInTime) {
  FileWith("f.txt", "remote content");
  StartSilent();
  HostileServer dripping;
  dripping.SetScript([](const HostileRequest&) -> std::optional<HostileReply> {
    return HostileReply::Drip(HostileReply::Json(206, "remote content"), std::chrono::seconds(2));
  });
  ASSERT_TRUE(dripping.Start()) << dripping.error();
  std::string link;
  ServeLinks("/v2/file/get_download_url", "url", &link);
  struct Case {
    std::string link;
    std::string error;
  } cases[] = {
      // Over TLS the handshake never ends: the connect limit.
      {"https://" + silent.host() + "/dl", "Timeout was reached"},
      // In plain HTTP the request goes out and nothing comes back: the stall limit.
      {"http://" + silent.host() + "/dl", "stalled: no byte moved for 1 s"},
      {dripping.url("/dl"), "stalled: no byte moved for 1 s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    link = c.link;
    auto start = std::chrono::steady_clock::now();
    CliRun r = RunVia({"cat", "1:/f.txt"});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.Lines(), (std::vector<std::string>{"Get \"" + link + "\": " + c.error, kTiming}));
  }
}

TEST_F(HostileTest, AnswersBeyondTheSizeCapEndWithOneLine) {
  HostileReply reply;
  Serve([&](const HostileRequest& r) -> std::optional<HostileReply> {
    if (r.path != "/v2/file/list") return std::nullopt;
    return reply;
  });
  struct Case {
    std::string name;
    std::function<HostileReply()> reply;
  } cases[] = {
      {"an endless chunked body", [] { return HostileReply::Endless(R"({"items": [)" + std::string(65536, ' ')); }},
      {"65 MiB announced and sent",
       [] { return HostileReply::Json(200, R"({"items": [], "padding": ")" + std::string(65 << 20, 'p') + "\"}"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reply = c.reply();
    CliRun r = RunVia({"ls", "1:/"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.Lines(), (std::vector<std::string>{
                             "", "path: 1:/",
                             "Post \"http://" + srv.host() + "/v2/file/list\": the answer is longer than 64 MiB",
                             kTiming}));
  }
}

// Listings that would go round for ever: a page marker sent again, a folder
// inside itself. The walk stops with the folder in its error.
TEST_F(HostileTest, ListingsThatGoRoundInCirclesStop) {
  const std::string a = Id('a'), b = Id('b');
  Serve([&](const HostileRequest& r) -> std::optional<HostileReply> {
    if (r.path != "/v2/file/list") return std::nullopt;
    const std::string parent = ParentOf(r);
    if (parent == "root") return HostileReply::Json(200, Page({Item("loop", "folder", a), Item("pages", "folder", b)}));
    // "loop" holds itself; "pages" sends its one page again and again.
    if (parent == a) return HostileReply::Json(200, Page({Item("self", "folder", a, a)}));
    return HostileReply::Json(200, Page({Item("x.txt", "file", Id('c'), b)}, "m1"));
  });
  const std::string markerLoop = R"(listing of folder )" + b + R"( stopped: the service sent the page marker "m1" a second time)";
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> lines;
  } cases[] = {
      {{"tree", "1:/"},
       {"├── loop", "│   └── self",
        "walk stopped at /loop/self: the service lists a folder walked already (file id " + a + ")", kTiming}},
      {{"tree", "1:/pages"}, {markerLoop, kTiming}},
      {{"ll", "1:/pages"}, {R"(listing of /pages stopped: the service sent the page marker "m1" a second time)", kTiming}},
      {{"ls", "1:/pages/x.txt/y"}, {markerLoop, kTiming}},
      {{"cp", "1:/pages", "@down"}, {markerLoop, kTiming}},
      {{"cp", "1:/loop", "@down2"},
       {"walk stopped at /loop/self: the service lists a folder walked already (file id " + a + ")", kTiming}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    CliRun r = RunVia(c.args);
    EXPECT_EQ(r.status, 1) << r.err;
    std::vector<std::string> lines = r.Lines();
    if (c.args[0] == "cp") lines.erase(lines.begin(), lines.end() - 2);  // after the walk's progress lines
    EXPECT_EQ(lines, c.lines) << r.out;
  }
}

// Listings that never end: a new page marker on every page with the entries
// given already, or with new entries for ever. The first stops at the
// repeated file id, the second at the entry cap (ListMaxEntries, set low
// here), each with the folder in its error and after a few pages.
TEST_F(HostileTest, EndlessListingsStop) {
  const std::string same = Id('s'), fresh = Id('f');
  std::atomic<int> freshId{0};
  Serve([&](const HostileRequest& r) -> std::optional<HostileReply> {
    if (r.path != "/v2/file/list") return std::nullopt;
    const std::string parent = ParentOf(r), marker = json::parse(r.body).value("marker", "");
    if (parent == "root") return HostileReply::Json(200, Page({Item("same", "folder", same), Item("fresh", "folder", fresh)}));
    if (parent == same) return HostileReply::Json(200, Page({Item("x.txt", "file", Id('c'), same)}, marker + "1"));
    std::vector<json> items;
    for (int i = 0; i < 50; ++i) {
      std::string n = std::to_string(++freshId);
      items.push_back(Item("f" + n, "file", std::string(40 - n.size(), '0') + n, fresh));
    }
    return HostileReply::Json(200, Page(items, marker + "1"));
  });
  const std::string again = " stopped: the service lists the file id " + Id('c') + " a second time";
  const std::string capped = " stopped: it passes 120 entries (the ListMaxEntries setting)";
  struct Case {
    std::vector<std::string> args;
    std::string error;
    int pages;  // of the endless folder
  } cases[] = {
      {{"ll", "1:/same"}, "listing of /same" + again, 2},
      {{"tree", "1:/same"}, "listing of folder " + same + again, 2},
      {{"ls", "1:/same/x.txt"}, "listing of folder " + same + again, 2},
      {{"cp", "1:/same", "@down"}, "listing of folder " + same + again, 2},
      {{"ll", "1:/fresh"}, "listing of /fresh" + capped, 3},
      {{"tree", "1:/fresh"}, "listing of folder " + fresh + capped, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    const int before = srv.Count("/v2/file/list");
    CliRun r = RunVia(c.args, {{"ORVO_LIST_MAX_ENTRIES", "120"}});
    EXPECT_EQ(r.status, 1) << r.err;
    std::vector<std::string> lines = r.Lines();
    if (c.args[0] == "cp") lines.erase(lines.begin(), lines.end() - 2);  // after the walk's progress lines
    EXPECT_EQ(lines, (std::vector<std::string>{c.error, kTiming})) << r.out;
    EXPECT_EQ(srv.Count("/v2/file/list") - before, 1 + c.pages);  // the root, then the endless folder
  }
  EXPECT_FALSE(fs::exists(work + "/down/x.txt"));
}

// An upload to resume whose uploaded-part listing never ends: the same part
// on every page under a new marker, or ever higher parts up to the part-
// number limit. The listing stops (the first at its second page, the other at
// the limit); the upload then sends every part, as without the list, and
// completes.
TEST_F(HostileTest, EndlessUploadedPartListingsStop) {
  const std::string content = "the content of the file\n";
  std::ofstream(work + "/up.txt") << content;
  std::function<HostileReply(int64_t marker)> page;
  Serve([&](const HostileRequest& r) -> std::optional<HostileReply> {
    if (r.path != "/v2/file/list_uploaded_parts") return std::nullopt;
    return page(json::parse(r.body).value("part_number_marker", int64_t{0}));
  });
  auto parts = [&](int64_t from, int64_t to, const std::string& next) {
    json list = json::array();
    for (int64_t n = from; n <= to; ++n)
      list.push_back({{"part_number", n}, {"part_size", content.size()}, {"etag", "\"0123\""}});
    return HostileReply::Json(200, json{{"file_id", "x"}, {"upload_id", "u"}, {"uploaded_parts", list},
                                        {"next_part_number_marker", next}}
                                       .dump());
  };
  struct Case {
    std::string name;
    std::function<HostileReply(int64_t)> page;
    int pages;
    std::string logged;
  } cases[] = {
      {"the same part under new markers", [&](int64_t m) { return parts(1, 1, std::to_string(m + 1)); }, 2,
       "the part number 1 does not grow (after 1)"},
      {"ever higher parts", [&](int64_t m) { return parts(m + 1, m + 100, std::to_string(m + 100)); }, 100,
       "the next part marker \"10000\" passes the part-number limit (10000)"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    page = c.page;
    const std::string name = "/up" + std::to_string(++n) + ".txt";
    json open = Api("/v2/file/create", {{"drive_id", "1"}, {"parent_file_id", "root"}, {"name", name.substr(1)},
                                         {"type", "file"}, {"size", content.size()}}, 201);
    const int before = srv.Count("/v2/file/list_uploaded_parts");
    CliRun r = RunVia({"cp", "@up.txt", "1:" + name});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.Lines(), (std::vector<std::string>{"uploading up.txt -> " + name + " parts:1", kTiming}));
    EXPECT_EQ(srv.Count("/v2/file/list_uploaded_parts") - before, c.pages);
    EXPECT_THAT(Log(), HasSubstr("list uploaded parts of " + open.value("file_id", "") + ": " + c.logged));
    json got = Api("/v2/file/get", {{"drive_id", "1"}, {"file_id", open.value("file_id", "")}});
    EXPECT_EQ(got.value("status", ""), "available");
    EXPECT_EQ(got.value("size", int64_t{-1}), static_cast<int64_t>(content.size()));
  }
}

// Names, codes and messages from the service reach the terminal with their
// control characters escaped; file content is shown as it is.
TEST_F(HostileTest, ControlCharactersFromTheServiceAreEscaped) {
  const std::string evil = "a\x1b]0;owned\x07\x1b[2Jb\x7f";
  const std::string shown = "a\\x1b]0;owned\\x07\\x1b[2Jb\\x7f";
  Serve([&](const HostileRequest& r) -> std::optional<HostileReply> {
    if (r.path == "/v2/file/list") {
      // The root: one folder on its first page (with a marker for a second, empty one).
      if (ParentOf(r) == "root" && json::parse(r.body).value("marker", "").empty())
        return HostileReply::Json(200, Page({Item(evil, "folder", Id('a'))}, "m\x1b"));
      if (ParentOf(r) == "root") return HostileReply::Json(200, Page({}));
      return HostileReply::Json(200, Page({Item(evil + ".txt", "file", Id('b'), Id('a'))}));
    }
    if (r.path == "/v2/drive/list")
      return HostileReply::Json(200, json{{"items", {{{"drive_id", "1"}, {"drive_name", evil}, {"owner", "o"},
                                                      {"store_id", "s"}, {"total_size", 0}, {"used_size", 0}}}},
                                         {"next_marker", ""}}
                                         .dump());
    if (r.path == "/v2/user/list")
      return HostileReply::Json(200, json{{"items", {{{"user_id", evil}, {"role", "user"}, {"created_at", 0}}}},
                                         {"next_marker", ""}}
                                         .dump());
    if (r.path == "/v2/drive/get" && json::parse(r.body).value("drive_id", "") == "7")
      return HostileReply::Json(200, json{{"drive_id", "7"}, {"drive_name", evil}}.dump());
    if (r.path == "/v2/user/delete")
      return HostileReply::Json(403, json{{"code", "No\x1b[31mPe"}, {"message", "line one\nline two\x1b[0m"}}.dump());
    return std::nullopt;
  });
  EXPECT_EQ(RunVia({"ls", "1:/"}).Lines(),
            (std::vector<std::string>{
                "", "path: 1:/",
                "FileId" + std::string(38, ' ') + "Type    Size    CreatedAt              Name" + std::string(25, ' ') + "    ",
                Id('a') + "    d          0    YYYY-MM-DD hh:mm:ss    " + shown + "    ", "count: 1",
                "下一页marker: m\\x1b", kTiming}));
  EXPECT_EQ(RunVia({"ll", "1:/"}).Lines(), (std::vector<std::string>{shown + "  ", kTiming}));
  EXPECT_EQ(RunVia({"tree", "1:/"}).Lines(),
            (std::vector<std::string>{"└── " + shown, "    └── " + shown + ".txt", kTiming}));
  EXPECT_EQ(RunVia({"d", "list"}).Lines(),
            (std::vector<std::string>{
                "    DriveId    DriveName" + std::string(24, ' ') + "TotalSize    UsedSize    StoreId    Owner    ",
                "          1    " + shown + "            0           0    s          o        ", "count: 1",
                "没有下一页", kTiming}));
  EXPECT_EQ(RunVia({"user", "list"}).Lines(),
            (std::vector<std::string>{
                "UserId" + std::string(27, ' ') + "Role    DefaultDriveId    CreatedAt              UserName    NickName    ",
                shown + "    user    <nil>             YYYY-MM-DD hh:mm:ss    <nil>       <nil>       ", "count: 1",
                "没有下一页", kTiming}));
  // JSON output: ESC as JSON writes it, DEL escaped as well.
  EXPECT_EQ(RunVia({"d", "get", "-d", "7"}).Lines(),
            (std::vector<std::string>{"{", R"(   "drive_id": "7",)",
                                      R"(   "drive_name": "a\u001b]0;owned\u0007\u001b[2Jb\x7f")", "}", kTiming}));
  CliRun refused = RunVia({"user", "delete", "-d", "x"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_THAT(refused.Lines(),
              ElementsAre("SDKError:", "   Code: No\\x1b[31mPe", "   Message: line one\\x0aline two\\x1b[0m",
                          ::testing::StartsWith("   Data: {"), "", kTiming));
}

// The C1 controls (U+0080-U+009F; U+009B starts a control sequence on a
// terminal) are escaped wherever C0 and DEL are: names in listings, trees
// and grids, and the service's error texts. Other UTF-8 stays as it is.
TEST_F(HostileTest, C1ControlsFromTheServiceAreEscapedOtherUtf8Stays) {
  const std::string csi = "\xc2\x9b";  // U+009B
  const std::string folder = "c1" + csi + "31mred", file = "中文" + std::string("\xc2\x85") + "名.txt";
  const std::string folderShown = "c1\\xc2\\x9b31mred", fileShown = "中文\\xc2\\x85名.txt";
  Serve([&](const HostileRequest& r) -> std::optional<HostileReply> {
    if (r.path == "/v2/file/list") {
      if (ParentOf(r) == "root")
        return HostileReply::Json(200, Page({Item(folder, "folder", Id('a')), Item("文件夹", "folder", Id('c'))}));
      if (ParentOf(r) == Id('a')) return HostileReply::Json(200, Page({Item(file, "file", Id('b'), Id('a'))}));
      return HostileReply::Json(200, Page({}));
    }
    if (r.path == "/v2/user/delete")
      return HostileReply::Json(403, json{{"code", "No" + csi + "Pe"}, {"message", "denied " + csi + "2J"}}.dump());
    return std::nullopt;
  });
  EXPECT_EQ(RunVia({"tree", "1:/"}).Lines(),
            (std::vector<std::string>{"├── " + folderShown, "│   └── " + fileShown, "└── 文件夹", kTiming}));
  EXPECT_EQ(RunVia({"ll", "1:/c1" + csi + "31mred"}).Lines(), (std::vector<std::string>{fileShown + "  ", kTiming}));
  CliRun ls = RunVia({"ls", "1:/"});
  EXPECT_THAT(ls.Lines(), Contains(::testing::HasSubstr("    " + folderShown + "    ")));
  EXPECT_THAT(ls.Lines(), Contains(::testing::HasSubstr("    文件夹")));
  EXPECT_THAT(RunVia({"ls", "1:/nope" + csi}).Lines(),
              ElementsAre("/nope\\xc2\\x9b: No such file or directory", kTiming));
  CliRun refused = RunVia({"user", "delete", "-d", "x"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_THAT(refused.Lines(), ElementsAre("SDKError:", "   Code: No\\xc2\\x9bPe", "   Message: denied \\xc2\\x9b2J",
                                           ::testing::StartsWith("   Data: {"), "", kTiming));
  // Not a byte of U+009B reached the terminal.
  for (const CliRun& r : {ls, refused}) EXPECT_EQ(r.out.find(csi), std::string::npos) << r.out;
}

// An error answer's code that is no text is left out, a number like any other.
TEST_F(HostileTest, NumericErrorCodesAreLeftOutLikeOtherNonTextCodes) {
  json code;
  Serve([&](const HostileRequest& r) -> std::optional<HostileReply> {
    if (r.path != "/v2/file/list") return std::nullopt;
    return HostileReply::Json(400, json{{"code", code}, {"message", "x"}}.dump());
  });
  struct Case {
    json code;
    std::string shown;
  } cases[] = {{123, ""}, {-7, ""}, {1.5, ""}, {true, ""}, {json::object({{"a", 1}}), ""}, {"Text", "Text"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code.dump());
    code = c.code;
    CliRun r = RunVia({"ls", "1:/"});
    EXPECT_EQ(r.status, 1);
    std::vector<std::string> want = {"", "path: 1:/"};
    for (const auto& l : SdkErrorLines(c.shown, "x", 400, "Bad Request")) want.push_back(l);
    want.push_back(kTiming);
    EXPECT_EQ(r.Lines(), want);
  }
}

// Download records with sizes no file can have fail alone, at once and
// without growing memory; names with control characters reach the transfer
// lines escaped.
TEST_F(HostileTest, DownloadsOfHostileRecords) {
  const std::string evil = "e\x1b[2Jv";
  Serve([&](const HostileRequest& r) -> std::optional<HostileReply> {
    if (r.path != "/v2/file/list") return std::nullopt;
    if (ParentOf(r) == "root") {
      return HostileReply::Json(200, Page({Item("odd", "folder", Id('d')), Item(evil, "folder", Id('e'))}));
    }
    if (ParentOf(r) == Id('d')) {
      json huge = Item("huge.bin", "file", Id('h'), Id('d'));
      huge["size"] = INT64_MAX;
      json negative = Item("negative.bin", "file", Id('n'), Id('d'));
      negative["size"] = -5;
      return HostileReply::Json(200, Page({huge, negative}));
    }
    return HostileReply::Json(200, Page({}));
  });
  // One worker: the failure summary names files in the order they failed.
  CliRun r = RunVia({"cp", "-c=1", "1:/odd", "@sizes"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.Lines(), ElementsAre("/odd/ -> sizes/",
                                     "2 of 2 files failed: /odd/huge.bin, /odd/negative.bin; first error: "
                                     "/odd/huge.bin: the service gives it a size of 9223372036854775807 bytes, "
                                     "which no file can have",
                                     kTiming));
  EXPECT_FALSE(fs::exists(work + "/sizes"));

  CliRun named = RunVia({"cp", "1:/" + evil, "@named"});
  EXPECT_EQ(named.status, 0) << named.out;
  EXPECT_EQ(named.Lines(), (std::vector<std::string>{"/e\\x1b[2Jv/ -> named/", kTiming}));
}

}  // namespace
}  // namespace orvo::e2e
