// Restart with data kept, start-up settings, and refused input that leaves the data untouched.
#include <sys/stat.h>

#include <fstream>

#include "fixture.h"
#include "support/process.h"

namespace orvo::emutest {
namespace {

class LifecycleTest : public EmulatorTest {};

TEST_F(LifecycleTest, RestartKeepsRecordsContentKeysAndPort) {
  json a = Mkdir("a");
  json f = Upload("f.bin", Bytes(5000, 3), a["file_id"], "1", 2048);
  json open = Must("/v2/file/create", {{"drive_id", "1"}, {"parent_file_id", "root"}, {"name", "open"}, {"type", "file"}},
                   201);
  HttpRequest("PUT", open["part_info_list"][0]["upload_url"], {}, "part", "");
  Must("/v2/user/create", {{"user_id", "u"}}, 201);
  std::string key = emu.Var("ORVO_ACCESS_KEY_ID"), endpoint = emu.endpoint();
  std::string cert_before;

  ASSERT_EQ(emu.Stop(), 0) << emu.Output();
  ASSERT_TRUE(emu.Restart()) << emu.error();
  EXPECT_EQ(emu.Var("ORVO_ACCESS_KEY_ID"), key);  // the generated pair is kept
  EXPECT_EQ(emu.endpoint(), endpoint);
  EXPECT_EQ(Names("root"), (std::vector<std::string>{"a", "open"}));
  EXPECT_EQ(Fetch(f["file_id"]).body, Bytes(5000, 3));
  EXPECT_EQ(Must("/v2/user/get", {{"user_id", "u"}})["user_id"], "u");
  json done = Must("/v2/file/complete", {{"drive_id", "1"}, {"file_id", open["file_id"]}, {"upload_id", open["upload_id"]}});
  EXPECT_EQ(done["size"], 4);
  EXPECT_EQ(Must("/v2/drive/get", {{"drive_id", "1"}})["used_size"], 5004);
}

TEST_F(LifecycleTest, EnvFileAndGivenKeys) {
  EXPECT_EQ(emu.Var("ORVO_DOMAIN_ID"), "orvo-local");
  EXPECT_EQ(emu.Var("ORVO_PROTOCOL"), "http");
  EXPECT_FALSE(emu.Var("ORVO_TARGET_HOST").empty());
  EXPECT_GE(emu.Var("ORVO_ACCESS_KEY_SECRET").size(), 20u);
  struct stat st {};
  ASSERT_EQ(stat((emu.dir() + "/data/emulator.env").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u);  // holds a secret: owner only

  Emulator other;
  ASSERT_TRUE(other.Start({"--access-key-id", "K1", "--access-key-secret", "S1", "--domain-id", "dom"}, true))
      << other.error();
  EXPECT_EQ(other.Var("ORVO_ACCESS_KEY_ID"), "K1");
  EXPECT_EQ(other.Var("ORVO_DOMAIN_ID"), "dom");
  EXPECT_FALSE(other.Var("ORVO_AUTH_HOST").empty());
  ApiClient c(other.endpoint(), "K1", "S1");
  EXPECT_EQ(c.Call("/v2/drive/get", {{"drive_id", "1"}}).Json()["domain_id"], "dom");
  ApiClient wrong(other.endpoint(), emu.Var("ORVO_ACCESS_KEY_ID"), emu.Var("ORVO_ACCESS_KEY_SECRET"));
  EXPECT_EQ(wrong.Call("/v2/drive/get", {{"drive_id", "1"}}).status, 403);
  // The certificate is made once and reused.
  std::ifstream in(other.dir() + "/data/tls/cert.pem");
  std::string cert((std::istreambuf_iterator<char>(in)), {});
  ASSERT_TRUE(other.Restart());
  std::ifstream again(other.dir() + "/data/tls/cert.pem");
  EXPECT_EQ(cert, std::string((std::istreambuf_iterator<char>(again)), {}));
}

TEST_F(LifecycleTest, BadCommandLinesAreRefused) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {}, {"--data"}, {"--data", emu.dir() + "/x", "--page-size", "0"},
           {"--data", emu.dir() + "/x", "--listen", "nowhere"},
           {"--data", emu.dir() + "/x", "--access-key-id", "only"},
           {"--data", emu.dir() + "/x", "--bogus", "1"}}) {
    std::vector<std::string> argv = {testsupport::EmulatorBinary()};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = testsupport::RunProcess(argv, {}, "", std::chrono::seconds(10));
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_FALSE(r.err.empty());
  }
}

