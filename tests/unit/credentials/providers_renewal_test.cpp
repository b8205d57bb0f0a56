// Session credentials: renewal from loopback servers that play the instance
// metadata service (plain HTTP) and the security token service (HTTPS with a
// test certificate). The servers check the query signatures independently:
// HMAC-SHA1 with the secret and "&", and the RSA signature with the public
// half of a key pair made here. Also: renewal timing on a test clock, the
// duration range, incomplete and failing answers, and that no error or trace
// line shows a secret or token.
#include <gtest/gtest.h>

#include <openssl/hmac.h>
#include <openssl/pem.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "../vesk/request_test_server.h"
#include "credentials/credential.h"
#include "credentials/session_types.h"
#include "credentials/signed_query.h"
#include "vesk/util.h"

namespace orvo::credentials {
namespace {

using orvo::testing::Canned;
using orvo::testing::LoopbackServer;
using orvo::testing::Recorded;
using orvo::testing::ScopedEnv;

const char* const kSecret = "TOPSECRET-key";
const char* const kSessionSecret = "SESSION-SECRET-9";
const char* const kSessionToken = "SESSION-TOKEN-7";

Canned Reply(int status, std::string body, std::vector<std::pair<std::string, std::string>> headers = {},
             std::string type = "application/json") {
  return Canned{status, std::move(body), std::move(headers), std::move(type)};
}

std::string Utc(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

std::map<std::string, std::string> DecodeQuery(const std::string& raw) {
  std::map<std::string, std::string> out;
  std::stringstream ss(raw);
  for (std::string item; std::getline(ss, item, '&');) {
    auto eq = item.find('=');
    out[httplib::detail::decode_url(item.substr(0, eq), true)] =
        eq == std::string::npos ? "" : httplib::detail::decode_url(item.substr(eq + 1), true);
  }
  return out;
}

std::string B64(const unsigned char* p, size_t n) {
  std::string out(4 * ((n + 2) / 3) + 1, '\0');
  out.resize(static_cast<size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), p, static_cast<int>(n))));
  return out;
}

std::string Unb64(const std::string& s) {
  std::string out(s.size(), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(s.data()),
                          static_cast<int>(s.size()));
  if (n < 0) return "";
  out.resize(static_cast<size_t>(n) - (s.size() >= 2 && s[s.size() - 2] == '=' ? 2 : (!s.empty() && s.back() == '=' ? 1 : 0)));
  return out;
}

// The string to sign rebuilt by the server from the received parameters.
std::string ServerStringToSign(std::map<std::string, std::string> params) {
  params.erase("Signature");
  return QueryStringToSign("GET", QueryParams(params.begin(), params.end()));
}

bool HmacOk(const std::map<std::string, std::string>& params, const std::string& secret) {
  std::string key = secret + "&", text = ServerStringToSign(params);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(text.data()),
       text.size(), md, &len);
  auto it = params.find("Signature");
  return it != params.end() && it->second == B64(md, len);
}

bool RsaOk(const std::map<std::string, std::string>& params, EVP_PKEY* pub) {
  auto it = params.find("Signature");
  if (it == params.end()) return false;
  std::string sig = Unb64(it->second), text = ServerStringToSign(params);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, pub) == 1 &&
            EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                             reinterpret_cast<const unsigned char*>(text.data()), text.size()) == 1;
  EVP_MD_CTX_free(ctx);
  return ok;
}

TEST(SignedQuery, StringToSignEncodesTwice) {
  QueryParams p{{"Z", "~x"}, {"AccessKeyId", "id"}, {"Policy", "{\"a\": \"*\"}"}};
  EXPECT_EQ(QueryStringToSign("GET", p),
            "GET&%2F&AccessKeyId%3Did%26Policy%3D%257B%2522a%2522%253A%2520%2522%252A%2522%257D%26Z%3D~x");
  EXPECT_EQ(QueryURL("HTTPS", "h:1", {{"b", "x y"}, {"a", "1"}}), "https://h:1/?a=1&b=x+y");
}

