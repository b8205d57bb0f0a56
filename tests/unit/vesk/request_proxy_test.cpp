// DoRequest through real proxies started on loopback by the tests: an HTTP
// proxy (tinyproxy, with Basic proxy credentials) and SOCKS5 servers (danted
// without authentication; a small in-test server for user/password).
#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <fstream>

#include "request_test_server.h"
#include "tools/http.h"
#include "vesk/request.h"

namespace orvo::vesk {
namespace {

using testing::ChildProcess;
using testing::LoopbackServer;
using testing::ScopedEnv;

struct TempDir {
  std::string path;
  TempDir() {
    char tmpl[] = "/tmp/orvo-proxy-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { std::filesystem::remove_all(path); }
  std::string Write(const std::string& name, const std::string& text) const {
    std::ofstream(path + "/" + name) << text;
    return path + "/" + name;
  }
};

Request Get(const std::string& host, const std::string& protocol = "http") {
  Request r;
  r.Protocol = protocol;
  r.Method = "GET";
  r.Pathname = "/via";
  r.Headers["host"] = host;
  return r;
}

class TinyproxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = testing::FreePort();
    std::string conf = dir_.Write("tinyproxy.conf", "Port " + std::to_string(port_) +
                                                        "\nListen 127.0.0.1\nTimeout 30\nAllow 127.0.0.1\n"
                                                        "MaxClients 20\nBasicAuth user pass\n");
    proxy_ = std::make_unique<ChildProcess>(std::vector<std::string>{"tinyproxy", "-d", "-c", conf});
    ASSERT_TRUE(proxy_->started()) << "tinyproxy is not installed (scripts/setup.sh installs it)";
    ASSERT_TRUE(testing::WaitForPort(port_));
  }
  std::string url(const std::string& cred = "user:pass@") const {
    return "http://" + cred + "127.0.0.1:" + std::to_string(port_);
  }

