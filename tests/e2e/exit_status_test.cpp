// Exit statuses of one-shot commands, end to end: a command whose run
// reports a failure, in whatever way it reports it (the common frame, cp's
// own frame, cat's range check before its frame, a local program's own
// message, rm's list of same-named files, a silent local step), ends with
// status 1 after printing what it always printed; a command that did its
// work ends with 0; a refused command line with 1. The shell goes on after
// a failed line and ends with 0.
#include <filesystem>
#include <fstream>

#include "e2e_fixture.h"

namespace orvo::e2e {
namespace {

namespace fs = std::filesystem;

const std::string kTiming = "server/client: N/M ms";

std::vector<std::string> Sdk(const std::string& code, const std::string& message, int status,
                             const std::string& statusText) {
  return SdkErrorLines(code, message, status, statusText);
}

struct Case {
  std::vector<std::string> args;
  int status;
  std::vector<std::string> lines;  // standard output, times masked; the timing line is added unless timing is false
  json fault = nullptr;            // armed on the emulator before the run
  bool timing = true;
};

class ExitStatusTest : public E2eTest {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    work = home + "/w";
    fs::create_directories(work);
    std::ofstream(work + "/f.txt") << "x\n";
    docs = Folder("docs");
    FileWith("a.txt", "remote content", docs);
  }
  void Expect(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      std::string label;
      for (const auto& a : c.args) label += a + " ";
      SCOPED_TRACE(label);
      if (!c.fault.is_null()) Fault(c.fault);
      CliRun r = Run(c.args, {}, {}, "", work);
      EXPECT_EQ(r.status, c.status) << r.out << r.err;
      std::vector<std::string> want = c.lines;
      if (c.timing) want.push_back(kTiming);
      EXPECT_EQ(r.Lines(), want);
    }
  }
  std::string work, docs;
};