TEST(SignedQuery, DurationAndNonce) {
  const char* msg = "range";
  for (auto [in, want] : std::vector<std::pair<int64_t, int64_t>>{{0, 3600}, {-7, 3600}, {900, 900}, {3600, 3600}, {1800, 1800}})
    EXPECT_EQ(SessionDuration(in, msg).value, want) << in;
  for (int64_t bad : {1, 899, 3601})
    EXPECT_EQ(SessionDuration(bad, msg).err.text(), "range") << bad;
  std::string a = QueryNonce(), b = QueryNonce();
  EXPECT_TRUE(std::regex_match(a, std::regex("[0-9a-f]{32}"))) << a;
  EXPECT_NE(a, b);
  EXPECT_TRUE(std::regex_match(QueryTimestamp(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
}

class RenewalTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { cert_ = new orvo::testing::TestCert(); }
  static void TearDownTestSuite() {
    delete cert_;
    cert_ = nullptr;
  }
  void SetUp() override {
    sts_ = std::make_unique<LoopbackServer>(cert_);
    metadata_ = std::make_unique<LoopbackServer>();
    env_.emplace_back(std::make_unique<ScopedEnv>("SSL_CERT_FILE", cert_->cert_file));
    env_.emplace_back(std::make_unique<ScopedEnv>("ORVO_STS_HOST", sts_->host()));
    env_.emplace_back(std::make_unique<ScopedEnv>("ORVO_METADATA_ADDR", metadata_->host()));
    t0_ = std::time(nullptr);
  }

  // An answer of the token service for role_arn, expiring `life` seconds after t0_.
  std::string RoleArnBody(int64_t life) const {
    return nlohmann::json{{"Credentials",
                           {{"AccessKeyId", "SID"},
                            {"AccessKeySecret", kSessionSecret},
                            {"SecurityToken", kSessionToken},
                            {"Expiration", Utc(t0_ + life)}}}}
        .dump();
  }

  std::shared_ptr<Credential> RoleArn(int64_t expiration = 0, std::string policy = "") {
    Config c;
    c.Type = "role_arn";
    c.AccessKeyId = "AKID";
    c.AccessKeySecret = kSecret;
    c.RoleArn = "arn:role/x";
    c.RoleSessionName = "sess";
    c.RoleSessionExpiration = expiration;
    if (!policy.empty()) c.Policy = policy;
    c.Timeout = 10;
    c.ConnectTimeout = 5;
    auto [cred, err] = NewCredential(&c);
    EXPECT_FALSE(err) << err.text();
    return cred;
  }

  static orvo::testing::TestCert* cert_;
  std::unique_ptr<LoopbackServer> sts_, metadata_;
  std::vector<std::unique_ptr<ScopedEnv>> env_;
  std::time_t t0_ = 0;
};
orvo::testing::TestCert* RenewalTest::cert_ = nullptr;

TEST_F(RenewalTest, RoleArnSendsASignedAssumeRoleQuery) {
  sts_->Answer(Reply(200, RoleArnBody(3600)));
  auto cred = RoleArn(0, "{\"Statement\": [\"*\"]}");
  auto [id, err] = cred->GetAccessKeyId();
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(id, "SID");
  EXPECT_EQ(cred->GetAccessKeySecret().value, kSessionSecret);
  EXPECT_EQ(cred->GetSecurityToken().value, kSessionToken);
  ASSERT_EQ(sts_->count(), 1u);  // the later getters used the stored session

  Recorded r = sts_->last();
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.path, "/");
  EXPECT_EQ(r.header("Accept-Encoding"), "identity");
  EXPECT_EQ(r.header("Host"), sts_->host());
  auto q = DecodeQuery(r.query);
  EXPECT_TRUE(HmacOk(q, kSecret)) << r.query;
  EXPECT_FALSE(HmacOk(q, "other"));
  EXPECT_EQ(q["AccessKeyId"], "AKID");
  EXPECT_EQ(q["Action"], "AssumeRole");
  EXPECT_EQ(q["Format"], "JSON");
  EXPECT_EQ(q["DurationSeconds"], "3600");
  EXPECT_EQ(q["RoleArn"], "arn:role/x");
  EXPECT_EQ(q["RoleSessionName"], "sess");
  EXPECT_EQ(q["Policy"], "{\"Statement\": [\"*\"]}");
  EXPECT_EQ(q["SignatureMethod"], "HMAC-SHA1");
  EXPECT_EQ(q["SignatureVersion"], "1.0");
  EXPECT_EQ(q["Version"], "2015-04-01");
  EXPECT_TRUE(std::regex_match(q["SignatureNonce"], std::regex("[0-9a-f]{32}")));
  EXPECT_TRUE(std::regex_match(q["Timestamp"], std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
  EXPECT_EQ(q.size(), 13u);
  EXPECT_EQ(r.query.find(kSecret), std::string::npos);
}

TEST_F(RenewalTest, RenewedAt95PercentOfTheLifetime) {
  sts_->Answer(Reply(200, RoleArnBody(3600)));
  auto cred = RoleArn(1200);
  auto* session = dynamic_cast<SessionCredentialBase*>(cred.get());
  ASSERT_NE(session, nullptr);
  int64_t now = t0_;
  session->Updater().now = [&now] { return now; };

  ASSERT_FALSE(cred->GetAccessKeyId().err);
  EXPECT_EQ(DecodeQuery(sts_->last().query)["DurationSeconds"], "1200");
  EXPECT_EQ(session->Updater().credentialExpiration, 3600);
  EXPECT_EQ(session->Updater().lastUpdateTimestamp, t0_);
  now = t0_ + 3419;
  ASSERT_FALSE(cred->GetSecurityToken().err);
  EXPECT_EQ(sts_->count(), 1u);
  now = t0_ + 3420;
  ASSERT_FALSE(cred->GetSecurityToken().err);
  EXPECT_EQ(sts_->count(), 2u);
  EXPECT_EQ(session->Updater().lastUpdateTimestamp, t0_ + 3420);
  EXPECT_EQ(session->Updater().credentialExpiration, 180);  // the answer still expires at t0 + 3600

  // A failed renewal returns an empty text; the next getter tries again.
  now = t0_ + 4000;
  sts_->Answer(Reply(503, "busy"));
  auto [id, err] = cred->GetAccessKeyId();
  EXPECT_EQ(id, "");
  EXPECT_EQ(err.text(), "refresh RoleArn sts token err: httpStatus: 503, message = busy");
  sts_->Answer(Reply(200, RoleArnBody(7200)));
  EXPECT_EQ(cred->GetAccessKeyId().value, "SID");
  EXPECT_EQ(sts_->count(), 4u);
}

TEST_F(RenewalTest, DurationOutOfRangeSendsNothing) {
  sts_->Answer(Reply(200, RoleArnBody(3600)));
  for (int64_t bad : {899, 3601})
    EXPECT_EQ(RoleArn(bad)->GetAccessKeyId().err.text(),
              "[InvalidParam]:Assume Role session duration should be in the range of 15min - 1Hr");
  EXPECT_EQ(sts_->count(), 0u);
}

TEST_F(RenewalTest, RoleArnAnswersThatFail) {
  const std::string p = "refresh RoleArn sts token err: ";
  const std::string exp = Utc(t0_ + 3600);
  const struct {
    Canned answer;
    std::string want;  // whole text, or a prefix when it ends with "*"
  } cases[] = {
      {Reply(403, "{\"Code\":\"Denied\"}"), p + "httpStatus: 403, message = {\"Code\":\"Denied\"}"},
      {Reply(200, "not json"), p + "Json.Unmarshal fail: *"},
      {Reply(200, "{\"Credentials\":{\"AccessKeySecret\":\"" + std::string(kSessionSecret) + "\" x"),
       p + "Json.Unmarshal fail: *"},
      {Reply(200, "{\"Credentials\":{\"AccessKeyId\":5}}"), p + "Json.Unmarshal fail: *"},
      {Reply(200, "[]"), p + "Json.Unmarshal fail: *"},
      {Reply(200, "{}"), p + "Credentials is empty"},
      {Reply(200, "{\"Credentials\":{\"AccessKeyId\":\"SID\",\"AccessKeySecret\":\"" + std::string(kSessionSecret) +
                 "\",\"Expiration\":\"" + exp + "\"}}"),
       p + "AccessKeyId: SID, AccessKeySecret: <present>, SecurityToken: <absent>, Expiration: " + exp},
      {Reply(200, "{\"Credentials\":{\"AccessKeyId\":\"SID\",\"SecurityToken\":\"" + std::string(kSessionToken) +
                 "\",\"Expiration\":\"" + exp + "\"}}"),
       p + "AccessKeyId: SID, AccessKeySecret: <absent>, SecurityToken: <present>, Expiration: " + exp},
      {Reply(200, "{\"Credentials\":{\"AccessKeyId\":\"SID\",\"AccessKeySecret\":\"a\",\"SecurityToken\":\"b\"}}"),
       p + "AccessKeyId: SID, AccessKeySecret: <present>, SecurityToken: <present>, Expiration: "},
  };
  for (const auto& tc : cases) {
    sts_->Answer(tc.answer);
    auto [secret, err] = RoleArn()->GetAccessKeySecret();
    EXPECT_EQ(secret, "");
    if (tc.want.back() == '*')
      EXPECT_EQ(err.text().rfind(tc.want.substr(0, tc.want.size() - 1), 0), 0u) << err.text();
    else
      EXPECT_EQ(err.text(), tc.want);
    for (const char* s : {kSecret, kSessionSecret, kSessionToken})
      EXPECT_EQ(err.text().find(s), std::string::npos) << err.text();
  }
}

TEST_F(RenewalTest, ConcurrentGettersShareOneRenewal) {
  sts_->Answer(Reply(200, RoleArnBody(3600)));
  auto cred = RoleArn();
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      if (cred->GetAccessKeySecret().value == kSessionSecret) ++good;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(good, 8);
  EXPECT_EQ(sts_->count(), 1u);
}

TEST_F(RenewalTest, TraceShowsTheExchangeButNoSecret) {
  ScopedEnv debug("DEBUG", "vesk,credential");
  ReloadCredentialDebugSwitch();
  vesk::ReloadDebugSwitch();
  sts_->Answer(Reply(200, RoleArnBody(3600), {{"X-Req", "r1"}}));
  ::testing::internal::CaptureStdout();
  auto [token, err] = RoleArn()->GetSecurityToken();
  std::string out = ::testing::internal::GetCapturedStdout();
  unsetenv("DEBUG");
  ReloadCredentialDebugSwitch();
  vesk::ReloadDebugSwitch();
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(token, kSessionToken);

  std::vector<std::string> lines;
  std::stringstream ss(out);
  for (std::string l; std::getline(ss, l);)
    if (!l.empty() && (l[0] == '>' || l[0] == '<')) lines.push_back(l);
  auto has = [&](const std::string& l) { return std::find(lines.begin(), lines.end(), l) != lines.end(); };
  EXPECT_TRUE(has("> Host: " + sts_->host())) << out;
  EXPECT_TRUE(has("> Accept-Encoding: identity")) << out;
  EXPECT_TRUE(has(">"));
  EXPECT_TRUE(has("< HTTP/1.1 200 OK")) << out;
  EXPECT_TRUE(has("< x-req: [r1]")) << out;
  EXPECT_TRUE(has("<"));
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.rfind("> GET /?AccessKeyId=AKID&Action=AssumeRole&", 0) == 0 &&
                                                            l.size() > 9 && l.substr(l.size() - 9) == " HTTP/1.1"; }))
      << out;
  for (const char* s : {kSecret, kSessionSecret, kSessionToken}) EXPECT_EQ(out.find(s), std::string::npos) << out;
}