  TempDir dir_;
  int port_ = 0;
  std::unique_ptr<ChildProcess> proxy_;
};

TEST_F(TinyproxyTest, RuntimeProxyWithCredentials) {
  LoopbackServer server;
  RuntimeMap rt{{"httpProxy", url()}};
  auto [resp, err] = DoRequest(Get(server.host()), &rt);
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(resp->StatusCode, 200);
  ASSERT_EQ(server.count(), 1u);
  EXPECT_NE(server.last().header("Via").find("tinyproxy"), std::string::npos);
  EXPECT_EQ(server.last().header("Host"), server.host());

  // Without the credentials the proxy answers 407 itself (a response, not an error).
  RuntimeMap anonymous{{"httpProxy", url("")}};
  auto [resp2, err2] = DoRequest(Get(server.host()), &anonymous);
  ASSERT_FALSE(err2) << err2.text();
  EXPECT_EQ(resp2->StatusCode, 407);
  EXPECT_EQ(server.count(), 1u);
}

TEST_F(TinyproxyTest, EnvironmentProxyAndExactBypass) {
  LoopbackServer proxied, bypassed;
  ScopedEnv hp("HTTP_PROXY", url());
  ScopedEnv np("NO_PROXY", "other.example," + bypassed.host());
  ASSERT_FALSE(DoRequest(Get(proxied.host()), nullptr).err);
  ASSERT_FALSE(DoRequest(Get(bypassed.host()), nullptr).err);
  ASSERT_EQ(proxied.count(), 1u);
  ASSERT_EQ(bypassed.count(), 1u);
  EXPECT_TRUE(proxied.last().has("Via"));
  EXPECT_FALSE(bypassed.last().has("Via"));
}

TEST_F(TinyproxyTest, HttpsTunnelsThroughTheProxy) {
  testing::TestCert cert;
  LoopbackServer server(&cert);
  ScopedEnv ca("SSL_CERT_FILE", cert.cert_file);
  RuntimeMap rt{{"httpsProxy", url()}};
  auto [resp, err] = DoRequest(Get(server.host(), "https"), &rt);
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(resp->StatusCode, 200);
  EXPECT_EQ(server.count(), 1u);
  EXPECT_FALSE(server.last().has("Via"));  // end to end inside the tunnel
}

// Storage links follow the same rule as the API calls: the environment's
// proxy for the link's scheme, unless NO_PROXY names the link's host exactly.
TEST_F(TinyproxyTest, StorageLinksTakeTheSameRuleAsApiCalls) {
  LoopbackServer proxied, bypassed, suffix;
  ScopedEnv hp("HTTP_PROXY", url());
  ScopedEnv lp("http_proxy", "");
  ScopedEnv np("NO_PROXY", "other.example," + bypassed.host() + ",127.0.0.1");
  auto [got, getErr] = tools::HTTPGet("http://" + proxied.host() + "/blob", {{"Range", "bytes=0-1"}});
  ASSERT_FALSE(getErr) << getErr.text();
  EXPECT_EQ(got.StatusCode, 200);
  ASSERT_FALSE(tools::HTTPPut("http://" + proxied.host() + "/part", "bytes", {{"Content-Type", ""}}).err);
  ASSERT_FALSE(tools::HTTPGet("http://" + bypassed.host() + "/blob", {}).err);
  // "127.0.0.1" is not the host 127.0.0.1:<port>: exact names only, as for API calls.
  ASSERT_FALSE(tools::HTTPGet("http://" + suffix.host() + "/blob", {}).err);
  ASSERT_EQ(proxied.count(), 2u);
  for (const auto& r : proxied.requests()) EXPECT_NE(r.header("Via").find("tinyproxy"), std::string::npos);
  EXPECT_EQ(proxied.last().method, "PUT");
  EXPECT_EQ(proxied.last().body, "bytes");
  ASSERT_EQ(bypassed.count(), 1u);
  EXPECT_FALSE(bypassed.last().has("Via"));
  ASSERT_EQ(suffix.count(), 1u);
  EXPECT_TRUE(suffix.last().has("Via"));
  // And the API call to the same hosts goes the same way.
  ASSERT_FALSE(DoRequest(Get(bypassed.host()), nullptr).err);
  EXPECT_FALSE(bypassed.last().has("Via"));
  ASSERT_FALSE(DoRequest(Get(suffix.host()), nullptr).err);
  EXPECT_TRUE(suffix.last().has("Via"));
}

TEST_F(TinyproxyTest, HttpsStorageLinksTunnelThroughTheProxy) {
  testing::TestCert cert;
  LoopbackServer server(&cert);
  ScopedEnv ca("SSL_CERT_FILE", cert.cert_file);
  ScopedEnv hp("HTTPS_PROXY", url());
  ScopedEnv np("NO_PROXY", "");
  auto [got, err] = tools::HTTPGet("https://" + server.host() + "/blob", {});
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(got.StatusCode, 200);
  EXPECT_EQ(server.count(), 1u);
  EXPECT_FALSE(server.last().has("Via"));  // end to end inside the tunnel
  // A proxy that refuses the credentials refuses the link too.
  LoopbackServer other(&cert);
  ScopedEnv anonymous("HTTPS_PROXY", url(""));
  EXPECT_TRUE(tools::HTTPGet("https://" + other.host() + "/blob", {}).err);
  EXPECT_EQ(other.count(), 0u);
}

TEST(Socks5, ThroughDanted) {
  TempDir dir;
  int port = testing::FreePort();
  std::string log = dir.path + "/danted.log";
  std::string conf = dir.Write("danted.conf", "logoutput: " + log + "\ninternal: 127.0.0.1 port = " +
                                                  std::to_string(port) +
                                                  "\nexternal: 127.0.0.1\nsocksmethod: none\nclientmethod: none\n"
                                                  "user.privileged: root\nuser.unprivileged: nobody\n"
                                                  "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 log: connect }\n"
                                                  "socks pass { from: 127.0.0.0/8 to: 0.0.0.0/0 log: connect }\n");
  ChildProcess danted({"danted", "-f", conf, "-p", dir.path + "/danted.pid"});
  ASSERT_TRUE(danted.started()) << "danted is not installed (scripts/setup.sh installs dante-server)";
  ASSERT_TRUE(testing::WaitForPort(port));

  LoopbackServer server;
  RuntimeMap rt{{"socks5Proxy", "socks5://127.0.0.1:" + std::to_string(port)},
                {"socks5NetWork", std::string("TCP")},
                {"connectTimeout", int64_t{5000}}};
  auto [resp, err] = DoRequest(Get(server.host()), &rt);
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(resp->StatusCode, 200);
  EXPECT_EQ(server.count(), 1u);
  std::ifstream in(log);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find(std::to_string(server.port())), std::string::npos) << text;

  // A SOCKS5 setting that points nowhere fails the call.
  RuntimeMap dead{{"socks5Proxy", "socks5://127.0.0.1:" + std::to_string(testing::FreePort())}};
  EXPECT_TRUE(DoRequest(Get(server.host()), &dead).err);
}

