// Signatures, the date window, tokens and their refresh, roles.
#include <httplib.h>

#include <functional>
#include <thread>

#include "fixture.h"

namespace orvo::emutest {
namespace {

using testsupport::HttpDate;
using testsupport::Sign;
using testsupport::StringToSign;

// Checks who the emulator lets in and what they may do: signed requests, expiring bearer tokens,
// refresh tokens that work once, temporary keys and the limits of the user role. SignedList signs
// a request by hand and then lets a test alter it, so each refusal has one known cause. The token
// tests get their tokens through the fixture's administrator client and use them in ApiClient
// objects built with empty keys, where the bearer token is the sole credential. StsTest and
// RoleTest start from the plain fixture, so the short token lifetime set here does not reach them.
class AuthTest : public EmulatorTest {
 protected:
  // Short enough for the expiry test to outlast a token by sleeping. The other tests in this class
  // must use a token soon after getting it.
  std::vector<std::string> Args() const override { return {"--token-ttl", "2"}; }

  // A signed list call with its headers changed by `edit` after signing.
  HttpResponse SignedList(const std::function<void(std::map<std::string, std::string>&)>& edit,
                          const std::string& key_id = "", long long date_offset = 0,
                          const std::string& path = "/v2/file/list") {
    // The date is shifted before signing, so a request with an offset still carries a matching
    // signature and can be refused for its date alone.
    std::map<std::string, std::string> h = {{"content-type", "application/json; charset=utf-8"},
                                            {"accept", "application/json"},
                                            {"date", HttpDate(time(nullptr) + date_offset)},
                                            {"x-zrc-signature-method", "HMAC-SHA1"},
                                            {"x-zrc-signature-version", "1.0"}};
    // A given key_id replaces just the id; the secret stays the real one.
    std::string id = key_id.empty() ? emu.Var("ORVO_ACCESS_KEY_ID") : key_id;
    h["authorization"] = "zrc " + id + ":" + Sign(emu.Var("ORVO_ACCESS_KEY_SECRET"), StringToSign("POST", h, path));
    // Runs after the signature is computed, so whatever it changes in the headers no longer
    // matches what was signed.
    edit(h);
    // HttpRequest takes the content type as its own argument, so it leaves the map. It is read
    // after edit, which may have changed it.
    std::string ct = h["content-type"];
    h.erase("content-type");
    return HttpRequest("POST", emu.base_url() + path, h, R"({"drive_id":"1","parent_file_id":"root"})", ct);
  }
};

TEST_F(AuthTest, SignedRequestIsAccepted) {
  auto r = SignedList([](auto&) {});
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Json()["next_marker"], "");
}

TEST_F(AuthTest, SignedRequestWithNicknamePathIsAccepted) {
  // The prefixed path is both the one signed and the one requested.
  auto r = SignedList([](auto&) {}, "", 0, "/mynick/v2/file/list");
  EXPECT_EQ(r.status, 200) << r.body;
}

TEST_F(AuthTest, RefusedSignatures) {
  struct Case {
    const char* what;
    std::function<void(std::map<std::string, std::string>&)> edit;
    std::string key;
    long long offset;
    int status;
    std::string code;
  };
  // A 403 answers credentials that were presented but do not hold, a 401 a missing or unknown
  // scheme. Flipping the lowest bit of the last signature character always changes it while
  // keeping the length. Removing the date also breaks the signature, yet the expected code is
  // InvalidHeader.Date, so the emulator has to look for the date before it compares signatures.
  std::vector<Case> cases = {
      {"wrong signature", [](auto& h) { h["authorization"].back() ^= 1; }, "", 0, 403, "SignatureDoesNotMatch"},
      {"header changed after signing", [](auto& h) { h["x-zrc-signature-version"] = "2.0"; }, "", 0, 403,
       "SignatureDoesNotMatch"},
      {"accept changed after signing", [](auto& h) { h["accept"] = "text/plain"; }, "", 0, 403,
       "SignatureDoesNotMatch"},
      {"unknown key", [](auto&) {}, "nobody", 0, 403, "InvalidAccessKeyId.NotFound"},
      {"date 16 minutes old", [](auto&) {}, "", -16 * 60, 403, "InvalidParameterExpired"},
      {"date 16 minutes ahead", [](auto&) {}, "", 16 * 60, 403, "InvalidParameterExpired"},
      {"no date", [](auto& h) { h.erase("date"); }, "", 0, 403, "InvalidHeader.Date"},
      {"no authorization", [](auto& h) { h.erase("authorization"); }, "", 0, 401, "AccessTokenInvalid"},
      {"unknown scheme", [](auto& h) { h["authorization"] = "Basic abc"; }, "", 0, 401, "AccessTokenInvalid"},
  };
  for (const auto& c : cases) {
    auto r = SignedList(c.edit, c.key, c.offset);
    // The checks do not stop the loop, so one run reports each failing row by its description.
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
    EXPECT_EQ(r.Json().value("code", ""), c.code) << c.what;
    EXPECT_FALSE(r.Json().value("message", "").empty()) << c.what;
  }
}

TEST_F(AuthTest, DateWithinWindowIsAccepted) {
  // Together with the refused 16 minutes this places the limit between 14 and 16 on either side.
  // The minute to spare keeps the result independent of how long the call takes.
  EXPECT_EQ(SignedList([](auto&) {}, "", -14 * 60).status, 200);
  EXPECT_EQ(SignedList([](auto&) {}, "", 14 * 60).status, 200);
}

TEST_F(AuthTest, TokenActsAsItsUserAndExpires) {
  Must("/v2/user/create", {{"user_id", "alice"}, {"role", "user"}}, 201);
  json tok = Must("/v2/user/get_access_token", {{"user_id", "alice"}, {"role", "user"}});
  ASSERT_TRUE(tok["access_token"].is_string());
  ASSERT_TRUE(tok["refresh_token"].is_string());
  std::string exp = tok["expire_time"];
  // Ten characters of date, the T, eight of time and the Z make 20, so fractions of a second or a
  // numeric offset would fail.
  EXPECT_EQ(exp.size(), 20u) << exp;  // 2020-08-04T09:56:45Z
  EXPECT_EQ(exp.back(), 'Z');
  ApiClient bearer(emu.endpoint(), "", "");
  bearer.SetBearer(tok["access_token"]);
  // The body names no user, so the answer can come only from the token.
  auto me = bearer.Call("/v2/user/get", json::object());
  EXPECT_EQ(me.status, 200) << me.body;
  EXPECT_EQ(me.Json()["user_id"], "alice");

  // Over a second longer than the lifetime of 2, so the token has run out even if expiry is
  // counted in whole seconds.
  std::this_thread::sleep_for(std::chrono::milliseconds(3100));
  auto late = bearer.Call("/v2/user/get", json::object());
  EXPECT_EQ(late.status, 401);
  EXPECT_EQ(late.Json()["code"], "AccessTokenInvalid");

  // A token that was never issued gets the same code as an expired one.
  bearer.SetBearer("not-a-token");
  EXPECT_EQ(bearer.Call("/v2/user/get", json::object()).Json()["code"], "AccessTokenInvalid");
}

TEST_F(AuthTest, RefreshExchangesTheRefreshTokenOnce) {
  json tok = Must("/v2/user/get_access_token", {{"user_id", "superadmin"}, {"role", "superadmin"}});
  // The exchange takes a form body, not JSON, and is sent without an authorization header: the
  // refresh token itself is the credential. The same form is sent again below to show that it is
  // spent.
  std::string form = "grant_type=refresh_token&refresh_token=" + tok["refresh_token"].get<std::string>() +
                     "&client_id=&client_secret=";
  auto r = HttpRequest("POST", emu.base_url() + "/v2/oauth/token", {}, form, "application/x-www-form-urlencoded");
  ASSERT_EQ(r.status, 200) << r.body;
  json fresh = r.Json();
  // Both tokens must be new. Handing back the old refresh token would contradict its single use.
  EXPECT_NE(fresh["access_token"], tok["access_token"]);
  EXPECT_NE(fresh["refresh_token"], tok["refresh_token"]);
  ApiClient bearer(emu.endpoint(), "", "");
  bearer.SetBearer(fresh["access_token"]);
  EXPECT_EQ(bearer.Call("/v2/drive/get", {{"drive_id", "1"}}).status, 200);
  // The old refresh token is spent; a wrong grant type is refused.
  EXPECT_EQ(HttpRequest("POST", emu.base_url() + "/v2/oauth/token", {}, form, "application/x-www-form-urlencoded")
                .status,
            400);
  EXPECT_EQ(HttpRequest("POST", emu.base_url() + "/v2/oauth/token", {}, "grant_type=password",
                        "application/x-www-form-urlencoded")
                .status,
            400);
}

TEST_F(AuthTest, TokenRequestNeedsAnAdministrator) {
  Must("/v2/user/create", {{"user_id", "bob"}, {"role", "user"}}, 201);
  json tok = Must("/v2/user/get_access_token", {{"user_id", "bob"}, {"role", "user"}});
  ApiClient bearer(emu.endpoint(), "", "");
  bearer.SetBearer(tok["access_token"]);
  // Bob's token is valid, so this is a question of permission: 403, not 401. Otherwise a plain
  // user could obtain a superadmin token.
  auto r = bearer.Call("/v2/user/get_access_token", {{"user_id", "superadmin"}, {"role", "superadmin"}});
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.Json()["code"], "ForbiddenNoPermission");
  // Sent by the administrator, so the refusal concerns the unknown role and not the caller's
  // rights.
  EXPECT_EQ(api->Call("/v2/user/get_access_token", {{"user_id", "x"}, {"role", "king"}}).status, 400);
}

