/*
 * Drives one emulator and the orvocli runs of a test. SetUp starts the emulator first, because the
 * api client and the environment of the runs are both built from the values emu then holds. Run
 * fills in process options and hands them to RunWith, which ends in a CliRun; its text goes
 * through Mask and SplitLines only when a test asks for it. Seeding goes through Api, while counts
 * and faults use the emulator's control paths. Apart from the start in SetUp, checks are EXPECTs,
 * so a mismatch is recorded and the helper still returns.
 */
#include "e2e_fixture.h"

#include <cstdlib>
#include <fstream>
#include <regex>

#include "support/process.h"

namespace orvo::e2e {

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // Strict less-than is what drops the empty piece after a final line end: "a\n\nb\n" gives "a",
  // "", "b", and "" gives no lines.
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string Mask(const std::string& text) {
  static const std::regex timing(R"(server/client: [0-9.KM]+/[0-9.KM]+ ms)");
  static const std::regex dateTime(R"([0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2})");
  static const std::regex requestId(R"("requestId":"[^"]*")");
  std::string s = std::regex_replace(text, timing, "server/client: N/M ms");
  s = std::regex_replace(s, dateTime, "YYYY-MM-DD hh:mm:ss");
  return std::regex_replace(s, requestId, R"("requestId":"ID")");
}

std::vector<std::string> SdkErrorLines(const std::string& code, const std::string& message, int status,
                                       const std::string& statusText) {
  const std::string code3 = std::to_string(status);
  // The status appears twice, as a number and at the start of the text: 503 gives
  // "statusCode":503,"statusMessage":"503 Service Unavailable". The closing "" stands for the
  // second of the two line ends, since SplitLines turns "...\n\n" into one empty last line.
  return {"SDKError:", "   Code: " + code, "   Message: " + message,
          R"(   Data: {"requestId":"ID","statusCode":)" + code3 + R"(,"statusMessage":")" + code3 + " " + statusText +
              R"("})",
          ""};
}

// Masks before splitting; out itself keeps the raw text, so JSON output can be parsed from it.
std::vector<std::string> CliRun::Lines() const { return SplitLines(Masked()); }
std::string CliRun::Masked() const { return Mask(out); }

void E2eTest::SetUp() {
  // The last argument 0 keeps a value that is already set, so a caller can choose another emulator
  // binary.
  setenv("ORVO_EMULATOR_BIN", ORVO_E2E_EMULATOR_BIN, 0);
  ASSERT_TRUE(emu.Start(EmulatorArgs())) << emu.error();
  api = std::make_unique<testsupport::ApiClient>(emu.endpoint(), emu.Var("ORVO_ACCESS_KEY_ID"),
                                                 emu.Var("ORVO_ACCESS_KEY_SECRET"));
  home = testsupport::MakeTempDir("orvo-e2e-home-");
}

void E2eTest::TearDown() {
  emu.Stop();
  const char* keep = getenv("ORVO_KEEP_TEST_DATA");
  // A variable set to the empty string counts as not set, so the folder is still removed.
  if (!(keep && *keep)) testsupport::RemoveTree(home);
}

CliRun E2eTest::Run(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                    const std::vector<std::string>& unset, const std::string& stdinText,
                    const std::string& cwd) {
  testsupport::ProcessOptions opts;
  opts.env = env;
  opts.unset_env = unset;
  opts.stdin_text = stdinText;
  opts.cwd = cwd;
  return RunWith(args, std::move(opts));
}

