// The access-token credential: expiry parsing, the renewal rule, the refresh
// request (sent over https to a loopback token endpoint), failures and the
// single refresh under concurrent callers.
#include <gtest/gtest.h>

#include <ctime>
#include <thread>

#include <fmt/format.h>

#include "../vesk/request_test_server.h"
#include "credentials/access_token.h"

namespace orvo::credentials {
namespace {

using testing::Canned;
using testing::LoopbackServer;

std::string Rfc3339(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec);
}

TEST(ParseRFC3339, Table) {
  EXPECT_EQ(ParseRFC3339("1970-01-01T00:00:00Z").value, 0);
  EXPECT_EQ(ParseRFC3339("2026-12-15T04:00:00Z").value, 1797307200);
  EXPECT_EQ(ParseRFC3339("2026-12-15T06:00:00+02:00").value, 1797307200);
  EXPECT_EQ(ParseRFC3339("2026-12-15T02:30:00-01:30").value, 1797307200);
  EXPECT_EQ(ParseRFC3339("2026-12-15T04:00:00.123Z").value, 1797307200);
  EXPECT_EQ(ParseRFC3339("2024-02-29T00:00:00Z").value, 1709164800);
  for (const char* bad : {"", "2026-12-15", "2026-12-15 04:00:00Z", "2026-12-15T04:00:00", "2023-02-29T00:00:00Z",
                          "2026-13-01T00:00:00Z", "2026-12-15T04:00:00+0200", "2026-12-15T04:00:00Zx"})
    EXPECT_TRUE(ParseRFC3339(bad).err) << bad;
}

TEST(AccessTokenCredential, ConstructionAndSetters) {
  AccessTokenConfig c;
  c.AccessToken = "at";
  c.ExpireTime = "not a time";
  auto [cred, err] = NewAccessTokenCredential(c);
  ASSERT_NE(cred, nullptr);
  EXPECT_TRUE(err);
  EXPECT_FALSE(cred->GetExpireTime());
  EXPECT_EQ(cred->GetAccessToken().value, "at");

  ASSERT_FALSE(cred->SetExpireTime("2030-01-01T00:00:00Z"));
  EXPECT_TRUE(cred->SetExpireTime("junk"));
  EXPECT_EQ(cred->GetExpireTime(), "2030-01-01T00:00:00Z");  // unchanged by the failure
  cred->SetRefreshToken("rt");
  EXPECT_EQ(cred->GetRefreshToken(), "rt");
  cred->SetAccessToken("at2");
  EXPECT_EQ(cred->GetAccessToken().value, "at2");
}

class RefreshTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    cert_ = new testing::TestCert();
    setenv("SSL_CERT_FILE", cert_->cert_file.c_str(), 1);
  }
  static void TearDownTestSuite() {
    unsetenv("SSL_CERT_FILE");
    delete cert_;
  }
  void SetUp() override { server_ = std::make_unique<LoopbackServer>(cert_); }
  void TearDown() override {
    RefreshCallbackFn = [](const std::string&, const std::string&, const std::string&) {};
    RefreshFailCallbackFn = [](const Error&) {};
  }

  std::shared_ptr<AccessTokenCredential> Make(std::time_t expire, std::string refresh = "old-rt") {
    AccessTokenConfig c;
    c.AccessToken = "old-at";
    c.RefreshToken = std::move(refresh);
    c.Endpoint = server_->host();
    c.ClientId = "cid";
    c.ClientSecret = "c secret&=";
    c.ExpireTime = Rfc3339(expire);
    auto [cred, err] = NewAccessTokenCredential(c);
    EXPECT_FALSE(err);
    return cred;
  }

  static testing::TestCert* cert_;
  std::unique_ptr<LoopbackServer> server_;
};
testing::TestCert* RefreshTest::cert_ = nullptr;

// Calls GetAccessToken on a credential expiring `ahead` seconds from now,
// retrying until the check ran within the same second as the set-up.
Result<std::optional<std::string>> TokenWithAhead(int ahead,
                                                  std::shared_ptr<AccessTokenCredential>* out,
                                                  const std::function<std::shared_ptr<AccessTokenCredential>(std::time_t)>& make) {
  for (;;) {
    std::time_t t0 = std::time(nullptr);
    auto cred = make(t0 + ahead);
    auto r = cred->GetAccessToken();
    if (std::time(nullptr) == t0) {
      *out = cred;
      return r;
    }
  }
}

