// What cp and sync print for scripts: with --json one JSON object per file
// and a closing summary object (then the error's object, and status 1,
// when something failed), nothing else on standard output; with -q only
// what failed, no per-file line, no progress and no timing line.
#include <set>

#include "transfer_fixture.h"

namespace orvo::e2e {
namespace {

class BatchOutputTest : public CpTest {
 protected:
  void SetUp() override {
    CpTest::SetUp();
    src = Local("src");
    WriteFile(src + "/a.txt", "aaa\n");
    WriteFile(src + "/sub/b.txt", "bbbb\n");
  }
  // Every line of out as a JSON document (a line that is none fails the test).
  std::vector<json> Documents(const std::string& out) {
    std::vector<json> docs;
    for (const auto& line : SplitLines(out)) {
      json d = json::parse(line, nullptr, false);
      EXPECT_FALSE(d.is_discarded()) << line;
      docs.push_back(d);
    }
    return docs;
  }
  std::string src;
};

TEST_F(BatchOutputTest, JsonGivesOneObjectPerFileAndASummary) {
  struct Case {
    std::vector<std::string> args;
    std::string action;
  } cases[] = {{{"cp", "--json", "@" + src, "1:/c"}, "copy"}, {{"sync", "--json", "@" + src, "1:/s"}, "copy"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    CliRun r = Run(c.args);
    ASSERT_EQ(r.status, 0) << r.out;
    std::vector<json> docs = Documents(r.out);
    ASSERT_EQ(docs.size(), 3u) << r.out;
    std::set<std::string> paths;
    for (size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(docs[i]["action"], c.action);
      EXPECT_EQ(docs[i]["status"], "ok");
      EXPECT_FALSE(docs[i].contains("error"));
      paths.insert(docs[i]["path"].get<std::string>() + " " + docs[i]["destination"].get<std::string>() + " " +
                   std::to_string(docs[i]["bytes"].get<int64_t>()));
    }
    std::string top = c.args[3].substr(2);
    EXPECT_EQ(paths, (std::set<std::string>{src + "/a.txt " + top + "/a.txt 4", src + "/sub/b.txt " + top + "/sub/b.txt 5"}));
    EXPECT_EQ(docs[2]["summary"]["copied"], 2);
    EXPECT_EQ(docs[2]["summary"]["bytes"], 9);
    EXPECT_EQ(r.err, "");
  }
  // Again: cp skips what exists, sync finds it unchanged.
  EXPECT_EQ(Documents(Run({"cp", "--json", "@" + src, "1:/c"}).out)[0]["action"], "skip");
  EXPECT_EQ(Documents(Run({"sync", "--json", "@" + src, "1:/s"}).out)[2]["summary"]["unchanged"], 2);
}

TEST_F(BatchOutputTest, JsonFailuresEndWithTheErrorObject) {
  Fault({{"api_error", {{"count", 1}, {"status", 400}, {"code", "InvalidParameter"}, {"path", "/v2/file/get_upload_url"}}}});
  CliRun r = Run({"cp", "--json", "-c=1", "@" + src, "1:/f"});
  EXPECT_EQ(r.status, 1);
  std::vector<json> docs = Documents(r.out);
  ASSERT_EQ(docs.size(), 4u) << r.out;
  int failed = 0;
  for (size_t i = 0; i < 2; ++i) {
    if (docs[i]["status"] == "failed") {
      ++failed;
      EXPECT_THAT(docs[i]["error"].get<std::string>(), HasSubstr("InvalidParameter"));
    }
  }
  EXPECT_EQ(failed, 1);
  EXPECT_EQ(docs[2]["summary"]["failed"], 1);
  EXPECT_EQ(docs[3]["error"]["code"], "ClientError");
  EXPECT_THAT(docs[3]["error"]["message"].get<std::string>(), HasSubstr("1 of 2 files failed: "));
}

TEST_F(BatchOutputTest, QuietPrintsOnlyWhatFailed) {
  testsupport::ProcessOptions tty;
  tty.stderr_tty = true;
  CliRun ok = RunWith({"cp", "-q", "@" + src, "1:/q"}, tty);
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(ok.out, "");
  EXPECT_EQ(ok.err, "");  // no progress line on the terminal either
  CliRun again = RunWith({"sync", "--quiet", "@" + src, "1:/q"}, tty);
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out, "");
  EXPECT_EQ(again.err, "");

  WriteFile(src + "/c.txt", "ccc\n");
  Fault({{"api_error", {{"count", 1}, {"status", 400}, {"code", "InvalidParameter"}, {"path", "/v2/file/create"}}}});
  CliRun failed = Run({"cp", "-q", "@" + src, "1:/q"});
  EXPECT_EQ(failed.status, 1);
  std::vector<std::string> lines = failed.Lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_THAT(lines[0], ::testing::StartsWith("1 of 3 files failed: " + src + "/c.txt; first error: "));
  for (const char* not_there : {"uploading ", "exist or completed", "server/client"}) {
    EXPECT_THAT(failed.out, Not(HasSubstr(not_there)));
  }
}

}  // namespace
}  // namespace orvo::e2e
