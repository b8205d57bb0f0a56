// The start-up against a real emulator: the default drive, the current user,
// the Target-Host line, and the access-token request over TLS.
#include "drive/init.h"

#include <gtest/gtest.h>

#include <regex>

#include "config/config.h"
#include "drive/session.h"
#include "service_fixture.h"
#include "vesk/sdk_error.h"

namespace orvo::drive {
namespace {

using testing::ScopedEnv;
using testing::Service;

// Runs Init against an emulator started afresh for each test, then checks the globals it leaves
// behind and the number of requests the emulator counted. SetUp points the environment at that
// emulator, resets part of the global state and zeroes the counters. A test then changes single
// variables through Set or a ScopedEnv of its own and calls RunInit. TokenStartup reuses the whole
// fixture over TLS for the access-token request, and two of its tests call requestAccessToken
// directly. Where Init is expected to end the process, it runs in a death test.
class Startup : public ::testing::Test {
 protected:
  // SetUp asks this before it starts the emulator, so a derived fixture switches the transport by
  // overriding it and inherits everything else.
  virtual bool Tls() const { return false; }
  void SetUp() override {
    ASSERT_TRUE(svc.Start({}, Tls())) << svc.emu.error();
    for (const char* name : {"ORVO_DOMAIN_ID", "ORVO_ACCESS_KEY_ID", "ORVO_ACCESS_KEY_SECRET", "ORVO_PROTOCOL",
                             "ORVO_ENDPOINT", "ORVO_TARGET_HOST", "ORVO_AUTH_HOST", "SSL_CERT_FILE"}) {
      // An empty text from the emulator is passed on as a null pointer, which keeps "no value"
      // apart from an empty string.
      std::string v = svc.emu.Var(name);
      env.push_back(std::make_unique<ScopedEnv>(name, v.empty() ? nullptr : v.c_str()));
    }
    // These are given no value, so that settings in the shell running the tests cannot steer Init.
    for (const char* name : {"ORVO_NICKNAME", "ORVO_USE_TOKEN", "ORVO_ACCESS_TOKEN", "ORVO_DEFUALT_DRIVE_ID",
                             "ORVO_DEFAULT_USER_ID", "ORVO_DEFAULT_USER_ROLE", "ORVO_AUTH_PATH"})
      env.push_back(std::make_unique<ScopedEnv>(name, nullptr));
    // The globals outlive a test, so what an earlier one left in the headers and the runtime state
    // has to go before Init runs.
    ConfigPath.clear();
    // The process id keeps test processes that run side by side from sharing one log file.
    LogFile = ::testing::TempDir() + "/startup_" + std::to_string(getpid()) + ".log";
    orvoBaseHeaders.clear();
    UUtilRuntime = UtilRuntime{};
    // Comes last, so that requests made during the set-up do not count in the totals the tests
    // compare.
    svc.ResetStats();
  }
  // The object is kept in env, so the value holds for the rest of the test, across several runs of
  // Init.
  void Set(const char* name, const char* value) { env.push_back(std::make_unique<ScopedEnv>(name, value)); }

  // Runs Init; returns what it printed on standard output and error.
  std::pair<std::string, std::string> RunInit() {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    Init();
    // Both captures must end here: GoogleTest allows one capture per stream at a time, and a
    // second RunInit in the same test starts them again.
    std::string err = ::testing::internal::GetCapturedStderr();
    return {::testing::internal::GetCapturedStdout(), err};
  }

