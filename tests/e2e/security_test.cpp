// Security checks end to end: no secret in logs, traces or error texts;
// TLS verified by default; the profiling listener on loopback only; local
// programs run without a shell; downloads that stay in their destination.
// (The emulator's refusal of unsigned, wrongly signed, expired and
// cross-owner requests is covered by tests/emulator/auth_test.cpp.)
#include <arpa/inet.h>
#include <dirent.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "e2e_fixture.h"
#include "support/process.h"

namespace orvo::e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string kTiming = "server/client: N/M ms";

// Every run's output and the log file, for the secret scan.
struct Transcript {
  std::string text;
  void Add(const std::string& label, const CliRun& r) { text += "== " + label + "\n" + r.out + r.err; }
};

class SecurityTest : public E2eTest {
 protected:
  // Like E2eTest::SetUp, with the emulator's TLS listener as well.
  void SetUp() override {
    setenv("ORVO_EMULATOR_BIN", ORVO_E2E_EMULATOR_BIN, 0);
    ASSERT_TRUE(emu.Start(EmulatorArgs(), /*tls=*/true)) << emu.error();
    ASSERT_FALSE(emu.Var("ORVO_AUTH_HOST").empty());
    ASSERT_FALSE(emu.Var("SSL_CERT_FILE").empty());
    api = std::make_unique<testsupport::ApiClient>(emu.endpoint(), emu.Var("ORVO_ACCESS_KEY_ID"),
                                                   emu.Var("ORVO_ACCESS_KEY_SECRET"));
    home = testsupport::MakeTempDir("orvo-e2e-home-");
    work = home + "/w";
    fs::create_directories(work);
  }
  CliRun RunIn(const std::vector<std::string>& args, const std::string& cwd,
               const std::map<std::string, std::string>& env = {}) {
    return Run(args, env, {}, "", cwd);
  }
  std::string work;
};

// Secrets of the emulator: the key secret (40 hex), access and refresh
// tokens (48 hex), link signatures (the value of "signature=").
void ExpectNoSecret(const std::string& text, const std::string& keySecret) {
  EXPECT_EQ(text.find(keySecret), std::string::npos) << "key secret shown";
  static const std::regex token("(^|[^0-9a-f])([0-9a-f]{48})([^0-9a-f]|$)");
  std::smatch m;
  EXPECT_FALSE(std::regex_search(text, m, token)) << "token shown: " << m.str(2);
  static const std::regex signature("[?&]signature=([^*&\"\\s][^&\"\\s]*)");
  EXPECT_FALSE(std::regex_search(text, m, signature)) << "link signature shown: " << m.str(0);
}

