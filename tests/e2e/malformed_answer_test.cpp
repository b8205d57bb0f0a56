// Answers the client cannot use: a call the service carried out whose answer
// comes back with fields of the wrong JSON type, a body that is no JSON
// object (a list, a text, a number, null), no JSON at all, cut in half, tens
// of MiB long, or empty. Every command that meets one ends with one error
// and exit status 1, in time, without leaving a half-written
// local file or a remote file whose content is not what was sent.
#include <filesystem>
#include <fstream>

#include "e2e_fixture.h"

namespace orvo::e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

const char* const kTimingLine = "server/client: N/M ms";

class MalformedAnswerTest : public E2eTest {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    fs::create_directories(home + "/w");
    std::ofstream(home + "/w/up.txt") << "to upload\n";
    docs = Folder("docs");
    FileWith("a.txt", "remote content\n", docs);
  }
  std::string docs;
};

// A command and the one API call of it whose answer is spoilt.
struct Target {
  std::string name;
  std::vector<std::string> args;
  std::string path;
};

TEST_F(MalformedAnswerTest, EveryCommandFailsCleanly) {
  const std::string down = home + "/w/down.txt";
  std::vector<Target> targets = {
      {"ls", {"ls", "1:/docs"}, "/v2/file/list"},
      {"tree", {"tree", "1:/docs"}, "/v2/file/list"},
      {"cat", {"cat", "1:/docs/a.txt"}, "/v2/file/get_download_url"},
      {"cp down", {"cp", "1:/docs/a.txt", "@" + down}, "/v2/file/get_download_url"},
      {"cp up", {"cp", "@" + home + "/w/up.txt", "1:/docs/"}, "/v2/file/get_upload_url"},
      {"d list", {"d", "list"}, "/v2/drive/list"},
      {"user list", {"user", "list"}, "/v2/user/list"},
  };
  // What the first line of the error starts with, per kind.
  const std::map<std::string, std::string> errors = {
      {"wrong_types", ""},  // a decoding error, whatever its wording
      {"array", "[map[code:x] 1 two] is not a map[string]interface{}"},
      {"string", "an answer that is a text is not a map[string]interface{}"},
      {"number", "42 is not a map[string]interface{}"},
      {"null", "<nil> is not a map[string]interface{}"},
      {"invalid_json", ""},
      {"truncated", ""},
      {"empty", "<nil> is not a map[string]interface{}"},
  };
  for (const auto& t : targets) {
    for (const auto& [kind, start] : errors) {
      SCOPED_TRACE(t.name + " / " + kind);
      Fault({{"bad_answer", {{"kind", kind}, {"path", t.path}}}});
      CliRun r = Run(t.args);
      EXPECT_EQ(r.status, 1) << r.err;
      std::vector<std::string> lines = r.Lines();
      ASSERT_GE(lines.size(), 2u) << r.out;
      EXPECT_EQ(lines.back(), kTimingLine) << r.out;
      // One error line: the last line before the timing line.
      std::string error = lines[lines.size() - 2];
      EXPECT_FALSE(error.empty()) << r.out;
      if (!start.empty()) {
        EXPECT_THAT(error, HasSubstr(start)) << r.out;
      }
      EXPECT_EQ(api->Control("GET", "/_emulator/faults").Json()["bad_answer"]["count"], 0) << "call not made";
      // Nothing half-written: no local file, and no remote file completed by accident.
      EXPECT_FALSE(fs::exists(down));
      for (const auto& e : fs::directory_iterator(home + "/w"))
        EXPECT_EQ(e.path().filename().string(), "up.txt") << "left behind";
      json page = Api("/v2/file/list", {{"drive_id", "1"}, {"parent_file_id", docs}});
      for (const auto& it : page["items"]) {
        if (it.value("name", "") == "up.txt") {
          EXPECT_NE(it.value("status", ""), "available");
        }
      }
      api->Control("DELETE", "/_emulator/faults");
    }
  }
}

// A huge but sound answer (32 MiB of one unknown field) is read through:
// the commands print what they print without it.
TEST_F(MalformedAnswerTest, HugeAnswerIsReadThrough) {
  std::vector<Target> targets = {
      {"ls", {"ls", "1:/docs"}, "/v2/file/list"},
      {"cat", {"cat", "1:/docs/a.txt"}, "/v2/file/get_download_url"},
  };
  for (const auto& t : targets) {
    SCOPED_TRACE(t.name);
    CliRun plain = Run(t.args);
    Fault({{"bad_answer", {{"kind", "huge"}, {"path", t.path}}}});
    CliRun huge = Run(t.args);
    EXPECT_EQ(huge.status, 0);
    EXPECT_EQ(huge.Lines(), plain.Lines());
  }
}

}  // namespace
}  // namespace orvo::e2e