// An RSA key pair made for the test; the private key is written as PKCS #8 PEM.
struct TestKeyPair {
  EVP_PKEY* key = EVP_RSA_gen(2048);
  ~TestKeyPair() { EVP_PKEY_free(key); }
  std::string WritePrivate(const std::string& path) const {
    FILE* f = fopen(path.c_str(), "w");
    PEM_write_PKCS8PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
    fclose(f);
    return path;
  }
};

class RsaRenewalTest : public RenewalTest {
 protected:
  void SetUp() override {
    RenewalTest::SetUp();
    char tmpl[] = "/tmp/orvo-rsa-XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::shared_ptr<Credential> Make(const std::string& keyFile, int64_t expiration = 0) {
    Config c;
    c.Type = "rsa_key_pair";
    c.PrivateKeyFile = keyFile;
    c.PublicKeyId = "PUBKEY-1";
    c.SessionExpiration = expiration;
    c.Host = sts_->host();
    auto [cred, err] = NewCredential(&c);
    EXPECT_FALSE(err) << err.text();
    return cred;
  }
  std::string Body(const std::string& secret) const {
    return nlohmann::json{{"SessionAccessKey",
                           {{"SessionAccessKeyId", "KPID"}, {"SessionAccessKeySecret", secret}, {"Expiration", Utc(t0_ + 3600)}}}}
        .dump();
  }