TEST_F(SecurityTest, NoSecretInLogsTracesOrErrors) {
  std::ofstream(work + "/up.txt") << "some content";
  const std::string consoleLog = home + "/console.json";
  std::ofstream(consoleLog) << R"({"LogFile": ""})";
  // A preset token (replaced by the one the start-up requests) must not show either.
  json preset = Api("/v2/user/get_access_token", {{"user_id", "superadmin"}, {"role", "superadmin"}});
  std::map<std::string, std::string> env = {{"DEBUG", "vesk,credential"},
                                            {"ORVO_USE_TOKEN", "1"},
                                            {"ORVO_ACCESS_TOKEN", "Bearer " + preset.value("access_token", "")}};
  Transcript all;
  // Once with the log file (info and above) and once without one (every
  // record, debug included, on standard output).
  int round = 0;
  for (const std::vector<std::string>& logArgs : {std::vector<std::string>{}, {"--config", consoleLog}}) {
    const std::string n = std::to_string(++round);
    auto run = [&](std::vector<std::string> args, int status = 0) {
      args.insert(args.begin(), logArgs.begin(), logArgs.end());
      CliRun r = RunIn(args, work, env);
      EXPECT_EQ(r.status, status) << r.err;
      std::string label;
      for (const auto& a : args) label += a + " ";
      all.Add(label, r);
      return r;
    };
    run({"ls", "1:/"});
    run({"cp", "@up.txt", "1:/up" + n + ".txt"});
    run({"cp", "1:/up" + n + ".txt", "@down" + n + ".txt"});
    run({"cat", "1:/up" + n + ".txt"});
    // The created record's upload link is shown without its signature.
    CliRun touched = run({"touch", "1:/touched" + n + ".txt"});
    EXPECT_THAT(touched.Lines(), ::testing::Contains(::testing::MatchesRegex(
                                     R"( *"upload_url": "http://[^"]*[?&]signature=\*\*\*\*")")))
        << touched.out;
    // Failures whose texts carry a link: an expired part link (renewed) and
    // downloads whose connections are dropped until the command gives up.
    Fault({{"expire_links", 1}});
    run({"cp", "@up.txt", "1:/again" + n + ".txt"});
    Fault({{"drop_connections", {{"count", 20}, {"path", "/_storage/dl"}}}});
    CliRun dropped = run({"cp", "1:/up" + n + ".txt", "@lost" + n + ".txt"}, 1);
    EXPECT_THAT(dropped.out, HasSubstr("1 of 1 files failed")) << dropped.out;
    api->Control("DELETE", "/_emulator/faults");
    run({"ls", "1:/nope"}, 1);
  }
  all.text += ReadAll(home + "/.orvocli/orvocli.log");
  // The traces did run, with their headers masked, and the links did reach the records.
  EXPECT_THAT(all.text, HasSubstr("> authorization: Bear****"));
  EXPECT_THAT(all.text, HasSubstr("> authorization: zrc ****"));
  EXPECT_THAT(all.text, HasSubstr("signature=****"));
  EXPECT_THAT(all.text, HasSubstr("Call:orvoClient.GetDownloadUrl"));
  ExpectNoSecret(all.text, emu.Var("ORVO_ACCESS_KEY_SECRET"));
}

TEST_F(SecurityTest, TlsIsVerifiedByDefault) {
  const std::string tlsHost = emu.Var("ORVO_AUTH_HOST");
  std::map<std::string, std::string> https = {
      {"ORVO_PROTOCOL", "https"}, {"ORVO_ENDPOINT", tlsHost}, {"ORVO_TARGET_HOST", tlsHost}, {"SSL_CERT_FILE", ""}};
  CliRun refused = RunIn({"ls", "1:/"}, work, https);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.Lines(),
            (std::vector<std::string>{"", "path: 1:/",
                                      "Post \"https://" + tlsHost +
                                          "/v2/file/list\": SSL certificate problem: self-signed certificate",
                                      kTiming}));
  https["SSL_CERT_FILE"] = emu.Var("SSL_CERT_FILE");
  CliRun trusted = RunIn({"ls", "1:/"}, work, https);
  EXPECT_EQ(trusted.Lines(), (std::vector<std::string>{"", "path: 1:/", kTiming}));

  // The token request always goes over TLS: refused without the certificate,
  // which ends the command (it never goes on with the key pair).
  fs::remove(home + "/.orvocli/orvocli.log");
  CliRun token = RunIn({"ls", "1:/"}, work, {{"ORVO_USE_TOKEN", "1"}, {"SSL_CERT_FILE", ""}});
  EXPECT_EQ(token.status, 1);
  EXPECT_EQ(token.out, emu.endpoint() + "\n");  // the host line, nothing of the command
  EXPECT_THAT(token.err, HasSubstr(" the access token request failed: Post \"https://" + tlsHost +
                                   "/v2/user/get_access_token\": SSL certificate problem: self-signed certificate\n"));
  std::string log = ReadAll(home + "/.orvocli/orvocli.log");
  EXPECT_THAT(log, HasSubstr("Method:GetAccessToken\terror:Post \"https://" + tlsHost +
                             "/v2/user/get_access_token\": SSL certificate problem: self-signed certificate"));
  fs::remove(home + "/.orvocli/orvocli.log");
  RunIn({"ls", "1:/"}, work, {{"ORVO_USE_TOKEN", "1"}});
  log = ReadAll(home + "/.orvocli/orvocli.log");
  EXPECT_THAT(log, HasSubstr("expireTime:"));
  EXPECT_THAT(log, Not(HasSubstr("SSL certificate problem")));
}

// Token mode acts as the configured user or not at all: a refused token
// request ends the command before any call (the administrator's key pair is
// never used instead), and a token near its expiry is renewed where it came
// from, over TLS.
class TokenModeTest : public SecurityTest {
 protected:
  // Every token expires within the renewal window: each call renews first.
  std::vector<std::string> EmulatorArgs() const override { return {"--token-ttl", "3"}; }
};

TEST_F(TokenModeTest, RefusedTokenStopsTheCommand) {
  ResetStats();
  CliRun r = RunIn({"ls", "1:/"}, work, {{"ORVO_USE_TOKEN", "1"}, {"ORVO_AUTH_PATH", "/v2/no_token_here"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, emu.endpoint() + "\n");  // the host line only
  std::vector<std::string> err = SplitLines(r.err);
  ASSERT_EQ(err.size(), 4u) << r.err;
  EXPECT_THAT(err[0], ::testing::MatchesRegex("[0-9/]{10} [0-9:]{8} the access token request failed: SDKError:"));
  EXPECT_EQ(err[1], "   Code: SpecificAPINotFound");
  // Nothing but the token request reached the service.
  EXPECT_EQ(Stats().value("total", -1), 1) << Stats().dump();
}

// A command whose path names its drive would send its first listing during
// the start-up: the refused token ends the command first, just the same.
TEST_F(TokenModeTest, RefusedTokenStopsACommandWhosePathNamesItsDrive) {
  std::map<std::string, std::string> refused = {{"ORVO_USE_TOKEN", "1"}, {"ORVO_AUTH_PATH", "/v2/no_token_here"}};
  Folder("docs");
  ResetStats();
  CliRun root = RunIn({"ls", "1:/"}, work, refused);
  EXPECT_EQ(Stats().value("total", -1), 1) << Stats().dump();
  ResetStats();
  CliRun named = RunIn({"ls", "1:/docs/sub"}, work, refused);
  EXPECT_EQ(Stats().value("total", -1), 1) << Stats().dump();
  EXPECT_EQ(named.status, 1);
  EXPECT_EQ(named.out, emu.endpoint() + "\n");
  // The same lines on standard error, past their time stamps.
  std::vector<std::string> a = SplitLines(root.err), b = SplitLines(named.err);
  ASSERT_EQ(a.size(), b.size()) << root.err << named.err;
  ASSERT_FALSE(a.empty());
  EXPECT_EQ(a[0].substr(20), b[0].substr(20));
  for (size_t i = 1; i < a.size(); ++i) EXPECT_EQ(Mask(a[i]), Mask(b[i]));
}

// The listing sent during the start-up goes with the token, as the user it
// names: ann may not read drive 1, whatever the key pair could.
TEST_F(TokenModeTest, AListingSentAheadActsAsTheTokensUser) {
  Api("/v2/user/create", {{"user_id", "ann"}, {"role", "user"}}, 201);
  Folder("docs");
  ResetStats();
  CliRun r = RunIn({"ls", "1:/docs"}, work,
                   {{"ORVO_USE_TOKEN", "1"}, {"ORVO_DEFAULT_USER_ID", "ann"}, {"ORVO_DEFAULT_USER_ROLE", "user"}});
  EXPECT_EQ(r.status, 1);
  std::vector<std::string> lines = r.Lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "   Code: ForbiddenNoPermission"), 1) << r.out;
  EXPECT_EQ(Calls("/v2/file/list"), 1) << Stats().dump();
}

TEST_F(TokenModeTest, TheTokenActsAsItsUserAndIsRenewedOverTls) {
  Api("/v2/user/create", {{"user_id", "ann"}, {"role", "user"}}, 201);
  std::map<std::string, std::string> asAnn = {
      {"ORVO_USE_TOKEN", "1"}, {"ORVO_DEFAULT_USER_ID", "ann"}, {"ORVO_DEFAULT_USER_ROLE", "user"}};
  // Drive 1 is superadmin's: ann may not read it.
  CliRun refused = RunIn({"ls", "1:/"}, work, asAnn);
  EXPECT_EQ(refused.status, 1);
  ASSERT_GE(refused.Lines().size(), 5u) << refused.out;
  EXPECT_EQ(refused.Lines()[3], "SDKError:") << refused.out;
  EXPECT_EQ(refused.Lines()[4], "   Code: ForbiddenNoPermission") << refused.out;

  ResetStats();
  CliRun listed = RunIn({"ls", "1:/"}, work, {{"ORVO_USE_TOKEN", "1"}});
  EXPECT_EQ(listed.status, 0) << listed.out << listed.err;
  EXPECT_EQ(listed.Lines(), (std::vector<std::string>{emu.endpoint(), "", "path: 1:/", kTiming}));
  // The start-up's two calls and the listing each renewed the token first.
  EXPECT_EQ(Calls("/v2/oauth/token"), 3) << Stats().dump();
}

// The listening TCP sockets of a process: "address:port" texts as
// /proc/net/tcp{,6} spell them ("0100007F:17AC" is 127.0.0.1:6060).
std::vector<std::string> ListeningSockets(pid_t pid) {
  std::set<std::string> inodes;
  std::string fdDir = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(fdDir, ec)) {
    std::string target = fs::read_symlink(e.path(), ec).string();
    if (target.rfind("socket:[", 0) == 0) inodes.insert(target.substr(8, target.size() - 9));
  }
  std::vector<std::string> out;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::istringstream in(ReadAll(table));
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::istringstream f(line);
      std::string sl, local, remote, state, queues, timer, retr, uid, timeout, inode;
      f >> sl >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode;
      if (state == "0A" && inodes.count(inode)) out.push_back(local);
    }
  }
  return out;
}

