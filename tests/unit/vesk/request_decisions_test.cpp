// The request core's pure parts: retry decisions, SDKError, proxy choice,
// pool key, stream and JSON helpers, text helpers.
#include <gtest/gtest.h>

#include <regex>

#include "request_test_server.h"
#include "vesk/request.h"
#include "vesk/retry.h"
#include "vesk/sdk_error.h"
#include "tools/cancel.h"

namespace orvo::vesk {
namespace {

using json = nlohmann::json;

Error SDK(std::optional<std::string> code) {
  auto e = std::make_shared<SDKError>();
  e->Code = std::move(code);
  return Error(e);
}

TEST(AllowRetry, Table) {
  struct Case {
    json retry;
    int times;
    bool want;
  };
  const Case cases[] = {
      {nullptr, 0, true},
      {nullptr, 1, false},
      {{{"retryable", true}, {"maxAttempts", 3}}, 3, true},
      {{{"retryable", true}, {"maxAttempts", 3}}, 4, false},
      {{{"retryable", false}, {"maxAttempts", 3}}, 1, false},
      {{{"retryable", "true"}, {"maxAttempts", 3}}, 1, false},
      {{{"retryable", true}, {"maxAttempts", 3.0}}, 1, false},
      {{{"retryable", true}}, 1, false},
      {json::array({1}), 1, false},
  };
  for (const auto& c : cases) EXPECT_EQ(AllowRetry(c.retry, c.times), c.want) << c.retry << " " << c.times;
}

TEST(Retryable, Table) {
  EXPECT_FALSE(Retryable(Error()));
  EXPECT_TRUE(Retryable(SDK("503")));
  EXPECT_TRUE(Retryable(SDK("500")));
  EXPECT_FALSE(Retryable(SDK("404")));
  EXPECT_FALSE(Retryable(SDK("499")));
  EXPECT_TRUE(Retryable(SDK("InvalidParameter")));
  EXPECT_TRUE(Retryable(SDK(std::nullopt)));
  EXPECT_TRUE(Retryable(SDK("")));
  EXPECT_TRUE(Retryable(Error::New("Post \"http://x\": Timeout was reached")));
}

TEST(GetBackoffTime, ZeroCasesAndRange) {
  EXPECT_EQ(GetBackoffTime(nullptr, 3), 0);
  EXPECT_EQ(GetBackoffTime({{"policy", "no"}, {"period", 1}}, 3), 0);
  EXPECT_EQ(GetBackoffTime({{"policy", "yes"}, {"period", 0}}, 3), 0);
  EXPECT_EQ(GetBackoffTime({{"policy", "yes"}, {"period", 5}}, 1), 0);
  EXPECT_EQ(GetBackoffTime({{"policy", 1}, {"period", 5}}, 3), 0);
  std::set<int64_t> seen;
  for (int i = 0; i < 300; ++i) seen.insert(GetBackoffTime({{"policy", "fixed"}, {"period", 2}}, 2));
  EXPECT_EQ(seen, (std::set<int64_t>{0, 2, 4}));  // period x {0, 1, 2}
}

// The API calls' own rules under the one retry policy: the first decision
// after each failure, in order.
TEST(ApiRetryRules, Table) {
  const json off = {{"retryable", false}, {"maxAttempts", 3}};
  const json twice = {{"retryable", true}, {"maxAttempts", 2}};
  const json noBackoff = {{"policy", "no"}, {"period", 1}};
  Error lost = Error::Make<ConnectionLostError>("Post \"x\": the connection was lost before the answer came");
  Error stalled = Error::New("Post \"x\": stalled: no byte moved for 1 s", ErrorKind::kLost);
  using A = tools::RetryAction;
  struct Case {
    const char* name;
    json retry;
    bool resendable;
    std::vector<Error> failures;
    std::vector<A> want;
  } cases[] = {
      {"defaults: one attempt", off, false, {SDK("503")}, {A::kFail}},
      {"defaults, a call that only reads: one attempt", off, true, {lost}, {A::kFail}},
      {"retryable: tries again what may pass", twice, false, {SDK("503"), SDK("InternalError"), SDK("503")},
       {A::kRetry, A::kRetry, A::kFail}},
      {"retryable: an answer below 500 is not", twice, false, {SDK("404")}, {A::kFail}},
      {"retryable: a transport failure is", twice, false, {Error::New("Post \"x\": Timeout was reached")},
       {A::kRetry}},
      {"retryable, once: a lost connection is not", twice, false, {lost}, {A::kFail}},
      {"retryable, once: nor a stall", twice, false, {stalled}, {A::kFail}},
      {"retryable, again: a lost connection is", twice, true, {lost, stalled}, {A::kRetry, A::kRetry}},
      {"retryable: a stop is not", twice, true, {tools::CancelledError()}, {A::kFail}},
  };
  for (const auto& c : cases) {
    tools::RetryPolicy p(ApiRetryRules(c.retry, noBackoff, c.resendable));
    std::vector<A> got;
    for (const auto& e : c.failures) got.push_back(p.Next(e).action);
    EXPECT_EQ(got, c.want) << c.name;
    EXPECT_EQ(tools::RetryPolicy(ApiRetryRules(c.retry, noBackoff, c.resendable)).Next(Error()).action, A::kDone);
  }
  // The back-off's seconds are the waits.
  tools::RetryPolicy timed(ApiRetryRules(twice, {{"policy", "fixed"}, {"period", 1}}, false));
  EXPECT_EQ(timed.Next(SDK("503")).wait.count(), 0);  // period x a whole number below 2^1 - 1
  std::set<int64_t> waits;
  for (int i = 0; i < 200; ++i) {
    tools::RetryPolicy p(ApiRetryRules(twice, {{"policy", "fixed"}, {"period", 1}}, false));
    p.Next(SDK("503"));
    waits.insert(p.Next(SDK("503")).wait.count());
  }
  EXPECT_EQ(waits, (std::set<int64_t>{0, 1000, 2000}));
}

TEST(SDKError, TextAndConstruction) {
  Error e = NewSDKError({{"code", "C"}, {"message", "M"}, {"data", {{"statusCode", 403}}}});
  EXPECT_EQ(e.text(), "SDKError:\n   Code: C\n   Message: M\n   Data: {\"statusCode\":403}\n");
  auto* sdk = e.as<SDKError>();
  ASSERT_NE(sdk, nullptr);
  EXPECT_EQ(sdk->Code, "C");

  EXPECT_EQ(NewSDKError({{"code", 403}}).as<SDKError>()->Code, "403");
  EXPECT_EQ(NewSDKError({{"code", 403.0}}).as<SDKError>()->Code, std::nullopt);
  EXPECT_EQ(NewSDKError({{"message", 7}}).as<SDKError>()->Message, std::nullopt);
  EXPECT_EQ(NewSDKError({{"message", nullptr}, {"data", nullptr}}).text(),
            "SDKError:\n   Code: \n   Message: \n   Data: \n");
  EXPECT_EQ(NewSDKError({{"data", {{"b", 1}, {"a", "x"}}}}).as<SDKError>()->Data, R"({"a":"x","b":1})");

  // The text is built once and kept; SetErrMsg replaces it.
  sdk->Code = "changed";
  EXPECT_NE(e.text().find("Code: C\n"), std::string::npos);
  sdk->SetErrMsg("custom");
  EXPECT_EQ(e.text(), "custom");
}

TEST(GetHttpProxy, EnvironmentAndRuntimeRules) {
  testing::ScopedEnv np("NO_PROXY", "a.example,b.example");
  testing::ScopedEnv hp("HTTPS_PROXY", "http://proxy:3128");
  testing::ScopedEnv lp("http_proxy", "http://lower:8080");
  testing::ScopedEnv up("HTTP_PROXY", "");
  RuntimeObject none;
  EXPECT_EQ(getHttpProxy("https", "a.example", none), "");
  EXPECT_EQ(getHttpProxy("https", "b.example", none), "");
  EXPECT_EQ(getHttpProxy("https", "sub.a.example", none), "http://proxy:3128");
  EXPECT_EQ(getHttpProxy("http", "c.example", none), "http://lower:8080");

  RuntimeObject rt;
  rt.HttpsProxy = "http://rt:1";
  rt.NoProxy = "c.example";
  EXPECT_EQ(getHttpProxy("https", "a.example", rt), "http://rt:1");  // runtime list replaces NO_PROXY
  EXPECT_EQ(getHttpProxy("https", "c.example", rt), "");

  // Names between commas, empty ones included; a trailing comma adds none.
  rt.NoProxy = "x,,y";
  EXPECT_EQ(getHttpProxy("https", "", rt), "");
  EXPECT_EQ(getHttpProxy("https", "y", rt), "");
  rt.NoProxy = "x,";
  EXPECT_EQ(getHttpProxy("https", "", rt), "http://rt:1");
  EXPECT_EQ(getHttpProxy("https", "x", rt), "");
}

TEST(GetClientTag, TenValuesInOrder) {
  RuntimeObject rt;
  EXPECT_EQ(getClientTag(rt, "d"), "false\n0\n0\n\n\n\n\n\n\nd");
  rt.IgnoreSSL = true;
  rt.ReadTimeout = 5;
  rt.ConnectTimeout = 6;
  rt.LocalAddr = "la";
  rt.HttpProxy = "hp";
  rt.HttpsProxy = "hsp";
  rt.NoProxy = "np";
  rt.Socks5Proxy = "sp";
  rt.Socks5NetWork = "tcp";
  rt.MaxIdleConns = 9;  // not part of the key
  EXPECT_EQ(getClientTag(rt, "d"), "true\n5\n6\nla\nhp\nhsp\nnp\nsp\ntcp\nd");
}

TEST(NewRuntimeObject, NullAndTypedValues) {
  RuntimeObject empty = NewRuntimeObject(nullptr);
  EXPECT_FALSE(empty.IgnoreSSL);
  EXPECT_FALSE(empty.ReadTimeout);
  RuntimeMap m{{"ignoreSSL", true}, {"readTimeout", int64_t{7}}, {"socks5NetWork", std::string("TCP")}};
  RuntimeObject o = NewRuntimeObject(&m);
  EXPECT_EQ(o.IgnoreSSL, true);
  EXPECT_EQ(o.ReadTimeout, 7);
  EXPECT_EQ(o.Socks5NetWork, "TCP");
  EXPECT_FALSE(o.HttpProxy);
}

TEST(Streams, ReadBodyReadAsJSONAndToReader) {
  struct Failing : ReadStream {
    bool closed = false;
    size_t Read(char*, size_t, Error* err) override {
      *err = Error::New("boom");
      return 0;
    }
    void Close() override { closed = true; }
  };
  Failing f;
  auto [b, e] = ReadBody(f);
  EXPECT_EQ(e.text(), "boom");
  EXPECT_TRUE(f.closed);

  std::string big(2000, 'x');
  BytesReader r(big);
  EXPECT_EQ(ReadBody(r).value, big);

  // Bytes in memory: one copy with the asked room beyond the end; the stream
  // is used up, so a second read gives nothing.
  std::string owner = "head" + big;
  BytesReader view(std::string_view(owner).substr(4), nullptr);
  auto padded = ReadBody(view, 64).value;
  EXPECT_EQ(padded, big);
  EXPECT_GE(padded.capacity(), big.size() + 64);
  EXPECT_EQ(ReadBody(view).value, "");
  BytesReader partly(big);
  char four[4];
  ASSERT_EQ(partly.Read(four, 4, nullptr), 4u);
  EXPECT_EQ(ReadBody(partly).value, big.substr(4));

  BytesReader empty(std::string(""));
  auto [v, je] = ReadAsJSON(empty);
  EXPECT_FALSE(je);
  EXPECT_TRUE(v.is_null());
  BytesReader arr(std::string("[1,2]"));
  EXPECT_EQ(ReadAsJSON(arr).value, json::array({1, 2}));
  BytesReader broken(std::string("{"));
  EXPECT_TRUE(ReadAsJSON(broken).err);

  EXPECT_EQ(ToReader(std::shared_ptr<ReadStream>()).err.text(), "Invalid Body. Please set a valid Body.");
  auto [s, se] = ToReader(std::string("abc"));
  ASSERT_FALSE(se);
  EXPECT_EQ(ReadBody(*s).value, "abc");
}

TEST(GoValueText, Table) {
  EXPECT_EQ(GoValueText(nullptr), "<nil>");
  EXPECT_EQ(GoValueText(json::array()), "[]");
  EXPECT_EQ(GoValueText(json::array({1, 2})), "[1 2]");
  EXPECT_EQ(GoValueText(json::array({"a", true, 1.5})), "[a true 1.5]");
  EXPECT_EQ(GoValueText("text"), "text");
  EXPECT_EQ(GoValueText(1000000), "1e+06");
  EXPECT_EQ(GoValueText(123456), "123456");
  EXPECT_EQ(GoValueText(0.0001), "0.0001");
  EXPECT_EQ(GoValueText(0.00001), "1e-05");
  EXPECT_EQ(GoValueText(-2.5), "-2.5");
  EXPECT_EQ(GoValueText(json{{"b", 1}, {"a", json::array({2})}}), "map[a:[2] b:1]");
}

TEST(TextHelpers, DateUserAgentAndValues) {
  EXPECT_TRUE(std::regex_match(GetDateUTCString(),
                               std::regex(R"((Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d{4} \d\d:\d\d:\d\d GMT)")))
      << GetDateUTCString();
  EXPECT_TRUE(std::regex_match(DefaultUserAgent(),
                               std::regex(R"(TavrikCloud \([a-z0-9]+; [a-z0-9_]+\) [A-Za-z]+/[0-9.]+ Core/0\.01 VeskDSL/1)")))
      << DefaultUserAgent();
  EXPECT_EQ(StringValue(std::nullopt), "");
  EXPECT_EQ(StringValue(std::string("x")), "x");
  EXPECT_EQ(Int64Value(std::nullopt), 0);
  EXPECT_FALSE(BoolValue(std::nullopt));
  EXPECT_TRUE(IsUnset(std::optional<std::string>()));
  EXPECT_FALSE(IsUnset(std::optional<std::string>("")));
  EXPECT_TRUE(IsUnset(std::shared_ptr<int>()));
  EXPECT_FALSE(IsUnset(std::make_shared<int>(0)));
  EXPECT_EQ(MaskSecret("Bearer abc"), "Bear****");
  EXPECT_EQ(MaskSecret("ab"), "ab****");
}

}  // namespace
}  // namespace orvo::vesk