// A minimal SOCKS5 server (CONNECT, IPv4 and domain targets) that demands
// user/password authentication and records the credentials it was given.
class AuthSocks5Server {
 public:
  AuthSocks5Server(std::string user, std::string pass) : user_(std::move(user)), pass_(std::move(pass)) {
    listen_fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listen_fd_, 16);
    getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    accept_thread_ = std::thread([this] { AcceptLoop(); });
  }
  ~AuthSocks5Server() {
    stop_ = true;
    shutdown(listen_fd_, SHUT_RDWR);
    close(listen_fd_);
    accept_thread_.join();
    for (auto& t : sessions_) t.join();
  }
  int port() const { return port_; }
  std::vector<std::string> seen() {
    std::lock_guard<std::mutex> l(mu_);
    return seen_;
  }

 private:
  static bool ReadN(int fd, void* buf, size_t n) {
    auto* p = static_cast<char*>(buf);
    while (n) {
      ssize_t k = recv(fd, p, n, 0);
      if (k <= 0) return false;
      p += k;
      n -= static_cast<size_t>(k);
    }
    return true;
  }
  void AcceptLoop() {
    while (!stop_) {
      int fd = accept(listen_fd_, nullptr, nullptr);
      if (fd < 0) return;
      sessions_.emplace_back([this, fd] { Session(fd); });
    }
  }
  void Session(int fd) {
    unsigned char h[2], methods[255];
    bool ok = ReadN(fd, h, 2) && h[0] == 5 && ReadN(fd, methods, h[1]);
    ok = ok && std::find(methods, methods + h[1], 2) != methods + h[1];
    unsigned char choice[2] = {5, static_cast<unsigned char>(ok ? 2 : 0xFF)};
    send(fd, choice, 2, MSG_NOSIGNAL);
    std::string user, pass;
    unsigned char ulen = 0, plen = 0, ver = 0;
    ok = ok && ReadN(fd, &ver, 1) && ReadN(fd, &ulen, 1);
    if (ok) user.resize(ulen), ok = ReadN(fd, user.data(), ulen) && ReadN(fd, &plen, 1);
    if (ok) pass.resize(plen), ok = ReadN(fd, pass.data(), plen);
    if (ok) {
      std::lock_guard<std::mutex> l(mu_);
      seen_.push_back(user + ":" + pass);
    }
    bool authed = ok && user == user_ && pass == pass_;
    unsigned char status[2] = {1, static_cast<unsigned char>(authed ? 0 : 1)};
    if (ok) send(fd, status, 2, MSG_NOSIGNAL);
    int target = -1;
    unsigned char req[4];
    if (authed && ReadN(fd, req, 4) && req[1] == 1) {
      std::string host;
      if (req[3] == 1) {
        unsigned char ip[4];
        ReadN(fd, ip, 4);
        host = std::to_string(ip[0]) + "." + std::to_string(ip[1]) + "." + std::to_string(ip[2]) + "." +
               std::to_string(ip[3]);
      } else if (req[3] == 3) {
        unsigned char n = 0;
        ReadN(fd, &n, 1);
        host.resize(n);
        ReadN(fd, host.data(), n);
      }
      unsigned char pb[2];
      ReadN(fd, pb, 2);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<uint16_t>(pb[0] << 8 | pb[1]));
      inet_pton(AF_INET, host == "localhost" ? "127.0.0.1" : host.c_str(), &a.sin_addr);
      target = socket(AF_INET, SOCK_STREAM, 0);
      bool connected = connect(target, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
      unsigned char reply[10] = {5, static_cast<unsigned char>(connected ? 0 : 5), 0, 1, 0, 0, 0, 0, 0, 0};
      send(fd, reply, sizeof reply, MSG_NOSIGNAL);
      if (connected) Relay(fd, target);
    }
    if (target >= 0) close(target);
    close(fd);
  }
  void Relay(int a, int b) {
    char buf[16384];
    while (!stop_) {
      pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
      if (poll(fds, 2, 100) < 0) return;
      for (int i = 0; i < 2; ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t k = recv(fds[i].fd, buf, sizeof buf, 0);
        if (k <= 0) return;
        send(fds[1 - i].fd, buf, static_cast<size_t>(k), MSG_NOSIGNAL);
      }
    }
  }

  std::string user_, pass_;
  int listen_fd_ = -1, port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread accept_thread_;
  std::vector<std::thread> sessions_;  // touched by the accept thread only until it ends
  std::mutex mu_;
  std::vector<std::string> seen_;
};

TEST(Socks5, UserAndPasswordFromTheURL) {
  AuthSocks5Server socks("alice", "s3cret");
  LoopbackServer server;
  RuntimeMap rt{{"socks5Proxy", "socks5://alice:s3cret@127.0.0.1:" + std::to_string(socks.port())}};
  auto [resp, err] = DoRequest(Get(server.host()), &rt);
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(resp->StatusCode, 200);
  EXPECT_EQ(server.count(), 1u);
  EXPECT_EQ(socks.seen(), (std::vector<std::string>{"alice:s3cret"}));

  LoopbackServer other;
  RuntimeMap wrong{{"socks5Proxy", "socks5://alice:wrong@127.0.0.1:" + std::to_string(socks.port())}};
  EXPECT_TRUE(DoRequest(Get(other.host()), &wrong).err);
  EXPECT_EQ(other.count(), 0u);
}

}  // namespace
}  // namespace orvo::vesk
