// --json against a fresh emulator: each listing and record command run with
// and without it shows the same records; pages are followed unless one is
// asked for; errors are documents too, with exit status 1.
#include <sstream>

#include "e2e_fixture.h"

namespace orvo::e2e {
namespace {

using Names = std::vector<std::string>;

// The first cell of every row of a table (between its titles row and its
// "count:" line): the record's id in the file, drive and user tables.
Names tableIds(const CliRun& r) {
  Names out;
  std::vector<std::string> lines = r.Lines();
  auto titles = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
    std::istringstream words(l);
    std::string first;
    words >> first;
    return first == "FileId" || first == "DriveId" || first == "UserId";
  });
  for (auto it = titles == lines.end() ? lines.end() : titles + 1; it != lines.end(); ++it) {
    if (it->rfind("count: ", 0) == 0) break;
    std::istringstream words(*it);
    std::string first;
    words >> first;
    out.push_back(first);
  }
  return out;
}

// ll without a terminal: the names on one line, blank-separated.
Names llNames(const CliRun& r) {
  std::istringstream words(r.Lines().at(0));
  Names out;
  for (std::string w; words >> w;) out.push_back(w);
  return out;
}

// tree: the names after the connectors, line by line.
Names treeNames(const CliRun& r) {
  Names out;
  for (const std::string& l : r.Lines()) {
    size_t at = l.find("── ");
    if (at != std::string::npos) out.push_back(l.substr(at + std::string("── ").size()));
  }
  return out;
}

// The indented JSON a record command prints before its timing line.
json printedRecord(const CliRun& r) {
  std::string text = r.out.substr(0, r.out.rfind("server/client:"));
  return json::parse(text);
}