TEST_F(AuthTest, TokenRequestOverTls) {
  // The variables used below are read after this start, so they belong to this run.
  ASSERT_TRUE(emu.Start({}, true)) << emu.error();
  std::string auth_host = emu.Var("ORVO_AUTH_HOST");
  ASSERT_FALSE(auth_host.empty());
  ASSERT_FALSE(emu.Var("SSL_CERT_FILE").empty());
  httplib::Client cli("https://" + auth_host);
  // The system's store does not know the emulator's certificate, so its file is given as the
  // authority. Verification stays on, and a certificate that does not fit the host ends the call.
  cli.set_ca_cert_path(emu.Var("SSL_CERT_FILE").c_str());
  cli.enable_server_certificate_verification(true);
  std::map<std::string, std::string> h = {{"content-type", "application/json; charset=utf-8"},
                                          {"accept", "application/json"},
                                          {"date", HttpDate(time(nullptr))},
                                          {"x-zrc-signature-method", "HMAC-SHA1"},
                                          {"x-zrc-signature-version", "1.0"}};
  // Signed by hand because the request goes through httplib. The path signed here must equal the
  // path posted below.
  h["authorization"] = "zrc " + emu.Var("ORVO_ACCESS_KEY_ID") + ":" +
                       Sign(emu.Var("ORVO_ACCESS_KEY_SECRET"), StringToSign("POST", h, "/v2/user/get_access_token"));
  httplib::Headers hh;
  // Post adds the content type from its own argument; copying it here as well would send the
  // header twice.
  for (const auto& [k, v] : h)
    if (k != "content-type") hh.emplace(k, v);
  auto res = cli.Post("/v2/user/get_access_token", hh, R"({"user_id":"superadmin","role":"superadmin"})",
                      "application/json; charset=utf-8");
  // The result is empty when the connection or the TLS handshake failed, so this must stop the
  // test before res is dereferenced.
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->status, 200) << res->body;
  EXPECT_TRUE(json::parse(res->body).contains("access_token"));
}

