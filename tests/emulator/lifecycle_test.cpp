// Restart with data kept, start-up settings, and refused input that leaves the data untouched.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "fixture.h"
#include "support/process.h"

namespace orvo::emutest {
namespace {

// Starts, stops and restarts emulator processes and compares what the API and the data folder show
// before and after. State can pass from one run to the next only through that folder, so the
// restart tests note what they need first, stop the process, and then look at the files or start
// it again. Other tests run a second emulator beside the fixture's one to try keys, TLS and
// secrets, or run the binary with command lines it must refuse. The last test sends bad requests
// to a running emulator and then checks that its records are unchanged.
class LifecycleTest : public EmulatorTest {};

TEST_F(LifecycleTest, RestartKeepsRecordsContentKeysAndPort) {
  json a = Mkdir("a");
  // 5000 bytes in parts of 2048 make three parts of 2048, 2048 and 904 bytes, so the content read
  // back after the restart has to be joined in the right order.
  json f = Upload("f.bin", Bytes(5000, 3), a["file_id"], "1", 2048);
  // This upload stays open across the restart, with its one part stored but not completed.
  json open = Must("/v2/file/create", {{"drive_id", "1"}, {"parent_file_id", "root"}, {"name", "open"}, {"type", "file"}},
                   201);
  HttpRequest("PUT", open["part_info_list"][0]["upload_url"], {}, "part", "");
  Must("/v2/user/create", {{"user_id", "u"}}, 201);
  std::string key = emu.Var("ORVO_ACCESS_KEY_ID"), endpoint = emu.endpoint();
  std::string cert_before;

  // Stop returns the exit status. Zero means the process ended by itself; one that was killed
  // would give 128 plus the signal number.
  ASSERT_EQ(emu.Stop(), 0) << emu.Output();
  ASSERT_TRUE(emu.Restart()) << emu.error();
  EXPECT_EQ(emu.Var("ORVO_ACCESS_KEY_ID"), key);  // the generated pair is kept
  // The API client was built in SetUp and is not rebuilt after the restart. The calls below work
  // only because the address, the port and the key pair all stay the same.
  EXPECT_EQ(emu.endpoint(), endpoint);
  // The file whose upload is still open is listed too.
  EXPECT_EQ(Names("root"), (std::vector<std::string>{"a", "open"}));
  EXPECT_EQ(Fetch(f["file_id"]).body, Bytes(5000, 3));
  EXPECT_EQ(Must("/v2/user/get", {{"user_id", "u"}})["user_id"], "u");
  // Uses the file and upload ids handed out before the restart, and finds the 4 bytes stored then.
  json done = Must("/v2/file/complete", {{"drive_id", "1"}, {"file_id", open["file_id"]}, {"upload_id", open["upload_id"]}});
  EXPECT_EQ(done["size"], 4);
  // 5000 bytes of f.bin plus the 4 just completed; the folder adds nothing.
  EXPECT_EQ(Must("/v2/drive/get", {{"drive_id", "1"}})["used_size"], 5004);
}

// Skips names that begin with a dot, which covers "." and "..". A folder that cannot be opened
// gives an empty list, just like an empty one.
static std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> out;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') out.push_back(e->d_name);
    closedir(d);
  }
  return out;
}