  std::string dir_;
  TestKeyPair pair_;
};

TEST_F(RsaRenewalTest, SignsWithThePrivateKeyAndUsesTheConfiguredHost) {
  ScopedEnv elsewhere("ORVO_STS_HOST", "127.0.0.1:1");  // the configured Host wins
  sts_->Answer(Reply(200, Body(kSessionSecret)));
  auto cred = Make(pair_.WritePrivate(dir_ + "/key.pem"), 900);
  auto [id, err] = cred->GetAccessKeyId();
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(id, "KPID");
  EXPECT_EQ(cred->GetAccessKeySecret().value, kSessionSecret);
  EXPECT_EQ(cred->GetSecurityToken().value, "");
  ASSERT_EQ(sts_->count(), 1u);

  auto q = DecodeQuery(sts_->last().query);
  EXPECT_TRUE(RsaOk(q, pair_.key)) << sts_->last().query;
  TestKeyPair other;
  EXPECT_FALSE(RsaOk(q, other.key));
  EXPECT_EQ(q["AccessKeyId"], "PUBKEY-1");
  EXPECT_EQ(q["Action"], "GenerateSessionAccessKey");
  EXPECT_EQ(q["DurationSeconds"], "900");
  EXPECT_EQ(q["SignatureMethod"], "SHA256withRSA");
  EXPECT_EQ(q["SignatureType"], "PRIVATEKEY");
  EXPECT_EQ(q["SignatureVersion"], "1.0");
  EXPECT_EQ(q["Version"], "2015-04-01");
  EXPECT_EQ(sts_->last().header("Accept-Encoding"), "identity");
}