class StsTest : public EmulatorTest {
 protected:
  std::vector<std::string> Args() const override {
    return {"--sts-access-key-id", "STSID", "--sts-access-key-secret", "stssecret", "--sts-security-token", "tok1"};
  }
};

TEST_F(StsTest, TemporaryKeyNeedsItsSecurityToken) {
  // Key and secret match the start arguments throughout. Only the security token changes, from
  // absent to wrong to right, so it alone decides the outcome.
  ApiClient sts(emu.endpoint(), "STSID", "stssecret");
  EXPECT_EQ(sts.Call("/v2/drive/get", {{"drive_id", "1"}}).status, 403);
  sts.SetSecurityToken("wrong");
  EXPECT_EQ(sts.Call("/v2/drive/get", {{"drive_id", "1"}}).status, 403);
  sts.SetSecurityToken("tok1");
  auto r = sts.Call("/v2/drive/get", {{"drive_id", "1"}});
  EXPECT_EQ(r.status, 200) << r.body;
}

class RoleTest : public EmulatorTest {
 protected:
  // The order matters: the base set-up starts the emulator, carol must exist before she can own a
  // drive, and her token is fetched last.
  void SetUp() override {
    EmulatorTest::SetUp();
    Must("/v2/user/create", {{"user_id", "carol"}, {"role", "user"}}, 201);
    own = Must("/v2/drive/create", {{"drive_name", "c"}, {"owner", "carol"}, {"default", true}}, 201)["drive_id"];
    json tok = Must("/v2/user/get_access_token", {{"user_id", "carol"}, {"role", "user"}});
    user = std::make_unique<ApiClient>(emu.endpoint(), "", "");
    user->SetBearer(tok["access_token"]);
  }
  std::string own;
  // A pointer because the endpoint is known only after set-up. This client acts as carol, while
  // api remains the administrator.
  std::unique_ptr<ApiClient> user;
};

