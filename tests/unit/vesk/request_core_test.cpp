// DoRequest against a loopback server: URL and query building, header rules,
// the response record, progress events, the template logger, the debug trace,
// connection reuse and TLS verification.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include "request_test_server.h"
#include "support/hostile_server.h"
#include "tools/net_limits.h"
#include "vesk/request.h"

namespace orvo::vesk {
namespace {

using testing::Canned;
using testing::LoopbackServer;
using testing::ScopedEnv;

// The address goes into the "host" header, from which the URL is built. Protocol, port, query and
// body stay unset, so a test sets just what it is about.
Request Req(const std::string& host, const std::string& path, const std::string& method = "GET") {
  Request r;
  r.Method = method;
  r.Pathname = path;
  r.Headers["host"] = host;
  return r;
}

// A port inside the host wins over everything. Otherwise http and https take 80 and 443 and ignore
// Port, so "HTTPS" with 8080 still gives :443, while another scheme uses Port, or 0 without one.
// Query keys come out sorted, blanks become "+", and the query joins with "&" when the path
// already has a "?".
TEST(BuildRequestURL, ProtocolPortAndQueryRules) {
  struct Case {
    std::optional<std::string> protocol;
    std::optional<int64_t> port;
    std::string host, path;
    HeaderMap query;
    std::string want;
  };
  const Case cases[] = {
      {"https", std::nullopt, "h.example:8443", "/p", {}, "https://h.example:8443/p"},
      {"https", std::nullopt, "h.example", "/p", {}, "https://h.example:443/p"},
      {"HTTPS", 8080, "h.example", "/p", {}, "https://h.example:443/p"},
      {std::nullopt, std::nullopt, "h.example", "/p", {}, "http://h.example:80/p"},
      {"http", 8080, "h.example", "/p", {}, "http://h.example:80/p"},
      {"ftp", 2121, "h.example", "/p", {}, "ftp://h.example:2121/p"},
      {"ftp", std::nullopt, "h.example", "/p", {}, "ftp://h.example:0/p"},
      {"http", std::nullopt, "h.example", "/p", {{"b", "2"}, {"a", "x y"}}, "http://h.example:80/p?a=x+y&b=2"},
      {"http", std::nullopt, "h.example", "/p?c=1", {{"b", "2"}, {"a", "x y"}},
       "http://h.example:80/p?c=1&a=x+y&b=2"},
      {"http", std::nullopt, "h.example", "/p", {{"k", "a&b=c/é"}}, "http://h.example:80/p?k=a%26b%3Dc%2F%C3%A9"},
  };
  for (const auto& c : cases) {
    Request r = Req(c.host, c.path);
    r.Protocol = c.protocol;
    r.Port = c.port;
    r.Query = c.query;
    EXPECT_EQ(BuildRequestURL(r), c.want);
  }
}

// Only http and https are spoken: a request of another scheme reaches no
// service (and no local file).
TEST(DoRequest, OtherSchemesReachNothing) {
  // The server really listens, so that a connection attempt would succeed and be counted.
  testsupport::HostileServer tcp;
  tcp.SetSilent(true);
  ASSERT_TRUE(tcp.Start()) << tcp.error();
  for (const char* protocol : {"gopher", "dict", "telnet", "ftp"}) {
    Request r = Req(tcp.host(), "/x", "POST");
    r.Protocol = protocol;
    auto [resp, err] = DoRequest(r, nullptr);
    EXPECT_EQ(resp, nullptr);
    // The error text writes the method with just its first letter in upper case, then the full
    // URL, then libcurl's own message.
    EXPECT_EQ(err.text(), std::string("Post \"") + protocol + "://" + tcp.host() + "/x\": Protocol \"" + protocol +
                              "\" not supported or disabled in libcurl")
        << protocol;
  }
  // Connections are counted rather than requests, so even one that carried no bytes would show.
  EXPECT_EQ(tcp.Connections(), 0);
}

TEST(DoRequest, SendsMethodPathQueryHeadersAndBody) {
  LoopbackServer server;
  Request r = Req(server.host(), "/v2/x", "POST");
  r.Query = {{"b", "2"}, {"a", "x y"}};
  r.Headers["x-custom"] = "v1";
  // A header without a value is left out of the request, not sent empty.
  r.Headers["x-skipped"] = std::nullopt;
  // This wrong length must not reach the wire: the body {"k":1} has 7 bytes, and 7 is what the
  // server has to see.
  r.Headers["content-length"] = "999";
  r.Headers["content-type"] = "application/json";
  r.Body = std::make_shared<BytesReader>(std::string(R"({"k":1})"));
  auto [resp, err] = DoRequest(r, nullptr);
  ASSERT_FALSE(err) << err.text();
  auto got = server.last();
  EXPECT_EQ(got.method, "POST");
  EXPECT_EQ(got.path, "/v2/x");
  EXPECT_EQ(got.query, "a=x+y&b=2");
  EXPECT_EQ(got.body, R"({"k":1})");
  EXPECT_EQ(got.header("Content-Length"), "7");
  EXPECT_EQ(got.header("x-custom"), "v1");
  EXPECT_FALSE(got.has("x-skipped"));
  EXPECT_EQ(got.header("Host"), server.host());
  EXPECT_EQ(got.header("Content-Type"), "application/json");
  // libcurl can add an Expect header to uploads by itself and then wait for an interim answer;
  // none may be sent here.
  EXPECT_FALSE(got.has("Expect"));
}

TEST(DoRequest, DefaultsToGetWithoutLibraryHeaders) {
  LoopbackServer server;
  // The request is built by hand because Req would set Method, and the default for an unset method
  // is what is tested.
  Request r;
  r.Pathname = "/g";
  r.Headers["host"] = server.host();
  auto [resp, err] = DoRequest(r, nullptr);
  ASSERT_FALSE(err) << err.text();
  auto got = server.last();
  EXPECT_EQ(got.method, "GET");
  EXPECT_FALSE(got.has("Accept"));
  EXPECT_FALSE(got.has("User-Agent"));
  EXPECT_EQ(got.version, "HTTP/1.1");
}

TEST(DoRequest, EveryStatusIsAResponseWithLowerCasedFirstValueHeaders) {
  LoopbackServer server;
  server.Handle([](const testing::Recorded&) {
    Canned c;
    c.status = 404;
    c.body = R"({"code":"NotFound"})";
    // The repeated name checks that the first value is kept, neither replaced by "two" nor joined
    // with it.
    c.headers = {{"X-Multi", "one"}, {"X-Multi", "two"}, {"X-Ca-Request-Id", "rid"}};
    return c;
  });
  auto [resp, err] = DoRequest(Req(server.host(), "/missing"), nullptr);
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(resp->StatusCode, 404);
  EXPECT_EQ(resp->StatusMessage, "404 Not Found");
  EXPECT_EQ(resp->Headers.at("x-multi"), "one");
  EXPECT_EQ(resp->Headers.at("x-ca-request-id"), "rid");
  // Lookups are case-sensitive, so callers have to use the lower-case names.
  EXPECT_EQ(resp->Headers.count("X-Multi"), 0u);
  auto [body, rerr] = ReadBody(*resp->Body);
  ASSERT_FALSE(rerr);
  EXPECT_EQ(body, R"({"code":"NotFound"})");
}

TEST(DoRequest, AnswerBodiesArriveWholeWhateverTheirLength) {
  // The announced length sizes the buffer; bodies longer than one read of the
  // transport and empty ones come out byte for byte, and HEAD reads none.
  LoopbackServer server;
  std::string pattern;
  // The running numbers make the text differ from place to place, so a lost, doubled or swapped
  // piece would change the result.
  for (int i = 0; pattern.size() < 300000; ++i) pattern += std::to_string(i) + ",";
  server.Handle([&](const testing::Recorded& r) {
    Canned c;
    // The path carries the wanted length: "/16385" is answered with the first 16385 bytes.
    c.body = pattern.substr(0, std::stoul(r.path.substr(1)));
    return c;
  });
  for (size_t n : {size_t{0}, size_t{1}, size_t{16384}, size_t{16385}, size_t{300000}}) {
    SCOPED_TRACE(n);
    auto [resp, err] = DoRequest(Req(server.host(), "/" + std::to_string(n)), nullptr);
    ASSERT_FALSE(err) << err.text();
    EXPECT_EQ(ReadBody(*resp->Body).value, pattern.substr(0, n));
  }
  auto [head, herr] = DoRequest(Req(server.host(), "/300000", "HEAD"), nullptr);
  ASSERT_FALSE(herr) << herr.text();
  // The announced length must survive as a header although no body follows it; waiting for those
  // 300000 bytes would hang the call.
  EXPECT_EQ(head->Headers.at("content-length"), "300000");
  EXPECT_EQ(ReadBody(*head->Body).value, "");
}

TEST(DoRequest, RefusedConnectionIsAnErrorAndAFailedEvent) {
  struct Events : ProgressListener {
    std::vector<ProgressEvent> seen;
    void ProgressChanged(const ProgressEvent& e) override { seen.push_back(e); }
  };
  auto listener = std::make_shared<Events>();
  auto tracker = std::make_shared<ReaderTracker>();
  // A count preset to 3 lets the failed event show that its ConsumedBytes comes from the tracker,
  // as no byte is ever sent.
  tracker->CompletedBytes = 3;
  RuntimeMap rt{{"listener", std::shared_ptr<ProgressListener>(listener)}, {"tracker", tracker}};
  // Nothing listens on this port, so the connection is refused at once.
  int port = testing::FreePort();
  Request r = Req("127.0.0.1:" + std::to_string(port), "/x", "PUT");
  // The request has no body; the total of 12 in both events can come only from this header.
  r.Headers["content-length"] = "12";
  auto [resp, err] = DoRequest(r, &rt);
  ASSERT_TRUE(err);
  EXPECT_EQ(resp, nullptr);
  EXPECT_NE(err.text().find("Put \"http://127.0.0.1:" + std::to_string(port) + "/x\""), std::string::npos)
      << err.text();
  // Exactly two events are expected: a failed call must not report completion as well.
  ASSERT_EQ(listener->seen.size(), 2u);
  EXPECT_EQ(listener->seen[0].EventType, kTransferStarted);
  EXPECT_EQ(listener->seen[0].TotalBytes, 12);
  EXPECT_EQ(listener->seen[1].EventType, kTransferFailed);
  EXPECT_EQ(listener->seen[1].ConsumedBytes, 3);
  EXPECT_EQ(listener->seen[1].TotalBytes, 12);
}

TEST(DoRequest, CompletedEventAndTemplateLogger) {
  LoopbackServer server;
  server.Answer({201, "{}", {}, "application/json"});
  struct Events : ProgressListener {
    std::vector<int> types;
    void ProgressChanged(const ProgressEvent& e) override { types.push_back(e.EventType); }
  };
  auto listener = std::make_shared<Events>();
  std::vector<std::string> lines;
  // The sink stores lines in a local vector by reference, so `lines` is declared first. The
  // template names {method} twice to check that each occurrence is filled in.
  auto logger = std::make_shared<Logger>([&](const std::string& l) { lines.push_back(l); },
                                         "{method} {uri} {target} {code} {host} {version} {req_headers} "
                                         "[{res_body}] {error}|{method}");
  logger->OpenLogger();
  RuntimeMap rt{{"listener", std::shared_ptr<ProgressListener>(listener)}, {"logger", logger}};
  Request r = Req(server.host(), "/p", "POST");
  r.Query = {{"a", "1"}};
  r.Headers["authorization"] = "Bearer secret-token";
  auto [resp, err] = DoRequest(r, &rt);
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(listener->types, (std::vector<int>{kTransferStarted, kTransferCompleted}));
  ASSERT_EQ(lines.size(), 1u);
  // {uri} joins path and query with "?", while {target} puts them together without it, giving
  // "/pa=1". The authorization value keeps its first four characters, "Bear". {res_body} stays
  // empty although the server sent "{}", and an empty {error} leaves the blank before it in place.
  std::string want = "POST /p?a=1 /pa=1 201 " + server.host() + " 1.1 " +
                     R"({"Host":[")" + server.host() + R"("],"authorization":["Bear****"]} [] |POST)";
  EXPECT_EQ(lines[0], want);
  EXPECT_EQ(logger->GetLastLogMsg(), want);

  logger->CloseLogger();
  // This call fails on a port with no listener, so the message kept by the closed logger has to
  // carry the error text.
  auto [r2, e2] = DoRequest(Req("127.0.0.1:" + std::to_string(testing::FreePort()), "/p", "POST"), &rt);
  ASSERT_TRUE(e2);
  EXPECT_EQ(lines.size(), 1u);  // closed: kept, not written
  EXPECT_NE(logger->GetLastLogMsg().find(e2.text()), std::string::npos);
}

TEST(DoRequest, DebugTraceMasksSecrets) {
  LoopbackServer server;
  server.Answer({200, "ok", {{"X-Reply", "r"}}, "text/plain"});
  // DEBUG holds a comma-separated list, and "vesk" has to be found behind another entry.
  ScopedEnv debug("DEBUG", "other,vesk");
  // The switch is not read again on its own, so each change of the variable needs a reload to take
  // effect.
  ReloadDebugSwitch();
  ::testing::internal::CaptureStdout();
  Request r = Req(server.host(), "/t", "GET");
  r.Headers["authorization"] = "zrc id:signaturesecret";
  r.Headers["x-zrc-security-token"] = "tokensecret";
  auto [resp, err] = DoRequest(r, nullptr);
  std::string out = ::testing::internal::GetCapturedStdout();
  // `debug` lives to the end of the test, so the variable is removed by hand first; the reload
  // must find it gone, or later tests would go on printing traces.
  unsetenv("DEBUG");
  ReloadDebugSwitch();
  ASSERT_FALSE(err);
  EXPECT_NE(out.find("> GET http://" + server.host() + "/t\n"), std::string::npos) << out;
  // Masking keeps four characters here too: "zrc " with its blank, then the stars. The token below
  // becomes "toke****" by the same rule.
  EXPECT_NE(out.find("> authorization: zrc ****\n"), std::string::npos) << out;
  EXPECT_NE(out.find("> x-zrc-security-token: toke****\n"), std::string::npos) << out;
  EXPECT_NE(out.find("< HTTP/1.1 200 OK\n"), std::string::npos) << out;
  EXPECT_NE(out.find("< X-Reply: r\n"), std::string::npos) << out;
  // The whole output is searched, so a secret printed in any other line would fail the test as
  // well.
  EXPECT_EQ(out.find("signaturesecret"), std::string::npos);
  EXPECT_EQ(out.find("tokensecret"), std::string::npos);
}

TEST(DoRequest, SequentialCallsShareOneConnection) {
  LoopbackServer server;
  for (int i = 0; i < 8; ++i) {
    auto [resp, err] = DoRequest(Req(server.host(), "/seq", "POST"), nullptr);
    ASSERT_FALSE(err) << err.text();
    ReadBody(*resp->Body);
  }
  EXPECT_EQ(server.count(), 8u);
  // The server has to see all eight requests on a single connection, so each call must give its
  // connection back before the next one starts.
  EXPECT_EQ(server.connections(), 1u);
}

TEST(DoRequest, ParallelCallsReuseAtMostOneConnectionPerThread) {
  LoopbackServer server;
  constexpr int kThreads = 4, kCalls = 10;
  std::vector<std::thread> threads;
  // Threads only count failures in an atomic; the checks run after the joins, on the main thread.
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kCalls; ++i) {
        auto [resp, err] = DoRequest(Req(server.host(), "/par", "POST"), nullptr);
        if (err) ++failures;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(server.count(), size_t{kThreads * kCalls});
  // Four is an upper bound, not an exact count: a thread may pick up a connection that another has
  // just given back.
  EXPECT_LE(server.connections(), size_t{kThreads});
  // Afterwards sequential calls keep using pooled connections.
  size_t before = server.connections();
  for (int i = 0; i < 5; ++i) DoRequest(Req(server.host(), "/par", "POST"), nullptr);
  EXPECT_EQ(server.connections(), before);
}

// The server reads a request on a kept-alive connection and closes it
// without an answer: libcurl would send the request again on a new
// connection; the call fails instead, the server got it once, and the next
// call goes through whole.
TEST(DoRequest, ARequestIsSentOnceWhenItsKeptAliveConnectionDiesUnderIt) {
  struct Case {
    const char* name;
    std::string method;
    std::string body;
  } cases[] = {
      {"with a body", "POST", R"({"drive_id":"1"})"},  // the API calls' own kind
      {"without a body", "GET", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::HostileServer srv;
    std::atomic<int> n{0};
    srv.SetScript([&n](const testsupport::HostileRequest&) -> std::optional<testsupport::HostileReply> {
      // The counter starts at zero for each case, so it is always the second request that loses
      // its connection; the first and third are answered.
      if (++n == 2) return testsupport::HostileReply::Close();
      return testsupport::HostileReply::Json(200, "{}");
    });
    ASSERT_TRUE(srv.Start()) << srv.error();
    auto call = [&] {
      Request r = Req(srv.host(), "/v2/x", c.method);
      if (!c.body.empty()) r.Body = std::make_shared<BytesReader>(c.body);
      return DoRequest(r, nullptr);
    };
    // The first call must succeed and leave its connection in the pool, or the second would start
    // on a fresh one and test something else.
    auto first = call();
    ASSERT_FALSE(first.err) << first.err.text();
    ReadBody(*first.value->Body);
    auto lost = call();
    EXPECT_EQ(lost.err.text(), (c.method == "GET" ? "Get" : "Post") + std::string(" \"http://") + srv.host() +
                                   "/v2/x\": the connection was lost before the answer came; the request is not "
                                   "sent again, as the service may have run it");
    // A silent resend would arrive as the third request, which the script answers, so the call
    // would wrongly succeed and this count would be 3.
    EXPECT_EQ(srv.Requests().size(), 2u);
    auto next = call();
    ASSERT_FALSE(next.err) << next.err.text();
    EXPECT_EQ(srv.Requests().size(), 3u);
    // The lost request is checked along with the others: it arrived complete, which is why the
    // service may have acted on it.
    for (const auto& got : srv.Requests()) EXPECT_EQ(got.body, c.body);
  }
}

TEST(DoRequest, DifferentSettingsUseDifferentPooledClients) {
  LoopbackServer server;
  RuntimeMap a{{"readTimeout", int64_t{5000}}};
  RuntimeMap b{{"readTimeout", int64_t{6000}}};
  DoRequest(Req(server.host(), "/a"), &a);
  DoRequest(Req(server.host(), "/b"), &b);
  DoRequest(Req(server.host(), "/a"), &a);
  // The settings are part of what selects a pooled client. The second call cannot use the first
  // one's connection, but the third has the first one's settings and reuses it, so three calls
  // make two connections.
  EXPECT_EQ(server.connections(), 2u);
}

// A stream that hands out its bytes a few at a time, size unknown up front.
class TrickleStream : public ReadStream {
 public:
  TrickleStream(std::string bytes, bool fail_midway) : bytes_(std::move(bytes)), fail_(fail_midway) {}
  // Returning 0 with `err` untouched means the end of the stream; returning 0 with `err` set means
  // failure.
  size_t Read(char* buf, size_t n, Error* err) override {
    // With 10000 bytes read three at a time, the read at 4998 still succeeds and the one at 5001
    // fails, so part of the body has already been handed out.
    if (fail_ && pos_ >= bytes_.size() / 2) {
      *err = Error::New("disk went away");
      return 0;
    }
    // At the end the remaining size is 0, so k is 0 and the reader sees the end. pos_ never passes
    // the size, which keeps the unsigned subtraction from wrapping.
    size_t k = std::min({n, size_t{3}, bytes_.size() - pos_});
    std::memcpy(buf, bytes_.data() + pos_, k);
    pos_ += k;
    return k;
  }

 private:
  std::string bytes_;
  bool fail_;
  size_t pos_ = 0;
};

TEST(DoRequest, StreamsBodiesOfUnknownSize) {
  LoopbackServer server;
  std::string payload(10000, 'p');
  Request r = Req(server.host(), "/up", "PUT");
  r.Body = std::make_shared<TrickleStream>(payload, false);
  auto [resp, err] = DoRequest(r, nullptr);
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(server.last().method, "PUT");
  EXPECT_EQ(server.last().body, payload);
  // Without a known size no Content-Length can be sent, so HTTP/1.1 chunks carry the body.
  EXPECT_EQ(server.last().header("Transfer-Encoding"), "chunked");

  Request broken = Req(server.host(), "/up", "PUT");
  broken.Body = std::make_shared<TrickleStream>(payload, true);
  auto [resp2, err2] = DoRequest(broken, nullptr);
  // The stream's own error comes out unchanged, without the method and URL that transport errors
  // put in front.
  EXPECT_EQ(err2.text(), "disk went away");
}

TEST(DoRequest, ReadTimeoutLimitsTheWholeExchange) {
  LoopbackServer server;
  server.Handle([](const testing::Recorded&) {
    // The delay is far longer than the 100 ms limit, so the answer cannot arrive in time even on a
    // slow machine.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    return Canned{200, "late", {}, "text/plain"};
  });
  RuntimeMap rt{{"readTimeout", int64_t{100}}};
  // With a stall limit as well, the whole exchange's limit (run out first) is
  // the one reported, not the stall.
  for (int64_t stall : {0, 1}) {
    SCOPED_TRACE(stall);
    tools::SetNetLimits({0, stall});
    auto [resp, err] = DoRequest(Req(server.host(), "/slow"), &rt);
    // The limits are set outside the request and would carry over to later calls. They are reset
    // before the checks, since a failed ASSERT leaves the test at once.
    tools::SetNetLimits({});
    ASSERT_TRUE(err);
    // The comparison stops before the elapsed time, which differs from run to run.
    EXPECT_NE(err.text().find("Get \"http://" + server.host() + "/slow\": Operation timed out after"),
              std::string::npos)
        << err.text();
    EXPECT_EQ(resp, nullptr);
  }
}

TEST(DoRequestTLS, CustomCABundleFromSSL_CERT_FILE) {
  testing::TestCert cert;
  LoopbackServer server(&cert);
  server.Answer({200, R"({"ok":true})", {}, "application/json"});
  Request r = Req(server.host(), "/tls", "POST");
  r.Protocol = "https";
  {
    // The variable is set for this one call only and is gone before the next client is made.
    ScopedEnv ca("SSL_CERT_FILE", cert.cert_file);
    auto [resp, err] = DoRequest(r, nullptr);
    ASSERT_FALSE(err) << err.text();
    EXPECT_EQ(resp->StatusCode, 200);
  }
  // Another pooled client (other settings) without the bundle refuses the certificate.
  RuntimeMap strict{{"readTimeout", int64_t{10000}}};
  auto [resp2, err2] = DoRequest(r, &strict);
  EXPECT_TRUE(err2);
  // Verification switched off accepts it.
  RuntimeMap lax{{"ignoreSSL", true}};
  auto [resp3, err3] = DoRequest(r, &lax);
  ASSERT_FALSE(err3) << err3.text();
  EXPECT_EQ(resp3->StatusCode, 200);
}

TEST(DoRequest, BadSettingsFailWithoutSending) {
  LoopbackServer server;
  RuntimeMap bad_proxy{{"httpProxy", std::string("::not a url")}};
  auto [r1, e1] = DoRequest(Req(server.host(), "/x"), &bad_proxy);
  EXPECT_TRUE(e1);
  RuntimeMap bad_socks{{"socks5Proxy", std::string("::bad")}};
  auto [r2, e2] = DoRequest(Req(server.host(), "/x"), &bad_socks);
  EXPECT_TRUE(e2);
  // A method name cannot hold a blank, as blanks separate the parts of the request line.
  Request bad_method = Req(server.host(), "/x", "BAD METHOD");
  auto [r3, e3] = DoRequest(bad_method, nullptr);
  EXPECT_TRUE(e3);
  // An error alone would not prove enough: the three calls must fail before anything reaches the
  // server.
  EXPECT_EQ(server.count(), 0u);
  // The failed transport left its pooled client uninitialised: a good call later works.
  auto [r4, e4] = DoRequest(Req(server.host(), "/x"), nullptr);
  EXPECT_FALSE(e4);
}

}  // namespace
}  // namespace orvo::vesk