json document(const CliRun& r) {
  EXPECT_EQ(r.out.find("server/client:"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("下一页"), std::string::npos) << r.out;
  return json::parse(r.out);
}

Names itemsKey(const json& doc, const char* key) {
  Names out;
  for (const json& item : doc.at("items")) out.push_back(item.at(key).get<std::string>());
  return out;
}

void treeWalk(const json& node, Names& out) {
  for (const json& child : node.value("children", json::array())) {
    out.push_back(child.at("name").get<std::string>());
    treeWalk(child, out);
  }
}

class JsonOutputTest : public E2eTest {};

TEST_F(JsonOutputTest, SameRecordsWithAndWithoutJson) {
  std::string docs = Folder("docs");
  std::string sub = Folder("sub", docs);
  FileWith("a.txt", "hello", docs);
  FileWith("deep.txt", "deeper", sub);
  FileWith("b.txt", "bee", docs);
  Api("/v2/drive/create", {{"drive_name", "team"}, {"owner", "superadmin"}, {"total_size", 1024}}, 201);
  Api("/v2/user/create", {{"user_id", "alice"}, {"role", "user"}, {"status", "enabled"}}, 201);
  Api("/v2/user/create", {{"user_id", "bob"}, {"role", "user"}, {"status", "enabled"}}, 201);

  struct Case {
    std::vector<std::string> args;
    std::function<Names(const CliRun&)> table;
    std::function<Names(const json&)> doc;
  };
  auto ids = [](const char* key) { return [key](const json& d) { return itemsKey(d, key); }; };
  const std::vector<Case> cases = {
      {{"ls", "1:/docs"}, tableIds, ids("file_id")},
      {{"ls", "1:/docs/a.txt"}, tableIds, ids("file_id")},
      {{"ll", "1:/docs"}, llNames, ids("name")},
      {{"tree", "1:/docs"}, treeNames,
       [](const json& d) {
         Names out;
         treeWalk(d, out);
         return out;
       }},
      {{"df"}, tableIds, ids("drive_id")},
      {{"d", "list"}, tableIds, ids("drive_id")},
      {{"user", "list"}, tableIds, ids("user_id")},
      {{"user", "search"}, tableIds, ids("user_id")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    CliRun table = Run(c.args);
    std::vector<std::string> withJson = c.args;
    withJson.push_back("--json");
    CliRun doc = Run(withJson);
    EXPECT_EQ(table.status, 0);
    EXPECT_EQ(doc.status, 0);
    Names shown = c.table(table);
    EXPECT_FALSE(shown.empty()) << table.out;
    EXPECT_EQ(c.doc(document(doc)), shown) << doc.out;
  }

  // The records printed as JSON already are the documents, but for the
  // times, which the document gives as RFC 3339 UTC.
  json drive = document(Run({"d", "get", "-d", "2", "--json"}));
  EXPECT_EQ(drive, printedRecord(Run({"d", "get", "-d", "2"})));
  json user = document(Run({"user", "get", "-d", "alice", "--json"}));
  json shown = printedRecord(Run({"user", "get", "-d", "alice"}));
  ASSERT_TRUE(shown.at("created_at").is_number()) << shown;
  std::time_t secs = shown["created_at"].get<int64_t>() / 1000;
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char when[32];
  std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%S", &tm);
  EXPECT_EQ(user.at("created_at").get<std::string>().substr(0, 19), when) << user;
  EXPECT_TRUE(user["created_at"].get<std::string>().ends_with("Z")) << user;
  for (const char* key : {"created_at", "updated_at"}) {
    user.erase(key);
    shown.erase(key);
  }
  EXPECT_EQ(user, shown);

  // Sizes in bytes, file times in UTC.
  json a = document(Run({"ls", "--json", "1:/docs/a.txt"})).at("items").at(0);
  EXPECT_EQ(a.at("size"), 5);
  EXPECT_TRUE(a.at("created_at").get<std::string>().ends_with("Z")) << a;
  json team = document(Run({"d", "get", "--json", "2:/"}));
  EXPECT_EQ(team.at("total_size"), 1024);
}

TEST_F(JsonOutputTest, EveryPageUnlessOneIsAskedFor) {
  std::string many = Folder("many");
  Names names;
  for (int i = 0; i < 105; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "f%03d", i);
    names.push_back(name);
    Folder(name, many);
  }
  ResetStats();
  json all = document(Run({"ls", "--json", "1:/many"}));
  EXPECT_EQ(itemsKey(all, "name"), names);
  EXPECT_FALSE(all.contains("next_marker"));
  EXPECT_EQ(Calls("/v2/file/list"), 1 + 2);  // the root to find "many", then two pages of 100

  // One page: as many as asked, and the marker of the next; that marker gives the rest.
  json first = document(Run({"ls", "--json", "-l", "100", "1:/many"}));
  ASSERT_EQ(first.at("items").size(), 100u);
  std::string marker = first.at("next_marker").get<std::string>();
  ASSERT_FALSE(marker.empty());
  json rest = document(Run({"ls", "--json", "--marker", marker, "-l", "100", "1:/many"}));
  EXPECT_EQ(rest.at("next_marker"), "");
  Names paged = itemsKey(first, "name");
  for (const auto& n : itemsKey(rest, "name")) paged.push_back(n);
  EXPECT_EQ(paged, names);
  // The table shows the same first page.
  CliRun table = Run({"ls", "-l", "100", "1:/many"});
  EXPECT_EQ(tableIds(table), itemsKey(first, "file_id"));

  Api("/v2/drive/create", {{"drive_name", "second"}, {"owner", "superadmin"}}, 201);
  json drives = document(Run({"d", "list", "--json", "-l", "1"}));
  EXPECT_EQ(itemsKey(drives, "drive_id"), Names{"1"});
  json next = document(Run({"df", "--json", "--marker", drives.at("next_marker").get<std::string>()}));
  EXPECT_EQ(itemsKey(next, "drive_id"), Names{"2"});
  EXPECT_EQ(itemsKey(document(Run({"df", "--json"})), "drive_id"), (Names{"1", "2"}));
}

TEST_F(JsonOutputTest, ErrorsAreDocumentsWithStatusOne) {
  FileWith("a.txt", "hello");
  struct Case {
    std::vector<std::string> args;
    std::string code, message;
  } cases[] = {
      {{"ls", "--json", "1:/nope"}, "NotFound.File", "/nope: No such file or directory"},
      {{"tree", "--json", "abc:/x"}, "NotFound.File", "abc:/x: No such file or directory"},
      {{"ll", "--json", "@."}, "ClientError", "--json lists remote paths only, not @."},
      {{"ls", "--json", "-l", "2", "1:/", "1:/a.txt"}, "ClientError",
       "--limit and --marker page one folder: give one path"},
      {{"d", "get", "--json", "-d", "99"}, "NotFound.Drive", ""},
      {{"user", "get", "--json", "-d", "nobody"}, "NotFound.User", ""},
  };
  for (const Case& c : cases) {
    CliRun r = Run(c.args);
    EXPECT_EQ(r.status, 1) << ::testing::PrintToString(c.args);
    json doc = document(r);
    ASSERT_TRUE(doc.contains("error")) << r.out;
    EXPECT_EQ(doc["error"].at("code"), c.code) << r.out;
    if (!c.message.empty()) {
      EXPECT_EQ(doc["error"].at("message"), c.message) << r.out;
    }
    EXPECT_EQ(doc.size(), 1u);
  }
}

}  // namespace
}  // namespace orvo::e2e