TEST_F(RoleTest, UserReachesOnlyItsOwnDrives) {
  EXPECT_EQ(user->Call("/v2/file/list", {{"drive_id", own}, {"parent_file_id", "root"}}).status, 200);
  EXPECT_EQ(user->Call("/v2/drive/get_default_drive", json::object()).Json()["drive_id"], own);
  // An unfiltered list is narrowed to the caller's drives, not refused: drive 1 exists but must
  // not show. Asking outright for another owner's drives is refused below.
  json listed = user->Call("/v2/drive/list", json::object()).Json();
  ASSERT_EQ(listed["items"].size(), 1u);
  EXPECT_EQ(listed["items"][0]["drive_id"], own);
  EXPECT_EQ(user->Call("/v2/drive/update", {{"drive_id", own}, {"description", "mine"}}).status, 200);

  // Owning a drive is not enough for everything: carol may list and update her own, but creating
  // one for herself or deleting her own is refused like access to drive 1. Each row names a target
  // that exists or could be created, so 403 is about permission alone.
  struct Case {
    const char* path;
    json body;
  } refused[] = {
      {"/v2/file/list", {{"drive_id", "1"}, {"parent_file_id", "root"}}},
      {"/v2/file/create", {{"drive_id", "1"}, {"parent_file_id", "root"}, {"name", "x"}, {"type", "folder"}}},
      {"/v2/drive/get", {{"drive_id", "1"}}},
      {"/v2/drive/update", {{"drive_id", "1"}, {"description", "x"}}},
      {"/v2/drive/create", {{"drive_name", "x"}, {"owner", "carol"}}},
      {"/v2/drive/delete", {{"drive_id", own}}},
      {"/v2/drive/list", {{"owner", "superadmin"}}},
      {"/v2/user/create", {{"user_id", "dave"}}},
      {"/v2/user/get", {{"user_id", "superadmin"}}},
      {"/v2/user/list", json::object()},
      {"/v2/user/delete", {{"user_id", "superadmin"}}},
  };
  for (const auto& c : refused) {
    auto r = user->Call(c.path, c.body);
    EXPECT_EQ(r.status, 403) << c.path << " " << r.body;
    EXPECT_EQ(r.Json().value("code", ""), "ForbiddenNoPermission") << c.path;
  }
}

}  // namespace
}  // namespace orvo::emutest