TEST_F(LifecycleTest, StopDuringAnUploadLeavesNoHalfPart) {
  json c = Must("/v2/file/create", {{"drive_id", "1"}, {"parent_file_id", "root"}, {"name", "f"}, {"type", "file"}},
                201);
  std::string url = c["part_info_list"][0]["upload_url"];
  std::string target = url.substr(url.find('/', 7));
  // A raw socket lets the request stay unfinished, with its connection held open while the
  // emulator stops.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(emu.port()));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // Announces 1000000 bytes, of which only 4096 are sent, so the emulator is left waiting for the
  // rest.
  std::string head = "PUT " + target + " HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000\r\n\r\n";
  std::string part(4096, 'p');
  ASSERT_GT(send(fd, head.data(), head.size(), 0), 0);
  ASSERT_GT(send(fd, part.data(), part.size(), 0), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the part is being received
  EXPECT_EQ(emu.Stop(), 0) << emu.Output();  // a clean end, not the fixture's SIGKILL
  // Closed only after the stop. Closing earlier would end the upload by a lost connection, which
  // is a different case.
  close(fd);
  EXPECT_TRUE(FilesIn(emu.dir() + "/data/parts").empty());
  ASSERT_TRUE(emu.Restart()) << emu.error();
  json done = Must("/v2/file/complete", {{"drive_id", "1"}, {"file_id", c["file_id"]}, {"upload_id", c["upload_id"]}});
  // The 4096 bytes that arrived were never recorded as a part, so the upload completes as an empty
  // file.
  EXPECT_EQ(done["size"], 0);
}

TEST_F(LifecycleTest, EnvFileAndGivenKeys) {
  EXPECT_EQ(emu.Var("ORVO_DOMAIN_ID"), "orvo-local");
  EXPECT_EQ(emu.Var("ORVO_PROTOCOL"), "http");
  EXPECT_FALSE(emu.Var("ORVO_TARGET_HOST").empty());
  EXPECT_GE(emu.Var("ORVO_ACCESS_KEY_SECRET").size(), 20u);
  struct stat st {};
  ASSERT_EQ(stat((emu.dir() + "/data/emulator.env").c_str(), &st), 0);
  // The mask 077 covers the group and other bits: mode 0600 gives 0, while 0644 would give 044.
  EXPECT_EQ(st.st_mode & 077, 0u);  // holds a secret: owner only
  ASSERT_EQ(stat((emu.dir() + "/data/meta.db").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u);

  Emulator other;
  ASSERT_TRUE(other.Start({"--access-key-id", "K1", "--access-key-secret", "S1", "--domain-id", "dom"}, true))
      << other.error();
  EXPECT_EQ(other.Var("ORVO_ACCESS_KEY_ID"), "K1");
  EXPECT_EQ(other.Var("ORVO_DOMAIN_ID"), "dom");
  EXPECT_FALSE(other.Var("ORVO_AUTH_HOST").empty());
  ApiClient c(other.endpoint(), "K1", "S1");
  EXPECT_EQ(c.Call("/v2/drive/get", {{"drive_id", "1"}}).Json()["domain_id"], "dom");
  // Signs with the first emulator's generated key pair, which the second one does not know.
  ApiClient wrong(other.endpoint(), emu.Var("ORVO_ACCESS_KEY_ID"), emu.Var("ORVO_ACCESS_KEY_SECRET"));
  EXPECT_EQ(wrong.Call("/v2/drive/get", {{"drive_id", "1"}}).status, 403);
  // The certificate is made once and reused.
  std::ifstream in(other.dir() + "/data/tls/cert.pem");
  std::string cert((std::istreambuf_iterator<char>(in)), {});
  ASSERT_TRUE(other.Restart());
  std::ifstream again(other.dir() + "/data/tls/cert.pem");
  EXPECT_EQ(cert, std::string((std::istreambuf_iterator<char>(again)), {}));
}

TEST_F(LifecycleTest, TokensAreNotStoredInTheClear) {
  json tok = Must("/v2/user/get_access_token", {{"user_id", "superadmin"}, {"role", "superadmin"}});
  ASSERT_EQ(emu.Stop(), 0);  // folds the write-ahead log into the database file
  std::string stored;
  // Both files are searched, so a token left in the log would be found as well. If the log file is
  // gone after the stop, its stream yields nothing and adds nothing.
  for (const char* f : {"/data/meta.db", "/data/meta.db-wal"}) {
    std::ifstream in(emu.dir() + f, std::ios::binary);
    stored += std::string((std::istreambuf_iterator<char>(in)), {});
  }
  // Without this check an unreadable database would let the two searches below pass, as nothing
  // can be found in an empty string.
  ASSERT_FALSE(stored.empty());
  EXPECT_EQ(stored.find(tok["access_token"].get<std::string>()), std::string::npos);
  EXPECT_EQ(stored.find(tok["refresh_token"].get<std::string>()), std::string::npos);
  ASSERT_TRUE(emu.Restart());
  ApiClient bearer(emu.endpoint(), "", "");
  // The token was issued before the stop, so the restarted emulator has to recognise it from what
  // it stored, although the token's text is not in the files.
  bearer.SetBearer(tok["access_token"]);
  EXPECT_EQ(bearer.Call("/v2/drive/get", {{"drive_id", "1"}}).status, 200);  // still valid after a restart
}

// Linux separates the arguments in this file with NUL bytes. They stay in the returned string, and
// find searches past them. If the process is gone, the result is empty.
static std::string CommandLineOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

TEST_F(LifecycleTest, SecretsComeFromFilesOrTheEnvironment) {
  std::string file = emu.dir() + "/secret.txt";
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // emulator starts. The client below signs without the newline, which therefore must not count as
  // part of the secret.
  std::ofstream(file) << "file-secret\n";
  Emulator from_file;
  ASSERT_TRUE(from_file.Start({"--access-key-id", "KF", "--access-key-secret-file", file})) << from_file.error();
  EXPECT_EQ(ApiClient(from_file.endpoint(), "KF", "file-secret").Call("/v2/drive/get", {{"drive_id", "1"}}).status, 200);
  EXPECT_EQ(from_file.Var("ORVO_ACCESS_KEY_SECRET"), "file-secret");  // the client's settings still carry it
  EXPECT_EQ(CommandLineOf(from_file.pid()).find("file-secret"), std::string::npos);

  Emulator from_env;
  // Set before Start, because a process receives its environment when it is launched.
  from_env.SetEnv({{"ORVO_EMULATOR_ACCESS_KEY_SECRET", "env-secret"},
                   {"ORVO_EMULATOR_STS_ACCESS_KEY_SECRET", "sts-env-secret"},
                   {"ORVO_EMULATOR_STS_SECURITY_TOKEN", "sts-env-token"}});
  ASSERT_TRUE(from_env.Start({"--access-key-id", "KE", "--sts-access-key-id", "SE"})) << from_env.error();
  EXPECT_EQ(ApiClient(from_env.endpoint(), "KE", "env-secret").Call("/v2/drive/get", {{"drive_id", "1"}}).status, 200);
  // Temporary credentials have three pieces: the id came as an option, the secret and the token
  // from the environment.
  ApiClient sts(from_env.endpoint(), "SE", "sts-env-secret");
  sts.SetSecurityToken("sts-env-token");
  EXPECT_EQ(sts.Call("/v2/drive/get", {{"drive_id", "1"}}).status, 200);
  EXPECT_EQ(ApiClient(from_env.endpoint(), "KE", "wrong").Call("/v2/drive/get", {{"drive_id", "1"}}).status, 403);
  std::string cmdline = CommandLineOf(from_env.pid());
  // Finding the key id proves that the command line was really read, which gives the next check
  // its meaning.
  EXPECT_NE(cmdline.find("KE"), std::string::npos);
  // Both secrets set above contain this word, so one search covers the two.
  EXPECT_EQ(cmdline.find("secret"), std::string::npos);
}

TEST_F(LifecycleTest, BadCommandLinesAreRefused) {
  std::string secret = emu.dir() + "/s.txt";
  std::ofstream(secret) << "s";
  // In order: no options, an option without its value, a page size of zero, an unusable listen
  // address, a key id without a secret, an unknown option, a secret given both directly and by
  // file, a secret file that does not exist, and a temporary key without its token.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {}, {"--data"}, {"--data", emu.dir() + "/x", "--page-size", "0"},
           {"--data", emu.dir() + "/x", "--listen", "nowhere"},
           {"--data", emu.dir() + "/x", "--access-key-id", "only"},
           {"--data", emu.dir() + "/x", "--bogus", "1"},
           {"--data", emu.dir() + "/x", "--access-key-id", "K", "--access-key-secret", "s", "--access-key-secret-file",
            secret},
           {"--data", emu.dir() + "/x", "--access-key-id", "K", "--access-key-secret-file", emu.dir() + "/missing"},
           {"--data", emu.dir() + "/x", "--sts-access-key-id", "S", "--sts-access-key-secret-file", secret}}) {
    std::vector<std::string> argv = {testsupport::EmulatorBinary()};
    argv.insert(argv.end(), args.begin(), args.end());
    // The limit bounds the wait, since a command line that was accepted would start a server that
    // keeps running.
    auto r = testsupport::RunProcess(argv, {}, "", std::chrono::seconds(10));
    // Status 2 tells a refusal from a normal end and from death by a signal.
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_FALSE(r.err.empty());
  }
}