TEST_F(RefreshTest, SixSecondsLeftNoRefreshFiveSecondsRefresh) {
  std::time_t later = std::time(nullptr) + 3600;
  server_->Answer({200, fmt::format(R"({{"access_token":"new-at","refresh_token":"new-rt","expire_time":"{}"}})",
                                    Rfc3339(later)),
                   {}, "application/json"});
  std::shared_ptr<AccessTokenCredential> cred;
  auto make = [this](std::time_t e) { return Make(e); };
  auto r6 = TokenWithAhead(6, &cred, make);
  EXPECT_FALSE(r6.err);
  EXPECT_EQ(r6.value, "old-at");
  EXPECT_EQ(server_->count(), 0u);

  std::vector<std::string> seen;
  RefreshCallbackFn = [&](const std::string& rt, const std::string& at, const std::string& exp) {
    seen = {rt, at, exp};
  };
  size_t before = server_->count();
  auto r5 = TokenWithAhead(5, &cred, make);
  ASSERT_FALSE(r5.err) << r5.err.text();
  EXPECT_EQ(r5.value, "new-at");
  EXPECT_EQ(cred->GetRefreshToken(), "new-rt");
  EXPECT_EQ(cred->GetExpireTime(), Rfc3339(later));
  EXPECT_EQ(cred->GetExpireSeconds(), later);
  EXPECT_EQ(seen, (std::vector<std::string>{"new-rt", "new-at", Rfc3339(later)}));
  ASSERT_GT(server_->count(), before);
  auto req = server_->last();
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.path, "/v2/oauth/token");
  EXPECT_EQ(req.body, "grant_type=refresh_token&refresh_token=old-rt&client_id=cid&client_secret=c+secret%26%3D");
  EXPECT_EQ(req.header("content-type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(req.header("accept"), "application/json");
  EXPECT_EQ(req.header("x-zrc-signature-method"), "HMAC-SHA1");
  EXPECT_EQ(req.header("x-zrc-signature-version"), "1.0");
  EXPECT_FALSE(req.header("date").empty());
  EXPECT_FALSE(req.has("authorization"));
  // The renewed token is good for an hour: no further refresh.
  size_t after = server_->count();
  EXPECT_EQ(cred->GetAccessToken().value, "new-at");
  EXPECT_EQ(server_->count(), after);
}

TEST_F(RefreshTest, ExpiredWithoutRefreshTokenKeepsOldToken) {
  auto cred = Make(std::time(nullptr) - 100, "");
  EXPECT_EQ(cred->GetAccessToken().value, "old-at");
  EXPECT_EQ(server_->count(), 0u);
}

TEST_F(RefreshTest, FailureIsTheBodyTextAndKeepsOldValues) {
  server_->Answer({500, "token endpoint says no", {}, "text/plain"});
  Error failed;
  RefreshFailCallbackFn = [&](const Error& e) { failed = e; };
  std::time_t exp = std::time(nullptr) - 1;
  auto cred = Make(exp);
  auto [tok, err] = cred->GetAccessToken();
  EXPECT_EQ(err.text(), "token endpoint says no");
  EXPECT_EQ(failed.text(), "token endpoint says no");
  EXPECT_EQ(tok, "");
  EXPECT_EQ(cred->GetRefreshToken(), "old-rt");
  EXPECT_EQ(cred->GetExpireTime(), Rfc3339(exp));
  // The next call tries again.
  cred->GetAccessToken();
  EXPECT_EQ(server_->count(), 2u);
}

TEST_F(RefreshTest, AnswerWithoutRefreshTokenGivesEmptyTokenNoError) {
  server_->Answer({200, fmt::format(R"({{"access_token":"new-at","expire_time":"{}"}})",
                                    Rfc3339(std::time(nullptr) + 3600)),
                   {}, "application/json"});
  auto cred = Make(std::time(nullptr) - 1);
  auto [tok, err] = cred->GetAccessToken();
  EXPECT_FALSE(err);
  EXPECT_EQ(tok, "");
  EXPECT_EQ(cred->GetRefreshToken(), "old-rt");
}

TEST_F(RefreshTest, BadAnswersAreErrors) {
  const char* bodies[] = {R"({"access_token":1})", R"([1])", R"({"access_token":"a","refresh_token":"r","expire_time":"soon"})",
                          "not json"};
  for (const char* body : bodies) {
    server_->Answer({200, body, {}, "application/json"});
    auto cred = Make(std::time(nullptr) - 1);
    auto [tok, err] = cred->GetAccessToken();
    EXPECT_TRUE(err) << body;
    EXPECT_EQ(tok, "");
    EXPECT_EQ(cred->GetRefreshToken(), "old-rt");
  }
}

TEST_F(RefreshTest, OneRefreshInFlightForConcurrentCallers) {
  std::time_t later = std::time(nullptr) + 3600;
  server_->Handle([later](const testing::Recorded&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // keep the refresh in flight
    return Canned{200,
                  fmt::format(R"({{"access_token":"new-at","refresh_token":"new-rt","expire_time":"{}"}})",
                              Rfc3339(later)),
                  {}, "application/json"};
  });
  auto cred = Make(std::time(nullptr) - 1);
  std::vector<std::thread> threads;
  std::vector<std::string> got(8);
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] { got[i] = cred->GetAccessToken().value.value_or("?"); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(server_->count(), 1u);
  for (const auto& g : got) EXPECT_EQ(g, "new-at");
}

}  // namespace
}  // namespace orvo::credentials