TEST_F(LifecycleTest, BadInputIsRefusedAndChangesNothing) {
  Mkdir("keep");
  json f = Upload("f", "abc");
  std::string long_name(1025, 'n');
  struct Case {
    const char* path;
    std::string body;
    int status;
  } cases[] = {
      {"/v2/file/create", "{not json", 400},
      {"/v2/file/create", "[1,2]", 400},
      {"/v2/file/create", R"({"drive_id":"1","parent_file_id":"root","type":"folder"})", 400},
      {"/v2/file/create", R"({"drive_id":"1","parent_file_id":"root","name":"a/b","type":"folder"})", 400},
      {"/v2/file/create", R"({"drive_id":"1","parent_file_id":"root","name":"","type":"folder"})", 400},
      {"/v2/file/create", R"({"drive_id":"1","parent_file_id":"root","name":")" + long_name + R"(","type":"folder"})", 400},
      {"/v2/file/create", R"({"drive_id":"1","parent_file_id":"root","name":"x","type":"link"})", 400},
      {"/v2/file/create", R"({"drive_id":1,"parent_file_id":"root","name":"x","type":"folder"})", 400},
      {"/v2/file/create", R"({"drive_id":"1","parent_file_id":"root","name":"x","type":"file","size":-1})", 400},
      {"/v2/file/create", R"({"drive_id":"1","parent_file_id":"root","name":"x","type":"file","part_info_list":[{"part_number":0}]})", 400},
      {"/v2/file/create", R"({"drive_id":"1","parent_file_id":"nope","name":"x","type":"folder"})", 404},
      {"/v2/file/create", R"({"drive_id":"1; DROP TABLE files","parent_file_id":"root","name":"x","type":"folder"})", 404},
      {"/v2/file/list", R"({"drive_id":"1","parent_file_id":"root","limit":101})", 400},
      {"/v2/file/list", R"({"drive_id":"1","parent_file_id":"root","limit":-1})", 400},
      {"/v2/file/list", R"({"drive_id":"1","parent_file_id":"root","marker":"zz"})", 400},
      {"/v2/file/list", R"({"drive_id":"1","parent_file_id":"root","order_by":"name; --"})", 400},
      {"/v2/file/list", R"({"drive_id":"1"})", 400},
      {"/v2/file/get", R"({"drive_id":"1","file_id":"' OR 1=1 --"})", 404},
      {"/v2/file/update", R"({"drive_id":"1","file_id":")" + f["file_id"].get<std::string>() + R"(","name":"a/b"})", 400},
      {"/v2/file/update", R"({"drive_id":"1","file_id":")" + f["file_id"].get<std::string>() + R"(","starred":"yes"})", 400},
      {"/v2/user/create", R"({"user_name":"x"})", 400},
      {"/v2/user/create", R"({"user_id":"x","role":"god"})", 400},
      {"/v2/drive/create", R"({"drive_name":"x"})", 400},
      {"/v2/user/list", R"({"limit":1000})", 400},
  };
  for (const auto& c : cases) {
    auto r = api->CallRaw(c.path, c.body);
    EXPECT_EQ(r.status, c.status) << c.path << " " << c.body.substr(0, 120) << " -> " << r.body;
    EXPECT_FALSE(r.Json().value("code", "").empty()) << c.body.substr(0, 120);
    EXPECT_FALSE(r.Json().value("message", "").empty()) << c.body.substr(0, 120);
  }
  auto big = api->CallRaw("/v2/file/list", std::string(2 << 20, ' '));
  EXPECT_EQ(big.status, 413);
  EXPECT_EQ(Names("root"), (std::vector<std::string>{"f", "keep"}));
  EXPECT_EQ(Must("/v2/file/get", {{"drive_id", "1"}, {"file_id", f["file_id"]}})["name"], "f");
  EXPECT_EQ(Must("/v2/user/list", json::object())["items"].size(), 1u);
}

}  // namespace
}  // namespace orvo::emutest