TEST_F(LifecycleTest, BadInputIsRefusedAndChangesNothing) {
  Mkdir("keep");
  json f = Upload("f", "abc");
  std::string long_name(1025, 'n');
  // The drive holds 100 bytes, so the case below that creates a file of size 101 is over by a
  // single byte.
  std::string tiny = Must("/v2/drive/create", {{"drive_name", "tiny"}, {"owner", "superadmin"}, {"total_size", 100}},
                          201)["drive_id"];
  json open = Must("/v2/file/create", {{"drive_id", tiny}, {"parent_file_id", "root"}, {"name", "open"}, {"type", "file"}},
                   201);
  // Ends in a comma and leaves the object open. Each case that uses it adds the last field and the
  // closing brace.
  std::string parts_of_open = R"({"drive_id":")" + tiny + R"(","file_id":")" + open["file_id"].get<std::string>() +
                              R"(","upload_id":")" + open["upload_id"].get<std::string>() + R"(",)";
  // Bodies are raw text, because a JSON object could not express broken syntax. Malformed or
  // out-of-range input gets 400, while a well-formed id that matches nothing gets 404. Ids and the
  // sort field that contain SQL must be handled as plain values, which the record checks after the
  // loop confirm.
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
      {"/v2/file/create", R"({"drive_id":")" + tiny + R"(","parent_file_id":"root","name":"x","type":"file","size":101})", 400},
      {"/v2/file/list_uploaded_parts", parts_of_open + R"("part_number_marker":"x"})", 400},
      {"/v2/file/list_uploaded_parts", parts_of_open + R"("part_number_marker":"-2"})", 400},
      {"/v2/drive/update", R"({"drive_id":"1","total_size":-2})", 400},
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
    // value() needs an object and throws on any other JSON value, so a refusal must be a JSON
    // object with both fields filled.
    EXPECT_FALSE(r.Json().value("code", "").empty()) << c.body.substr(0, 120);
    EXPECT_FALSE(r.Json().value("message", "").empty()) << c.body.substr(0, 120);
  }
  // 2 << 20 is 2097152 spaces. Blank text is not valid JSON either, so 413 rather than 400 shows
  // that the size is judged before the content.
  auto big = api->CallRaw("/v2/file/list", std::string(2 << 20, ' '));
  EXPECT_EQ(big.status, 413);
  // Most refused creates used the name "x" in this folder, so any that got through would show up
  // here.
  EXPECT_EQ(Names("root"), (std::vector<std::string>{"f", "keep"}));
  EXPECT_EQ(Names("root", tiny), (std::vector<std::string>{"open"}));
  EXPECT_EQ(Must("/v2/file/get", {{"drive_id", "1"}, {"file_id", f["file_id"]}})["name"], "f");
  // This test creates no user successfully, so the single one was there from the start and the
  // refused calls added none.
  EXPECT_EQ(Must("/v2/user/list", json::object())["items"].size(), 1u);
}

}  // namespace
}  // namespace orvo::emutest