  Service svc;
  // Declared after svc and so destroyed before it: the environment is put back while the emulator
  // object still exists.
  std::vector<std::unique_ptr<ScopedEnv>> env;
};

TEST_F(Startup, SessionStateAndCallsWithAKeyPair) {
  auto [out, err] = RunInit();
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "");
  EXPECT_EQ(UUtilRuntime.CurRemoteDrive, "1");
  EXPECT_EQ(UUtilRuntime.CurRemotePath, "/");
  EXPECT_EQ(UUtilRuntime.CurPath, "./");
  EXPECT_EQ(UUtilRuntime.CurUser, "superadmin");
  EXPECT_EQ(config::Conf().LogFile, LogFile);
  EXPECT_EQ(orvoBaseHeaders.at("Target-Host"), svc.emu.endpoint());
  EXPECT_EQ(orvoConfig.Protocol, "http");
  EXPECT_EQ(orvoConfig.Endpoint, svc.emu.endpoint());
  EXPECT_FALSE(orvoConfig.AccessToken.has_value());  // UseToken is false
  EXPECT_EQ(svc.Calls("/v2/user/get_access_token"), 0);
  EXPECT_EQ(svc.Calls("/v2/drive/get_default_drive"), 1);
  EXPECT_EQ(svc.Calls("/v2/drive/get"), 0);  // no drive configured
  EXPECT_EQ(svc.Calls("/v2/user/get"), 1);
}

// A configured drive is looked up first and wins if it exists. For "99" that lookup fails, so the
// user's default drive "2" is taken, and for "nobody", who has none, the fixed "1".
TEST_F(Startup, DefaultDriveChoice) {
  // superadmin's default drive becomes "2".
  svc.Must("/v2/drive/create", {{"drive_name", "two"}, {"owner", "superadmin"}, {"default", true}}, 201);
  struct Case {
    const char* user;        // AccessTokenUserID
    const char* configured;  // DefaultDriveID
    const char* want;
  } cases[] = {
      {nullptr, "1", "1"},        // configured and existing
      {nullptr, "99", "2"},       // unknown: the user's default drive
      {nullptr, nullptr, "2"},    // empty: the user's default drive
      {"nobody", "99", "1"},      // no default drive: "1"
      {"nobody", nullptr, "1"},
      {"nobody", "2", "2"},
  };
  for (const auto& c : cases) {
    // Both end with the loop body, so one case's user and drive never reach the next.
    ScopedEnv user("ORVO_DEFAULT_USER_ID", c.user);
    ScopedEnv drive("ORVO_DEFUALT_DRIVE_ID", c.configured);
    svc.ResetStats();
    RunInit();
    EXPECT_EQ(config::Conf().DefaultDriveID, c.want) << c.user << " " << c.configured;
    EXPECT_EQ(UUtilRuntime.CurRemoteDrive, c.want);
    EXPECT_EQ(svc.Calls("/v2/drive/get"), c.configured ? 1 : 0);
    // Asked once in every case, even when the configured drive exists and the answer does not
    // change the choice.
    EXPECT_EQ(svc.Calls("/v2/drive/get_default_drive"), 1);
  }
}

TEST_F(Startup, FailedUserLookupLeavesTheCurrentUser) {
  // A value the lookup would not give, so finding it afterwards shows that Init left the field
  // alone.
  UUtilRuntime.CurUser = "before";
  svc.Fail("/v2/user/get", 503, "ServiceUnavailable");
  RunInit();
  EXPECT_EQ(UUtilRuntime.CurUser, "before");
}

TEST_F(Startup, TargetHostLine) {
  Set("ORVO_TARGET_HOST", nullptr);
  auto [out, err] = RunInit();
  EXPECT_TRUE(std::regex_match(err, std::regex("[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} "
                                               "Target-Host is empty when localhost\n")))
      << err;
  // The header is still entered, with an empty value; at() would throw if it were absent.
  EXPECT_EQ(orvoBaseHeaders.at("Target-Host"), "");

  // The entry from the first half has to go, or the check for an empty map below would fail on it.
  orvoBaseHeaders.clear();
  Set("ORVO_ENDPOINT", "api.example.com");
  ::testing::internal::CaptureStderr();
  // Called on its own, because a full Init would go on to send requests to this host. For a host
  // that is not local, neither the line nor the header is expected.
  initBaseHeaders();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(orvoBaseHeaders.empty());
}

TEST_F(Startup, ClientThatCannotBeBuiltEndsTheProcess) {
  Set("ORVO_DOMAIN_ID", "not a domain!");
  // Init runs in a child process, so its exit does not end the tests. The pattern is tied to the
  // start of the child's standard error, and text after it is free.
  EXPECT_EXIT(Init(), ::testing::ExitedWithCode(1),
              "^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} not a domain! is not matched");
}

class TokenStartup : public Startup {
 protected:
  bool Tls() const override { return true; }
};

TEST_F(TokenStartup, FetchesAndInstallsTheToken) {
  Set("ORVO_USE_TOKEN", "true");
  auto [out, err] = RunInit();
  EXPECT_EQ(out, svc.emu.endpoint() + "\n");  // the host before ORVO_AUTH_HOST replaced it
  EXPECT_EQ(svc.Calls("/v2/user/get_access_token"), 1);
  ASSERT_TRUE(orvoConfig.AccessToken.has_value());
  EXPECT_FALSE(orvoConfig.AccessToken->empty());
  EXPECT_TRUE(orvoConfig.RefreshToken.has_value());
  EXPECT_TRUE(orvoConfig.ExpireTime.has_value());
  auto [token, terr] = orvoClient.GetAccessToken();
  EXPECT_EQ(token, orvoConfig.AccessToken);
  // The token alone authorises from here on: no key pair to fall back to.
  EXPECT_EQ(orvoClient.GetAccessKeyId().value, std::nullopt);
  EXPECT_EQ(orvoClient.GetAccessKeySecret().value, std::nullopt);
  EXPECT_EQ(tokenHost(), svc.emu.Var("ORVO_AUTH_HOST"));
  // The later start-up calls went out with the token and succeeded.
  EXPECT_EQ(UUtilRuntime.CurUser, "superadmin");
  EXPECT_EQ(UUtilRuntime.CurRemoteDrive, "1");
}

TEST_F(TokenStartup, AuthPathReplacesThePath) {
  Set("ORVO_USE_TOKEN", "true");
  Set("ORVO_AUTH_PATH", "/v2/user/get_access_token_elsewhere");
  // Refused: token mode never goes on with the key pair.
  EXPECT_EXIT(Init(), ::testing::ExitedWithCode(1),
              "^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} the access token request failed: SDKError:\n"
              "   Code: SpecificAPINotFound\n");
  // The requests came from the child process of the death test. They show up here because the
  // counting is done outside that process.
  EXPECT_EQ(svc.Calls("/v2/user/get_access_token"), 0);
  EXPECT_EQ(svc.Calls("/v2/user/get_access_token_elsewhere"), 1);
  EXPECT_EQ(svc.Calls("/v2/user/get"), 0);  // nothing else was asked
}

TEST_F(TokenStartup, WithoutAKeyPairTheRequestGoesUnsigned) {
  // Connect leaves the global client ready to sign; the lines below replace it with one that knows
  // only the domain and the endpoint.
  ASSERT_FALSE(svc.Connect());
  client::Config c;
  c.DomainId = svc.emu.Var("ORVO_DOMAIN_ID");
  c.Endpoint = svc.emu.endpoint();
  orvoClient = client::Client{};
  ASSERT_FALSE(orvoClient.Init(&c));
  GetAccessTokenRequest req;
  req.Body = nlohmann::json{{"user_id", "superadmin"}, {"role", "superadmin"}};
  ::testing::internal::CaptureStdout();
  auto [resp, err] = requestAccessToken(req);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), svc.emu.endpoint() + "\n");
  auto* sdk = err.as<vesk::SDKError>();
  ASSERT_NE(sdk, nullptr) << err.text();
  // The status is looked for in the service's answer, which shows that the request was sent
  // unsigned and refused there, not stopped in the client.
  EXPECT_NE(sdk->Data.value_or("").find("\"statusCode\":401"), std::string::npos) << err.text();  // no authorization
}

TEST_F(TokenStartup, SignedRequestAnswersTheTokens) {
  ASSERT_FALSE(svc.Connect());
  GetAccessTokenRequest req;
  req.Body = nlohmann::json{{"user_id", "superadmin"}, {"role", "superadmin"}};
  ::testing::internal::CaptureStdout();
  // Connect's client has the key pair, so the same body that is refused unsigned is answered with
  // tokens here.
  auto [resp, err] = requestAccessToken(req);
  ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(err) << err.text();
  ASSERT_TRUE(resp.Body.has_value());
  EXPECT_TRUE((*resp.Body)["access_token"].is_string());
  EXPECT_TRUE((*resp.Body)["expire_time"].is_string());
  ASSERT_TRUE(resp.Headers.has_value());
  EXPECT_TRUE(resp.Headers->count("x-ca-request-id"));
}

}  // namespace
}  // namespace orvo::drive