TEST_F(RsaRenewalTest, FailuresSendNothingOrHideTheSecret) {
  const std::string p = "refresh KeyPair err: ";
  sts_->Answer(Reply(200, Body(kSessionSecret)));
  const std::string key = pair_.WritePrivate(dir_ + "/key.pem");
  EXPECT_EQ(Make(key, 3601)->GetAccessKeyId().err.text(),
            "[InvalidParam]:Key Pair session duration should be in the range of 15min - 1Hr");

  // Key files that hold no RSA key in PKCS #8 form.
  std::ofstream(dir_ + "/junk.pem") << "-----BEGIN PRIVATE KEY-----\n!!not base64!!\n-----END PRIVATE KEY-----\n";
  std::ofstream(dir_ + "/short.pem") << "-----BEGIN PRIVATE KEY-----\nQUJDRA==\n-----END PRIVATE KEY-----\n";
  EVP_PKEY* ec = EVP_EC_gen("P-256");
  FILE* f = fopen((dir_ + "/ec.pem").c_str(), "w");
  PEM_write_PKCS8PrivateKey(f, ec, nullptr, nullptr, 0, nullptr, nullptr);
  fclose(f);
  EVP_PKEY_free(ec);
  for (const char* name : {"/junk.pem", "/short.pem", "/ec.pem"}) {
    auto [id, err] = Make(dir_ + name)->GetAccessKeyId();
    EXPECT_EQ(id, "");
    EXPECT_TRUE(err) << name;
  }
  EXPECT_EQ(Make(dir_ + "/ec.pem")->GetAccessKeyId().err.text(), "the private key is not an RSA key");
  EXPECT_EQ(sts_->count(), 0u);

  const std::string exp = Utc(t0_ + 3600);
  const struct {
    Canned answer;
    std::string want;
  } cases[] = {
      {Reply(500, "oops"), p + "httpStatus: 500, message = oops"},
      {Reply(200, "{\"SessionAccessKey\":"), ""},
      {Reply(200, "{\"Other\":1}"), p + "SessionAccessKey is empty"},
      {Reply(200, "{\"SessionAccessKey\":{\"SessionAccessKeyId\":\"KPID\",\"Expiration\":\"" + exp + "\"}}"),
       p + "SessionAccessKeyId: KPID, SessionAccessKeySecret: <absent>, Expiration: " + exp},
      {Reply(200, "{\"SessionAccessKey\":{\"SessionAccessKeySecret\":\"" + std::string(kSessionSecret) + "\",\"Expiration\":\"" + exp + "\"}}"),
       p + "SessionAccessKeyId: , SessionAccessKeySecret: <present>, Expiration: " + exp},
  };
  for (const auto& tc : cases) {
    sts_->Answer(tc.answer);
    auto err = Make(key)->GetAccessKeySecret().err;
    if (tc.want.empty())
      EXPECT_EQ(err.text().rfind(p + "Json Unmarshal fail: ", 0), 0u) << err.text();
    else
      EXPECT_EQ(err.text(), tc.want);
  }
}