CliRun E2eTest::RunWith(const std::vector<std::string>& args, testsupport::ProcessOptions opts) {
  // Set aside so the base environment can be laid down first and the caller's variables put over
  // it.
  std::map<std::string, std::string> env = std::move(opts.env);
  opts.inherit_env = false;
  const char* path = getenv("PATH");
  opts.env = emu.env();
  opts.env["PATH"] = path ? path : "/usr/bin:/bin";
  opts.env["HOME"] = home;
  opts.env["TZ"] = "UTC";
  for (const auto& [k, v] : env) opts.env[k] = v;
  // Removal comes last, so a name in both env and unset_env ends up absent, even PATH or HOME.
  for (const auto& k : opts.unset_env) opts.env.erase(k);
  opts.unset_env.clear();
  // Replaces whatever timeout the caller put in opts.
  opts.timeout = std::chrono::seconds(60);
  std::vector<std::string> argv = {ORVOCLI_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  testsupport::ProcessResult r = testsupport::RunProcess(argv, opts);
  EXPECT_TRUE(r.spawn_error.empty()) << r.spawn_error;
  EXPECT_FALSE(r.timed_out) << "orvocli did not end: " << r.out;
  return CliRun{r.out, r.err, r.status};
}

json E2eTest::Api(const std::string& path, const json& body, int status) {
  testsupport::HttpResponse r = api->Call(path, body);
  // A wrong status does not stop the test; the caller gets the body that came, which is why
  // callers read ids with a default of "".
  EXPECT_EQ(r.status, status) << path << " " << body.dump() << " -> " << r.body << r.error;
  return r.Json();
}

std::string E2eTest::Folder(const std::string& name, const std::string& parent, const std::string& drive) {
  json r = Api("/v2/file/create",
               {{"drive_id", drive}, {"parent_file_id", parent}, {"name", name}, {"type", "folder"}}, 201);
  return r.value("file_id", "");
}

// Three steps: create with one part announced, PUT the bytes to the upload_url of the answer, then
// complete with the upload_id and the etag that the PUT returned.
std::string E2eTest::FileWith(const std::string& name, const std::string& content, const std::string& parent,
                              const std::string& drive) {
  json created = Api("/v2/file/create",
                     {{"drive_id", drive},
                      {"parent_file_id", parent},
                      {"name", name},
                      {"type", "file"},
                      {"size", content.size()},
                      {"part_info_list", json::array({{{"part_number", 1}}})}},
                     201);
  std::string id = created.value("file_id", "");
  // An answer without parts leaves nothing to send, so the upload and the completion are skipped.
  if (!created.contains("part_info_list")) return id;
  std::string url = created["part_info_list"][0].value("upload_url", "");
  testsupport::HttpResponse put = testsupport::HttpRequest("PUT", url, {}, content);
  EXPECT_EQ(put.status, 200) << put.body << put.error;
  Api("/v2/file/complete",
      {{"drive_id", drive},
       {"file_id", id},
       {"upload_id", created.value("upload_id", "")},
       {"part_info_list", json::array({{{"part_number", 1}, {"etag", put.Header("etag")}}})}});
  return id;
}

json E2eTest::Stats() {
  testsupport::HttpResponse r = api->Control("GET", "/_emulator/stats");
  EXPECT_EQ(r.status, 200) << r.body << r.error;
  return r.Json();
}

int64_t E2eTest::Calls(const std::string& path) {
  json s = Stats();
  // A path with no entry counts as 0. Without this check, operator[] would insert a null and
  // get<int64_t> would throw.
  if (!s.contains("paths") || !s["paths"].contains(path)) return 0;
  return s["paths"][path].get<int64_t>();
}

void E2eTest::ResetStats() {
  testsupport::HttpResponse r = api->Control("DELETE", "/_emulator/stats");
  EXPECT_EQ(r.status, 200) << r.body << r.error;
}

void E2eTest::Fault(const json& faults) {
  testsupport::HttpResponse r = api->Control("POST", "/_emulator/faults", faults);
  EXPECT_EQ(r.status, 200) << r.body << r.error;
}

// j is taken by value, so the caller's document stays as it was and the copy is changed in place.
json Rewritten(json j, const std::string& key, const std::function<std::string(const std::string&)>& fn) {
  if (j.is_object()) {
    // Only a string directly under key goes to fn; other values are searched further. With key
    // "name", {"name":"a","x":{"name":"b"}} has both texts changed, but the "c" in {"name":["c"]}
    // stays. The json(...) wrapper gives both branches the same type.
    for (auto& [k, v] : j.items()) v = k == key && v.is_string() ? json(fn(v.get<std::string>())) : Rewritten(v, key, fn);
  } else if (j.is_array()) {
    for (auto& v : j) v = Rewritten(v, key, fn);
  }
  return j;
}

}  // namespace orvo::e2e