TEST_F(ExitStatusTest, FailedRunsEndWithStatusOne) {
  const std::string one = FileWith("dup.txt", "1");
  FileWith("dup.txt", "2");
  const std::string missing = "/nope: No such file or directory";
  auto fails = [](const std::string& path) { return json{{"api_error", {{"status", 503}, {"path", path}}}}; };
  const std::vector<std::string> unavailable =
      Sdk("ServiceUnavailable", "Error injected by the emulator", 503, "Service Unavailable");
  std::vector<std::string> sameName = {"同名文件太多，你可以使用如下两种方式进行删除:", " 1) :",
                                       "  orvocli rm 1:/dup.txt -f", " 2) :"};
  const json root = Api("/v2/file/list", {{"drive_id", "1"}, {"parent_file_id", "root"}});
  for (const auto& item : root["items"])  // in listing order
    if (item["name"] == "dup.txt") sameName.push_back("  orvocli rm -d 1 -i " + item["file_id"].get<std::string>());
  std::vector<Case> cases = {
      // The common frame.
      {{"ls", "1:/nope"}, 1, {missing}},
      {{"ll", "1:/nope"}, 1, {missing}},
      {{"tree", "1:/nope"}, 1, {missing}},
      {{"df"}, 1, unavailable, fails("/v2/drive/list")},
      {{"cat", "1:/nope"}, 1, {missing}},
      {{"cat", "1:/docs"}, 1, {"catRun, 1:/docs: Is a directory"}},
      {{"xxd", "1:/docs"}, 1, {"1:/docs: Is a directory"}},
      {{"xxd", "-r", "5-2", "1:/docs/a.txt"}, 1, {"verifyRange, range=5-2 invalid"}},
      {{"sha1", "@missing"}, 1, {"open missing: no such file or directory"}},
      {{"touch", "1:/nope/x"}, 1, {"map[]", missing}},
      {{"mkdir", "1:/nope/x"}, 1, {missing}},
      {{"rm", "1:/nope"}, 1, {missing}},
      {{"rm", "-i", one}, 1, {"Do you mean orvocli rm -d 1 -i " + one + " ?", "你需要为orvocli -i xxx 提供-d参数指定drive_id"}},
      {{"mv", "1:/nope", "1:/x"}, 1, {missing}},
      {{"d", "get", "-d", "99"}, 1, Sdk("NotFound.Drive", "The resource drive cannot be found. 99", 404, "Not Found")},
      {{"d", "delete", "-d", "99"}, 1, Sdk("NotFound.Drive", "The resource drive cannot be found. 99", 404, "Not Found")},
      {{"d", "list"}, 1, unavailable, fails("/v2/drive/list")},
      {{"user", "create", "-d", "superadmin"},
       1,
       Sdk("AlreadyExist.User", "The resource user already exists. superadmin", 409, "Conflict")},
      {{"user", "delete", "-d", "nobody"}, 1, Sdk("NotFound.User", "The resource user cannot be found. nobody", 404, "Not Found")},
      {{"user", "list"}, 1, unavailable, fails("/v2/user/list")},
      // cat checks its range before its frame: no timing line.
      {{"cat", "-r", "abc", "1:/docs/a.txt"}, 1, {"verifyRange, range=abc invalid"}, nullptr, false},
      // rm's own report: same-named files, none deleted.
      {{"rm", "1:/dup.txt"}, 1, sameName},
      // cp's own frame.
      {{"cp", "@missing", "1:/x"}, 1, {"open missing: No such file or directory"}},
      {{"cp", "1:/nope", "@x"}, 1, {missing}},
      {{"cp", "1:/nope", "1:/x"}, 1, {missing}},
      {{"cp", "@missing", "@x"}, 1, {"exit status 1"}},
      {{"cp", "@f.txt", "1:/up.txt"},
       1,
       {"1 of 1 files failed: f.txt; first error: SDKError:", "   Code: ServiceUnavailable",
        "   Message: Error injected by the emulator",
        R"(   Data: {"requestId":"ID","statusCode":503,"statusMessage":"503 Service Unavailable"})", ""},
       fails("/v2/file/get_upload_url")},
      // Local paths: the local program's own message (on standard error), or none.
      {{"ls", "@missing"}, 1, {}},
      {{"ll", "@missing"}, 1, {"exit status 2"}},
      {{"cat", "@missing"}, 1, {}},
      {{"xxd", "@missing"}, 1, {}},
      {{"touch", "@/proc/orvocli-x"}, 1, {"map[]"}},
      {{"mkdir", "@/proc/orvocli-x/y"}, 1, {}},
  };
  Expect(cases);
  EXPECT_EQ(Run({"ls", "--nope"}).status, 1);  // refused by the parser
}

TEST_F(ExitStatusTest, RunsThatDidTheirWorkEndWithStatusZero) {
  // What each prints is shown by the tests of each command; here: the
  // status, and the timing line last.
  const std::vector<std::vector<std::string>> runs = {
      {"ls", "1:/docs"},      {"ll", "1:/docs"},          {"tree", "1:/"},
      {"cat", "1:/docs/a.txt"}, {"xxd", "1:/docs/a.txt"}, {"sha1", "@f.txt"},
      {"touch", "1:/t.txt"},  {"mkdir", "1:/m"},          {"mv", "1:/m", "1:/m2"},
      {"rm", "1:/t.txt"},     {"cp", "@f.txt", "1:/f.txt"}, {"cp", "1:/docs/a.txt", "@a.txt"},
      {"cp", "1:/docs/a.txt", "1:/b.txt"}, {"cp", "@f.txt", "@g.txt"}, {"ls", "@f.txt"},
      {"cat", "@f.txt"},      {"df"},                     {"d", "get", "-d", "1"},
      {"user", "list"},       {"user", "get", "-d", "superadmin"},
  };
  for (const auto& args : runs) {
    std::string label;
    for (const auto& a : args) label += a + " ";
    CliRun r = Run(args, {}, {}, "", work);
    EXPECT_EQ(r.status, 0) << label << r.out << r.err;
    ASSERT_FALSE(r.Lines().empty()) << label;
    EXPECT_EQ(r.Lines().back(), kTiming) << label;
  }
  EXPECT_EQ(Run({"d"}).status, 0);  // the group's help
}

}  // namespace
}  // namespace orvo::e2e