pid_t FindProcessWith(const std::string& marker) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmdline = ReadAll(e.path().string() + "/cmdline");
    if (cmdline.find(marker) != std::string::npos && cmdline.find(ORVOCLI_BIN) != std::string::npos)
      return static_cast<pid_t>(std::stol(name));
  }
  return -1;
}

std::vector<std::string> OtherIpv4Addresses() {
  std::vector<std::string> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
    char buf[INET_ADDRSTRLEN];
    auto* in = reinterpret_cast<sockaddr_in*>(a->ifa_addr);
    inet_ntop(AF_INET, &in->sin_addr, buf, sizeof buf);
    if (std::string(buf).rfind("127.", 0) != 0) out.push_back(buf);
  }
  freeifaddrs(list);
  return out;
}

TEST_F(SecurityTest, ProfilingListenerAnswersOnLoopbackOnly) {
  // Port 6060 is shared by every orvocli of the machine; a run that finds
  // it taken has no listener, so a few tries are allowed.
  for (int attempt = 0; attempt < 5; ++attempt) {
    const std::string marker = "1:/probe-" + std::to_string(getpid()) + "-" + std::to_string(attempt);
    Fault({{"delay", {{"count", 2}, {"ms", 1500}, {"path", "/v2/file/list"}}}});
    auto running = std::async(std::launch::async, [&] { return RunIn({"ls", marker}, work); });
    pid_t pid = -1;
    std::vector<std::string> sockets;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(2500);
    while (std::chrono::steady_clock::now() < deadline && sockets.empty()) {
      if (pid < 0) pid = FindProcessWith(marker);
      if (pid > 0) sockets = ListeningSockets(pid);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::string cmdline;
    std::vector<int> otherStatuses;
    if (!sockets.empty()) {
      cmdline = testsupport::HttpRequest("GET", "http://127.0.0.1:6060/debug/pprof/cmdline").body;
      for (const auto& addr : OtherIpv4Addresses())
        otherStatuses.push_back(testsupport::HttpRequest("GET", "http://" + addr + ":6060/debug/pprof/cmdline").status);
    }
    CliRun r = running.get();
    EXPECT_EQ(r.status, 1);  // the probe's path is not there
    if (sockets.empty()) continue;
    EXPECT_EQ(sockets, std::vector<std::string>{"0100007F:17AC"});
    EXPECT_THAT(cmdline, HasSubstr(marker));
    for (int status : otherStatuses) EXPECT_EQ(status, 0) << "answered on another address";
    return;
  }
  GTEST_SKIP() << "port 6060 stayed taken by other processes";
}

TEST_F(SecurityTest, LocalProgramsRunWithoutAShell) {
  const std::string dir = work + "/names";
  fs::create_directories(dir);
  const std::vector<std::string> names = {"$(touch pwned)", ";touch pwned", "`touch pwned`", "a b",
                                          "|touch pwned",   "&& touch pwned", "-la",          "--help"};
  const std::string mixed = "x $(touch pwned);`touch pwned`|touch pwned&&touch pwned";
  for (const auto& n : names) std::ofstream(dir + "/" + n) << "x\n";
  std::ofstream(dir + "/" + mixed) << "x\n";
  for (const auto& n : names) {
    EXPECT_EQ(RunIn({"cat", "@" + n}, dir).Lines(), (std::vector<std::string>{"x", kTiming})) << n;
    EXPECT_EQ(RunIn({"sha1", "@" + n}, dir).Lines(),
              (std::vector<std::string>{n + " sha1:6fcf9dfbd479ed82697fee719b9f8c610a11ff2a", kTiming}))
        << n;
  }
  for (const std::string& n : {mixed, std::string("-la")}) {
    const std::string at = "@" + n;
    EXPECT_THAT(RunIn({"ls", at}, dir).out, HasSubstr(n)) << n;
    EXPECT_THAT(RunIn({"ll", at}, dir).out, HasSubstr(dir + "/" + n)) << n;
    // tree shows the name with its blanks escaped.
    EXPECT_THAT(RunIn({"tree", at}, dir).Lines(),
                ::testing::ElementsAre(::testing::StartsWith(dir + "/"), "", "0 directories, 1 file", kTiming))
        << n;
    EXPECT_THAT(RunIn({"xxd", at}, dir).out, HasSubstr("780a")) << n;
    EXPECT_EQ(RunIn({"cp", at, at + ".copy"}, dir).status, 0) << n;
    EXPECT_EQ(ReadAll(dir + "/" + n + ".copy"), "x\n") << n;
    RunIn({"touch", at + ".new"}, dir);
    RunIn({"mkdir", at + ".dir"}, dir);
    EXPECT_TRUE(fs::is_regular_file(dir + "/" + n + ".new")) << n;
    EXPECT_TRUE(fs::is_directory(dir + "/" + n + ".dir")) << n;
    RunIn({"rm", at + ".dir"}, dir);
    EXPECT_FALSE(fs::exists(dir + "/" + n + ".dir")) << n;
  }
  for (const std::string& where : {dir, work, home}) EXPECT_FALSE(fs::exists(where + "/pwned")) << where;
}

TEST_F(SecurityTest, DownloadsStayInTheirDestination) {
  // Names the emulator takes that a local path could read differently: a
  // NUL byte (which would end a local name at "..") and a name longer than
  // a local name may be.
  std::string evil = Folder("evil");
  FileWith("ok.txt", "fine", evil);
  std::string dots = Folder(std::string("..\0", 3), evil);
  FileWith("esc.txt", "escaped", dots);
  FileWith(std::string("..\0x", 4), "escaped", evil);
  FileWith(std::string(300, 'n'), "long", evil);
  const std::string out = work + "/out";
  fs::create_directories(out);
  CliRun r = RunIn({"cp", "1:/evil", "@" + out + "/d"}, work);
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.out, HasSubstr("would leave the destination folder")) << r.out;
  EXPECT_EQ(ReadAll(out + "/d/ok.txt"), "fine");
  EXPECT_FALSE(fs::exists(out + "/esc.txt"));
  EXPECT_FALSE(fs::exists(work + "/esc.txt"));
  EXPECT_FALSE(fs::exists(out + "/x"));
  std::vector<std::string> found;
  for (const auto& e : fs::recursive_directory_iterator(work))
    found.push_back(fs::relative(e.path(), work).string());
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"out", "out/d", "out/d/ok.txt"}));
}

}  // namespace
}  // namespace orvo::e2e