TEST_F(RenewalTest, InstanceRoleReadsTheRoleNameThenItsCredentials) {
  const std::string base = "/meta-data/security-credentials/";
  nlohmann::json answer = {{"Code", "Success"},          {"AccessKeyId", "IID"},
                           {"AccessKeySecret", kSessionSecret}, {"SecurityToken", kSessionToken},
                           {"Expiration", Utc(t0_ + 3600)}};
  metadata_->Handle([&](const Recorded& r) -> Canned {
    if (r.path == base) return Reply(200, "role-a", {}, "text/plain");
    if (r.path == base + "role-a") return Reply(200, answer.dump());
    return Reply(404, "no such role");
  });
  Config c;
  c.Type = "instance_role";
  auto [cred, err] = NewCredential(&c);
  ASSERT_FALSE(err);
  EXPECT_EQ(cred->GetSecurityToken().value, kSessionToken);
  EXPECT_EQ(cred->GetAccessKeyId().value, "IID");
  auto reqs = metadata_->requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].path, base);
  EXPECT_EQ(reqs[1].path, base + "role-a");

  // A configured role name is asked for directly; failures by kind.
  const std::string p = "refresh Instance sts token err: ";
  c.RoleName = "role-b";
  EXPECT_EQ(NewCredential(&c).value->GetAccessKeyId().err.text(), p + "httpStatus: 404, message = no such role");
  c.RoleName = "role-a";
  answer["Code"] = "Failure";
  EXPECT_EQ(NewCredential(&c).value->GetAccessKeyId().err.text(), p + "Code is not Success");
  answer["Code"] = "Success";
  answer.erase("SecurityToken");
  EXPECT_EQ(NewCredential(&c).value->GetAccessKeyId().err.text(),
            p + "AccessKeyId: IID, AccessKeySecret: <present>, SecurityToken: <absent>, Expiration: " + Utc(t0_ + 3600));
  answer = "text";
  auto text = NewCredential(&c).value->GetAccessKeyId().err.text();
  EXPECT_EQ(text.rfind(p + "Json Unmarshal fail: ", 0), 0u) << text;
}

TEST_F(RenewalTest, UnparsableProxyIsTheError) {
  Config c;
  c.Type = "instance_role";
  c.RoleName = "r";
  c.Proxy = "http://[::1";
  auto [cred, err] = NewCredential(&c);
  ASSERT_FALSE(err);
  auto text = cred->GetAccessKeyId().err.text();
  EXPECT_EQ(text.rfind("refresh Instance sts token err: ", 0), 0u) << text;
  EXPECT_GT(text.size(), std::string("refresh Instance sts token err: ").size());
  EXPECT_EQ(metadata_->count(), 0u);
}

}  // namespace
}  // namespace orvo::credentials
