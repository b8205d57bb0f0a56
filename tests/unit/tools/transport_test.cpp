// The one HTTP transport: its header parser, status texts, proxy rule and
// URL pieces, and the connections its pools keep.
#include "tools/transport.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "tools/http.h"

namespace orvo::tools {
namespace {

using Type = HeaderLine::Type;

// Name and value are compared for each kind, so a line that is not a field must leave the name
// empty. A status line keeps its whole text as the value, less the line end. Leading blanks decide
// between two kinds: " \t\r\n" holds nothing else and ends the headers, while " folded:
// continuation" is kOther even though it has a colon.
TEST(ParseHeaderLine, ReadsEveryKindOfLine) {
  struct Case {
    std::string line;
    Type type;
    std::string name, value;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\n", Type::kStatus, "", "HTTP/1.1 200 OK"},
      {"HTTP/1.1 100 Continue\r\n", Type::kStatus, "", "HTTP/1.1 100 Continue"},
      {"HTTP/2 206\r\n", Type::kStatus, "", "HTTP/2 206"},
      {"ETag: \"abc\"\r\n", Type::kField, "ETag", "\"abc\""},
      {"content-range:bytes 0-9/10\n", Type::kField, "content-range", "bytes 0-9/10"},
      {"X-Empty:\r\n", Type::kField, "X-Empty", ""},
      {"X-Blanks: \t padded \t \r\n", Type::kField, "X-Blanks", "padded"},
      {"Location: http://h:8080/a\r\n", Type::kField, "Location", "http://h:8080/a"},  // the first colon splits
      {"\r\n", Type::kEnd, "", ""},
      {"\n", Type::kEnd, "", ""},
      {" \t\r\n", Type::kEnd, "", ""},
      {" folded: continuation\r\n", Type::kOther, "", ""},
      {"no colon here\r\n", Type::kOther, "", ""},
  };
  for (const auto& c : cases) {
    HeaderLine got = ParseHeaderLine(c.line);
    EXPECT_EQ(got.type, c.type) << c.line;
    EXPECT_EQ(got.name, c.name) << c.line;
    EXPECT_EQ(got.value, c.value) << c.line;
  }
}

// StatusText drops the protocol version and trims the ends but keeps inner blanks: "HTTP/1.1 200
// OK  " gives "200  OK". Reason takes the phrase from the line and, when there is none, looks it
// up by code. 299 has no known phrase, so its reason stays empty. With an empty line, 503 still
// yields both texts from the number alone.
TEST(HttpAnswer, StatusTextAndReason) {
  struct Case {
    long status;
    std::string line;
    std::string text, reason;
  } cases[] = {
      {404, "HTTP/1.1 404 Not Found", "404 Not Found", "Not Found"},
      {200, "HTTP/1.1 200  OK  ", "200  OK", "OK"},
      {206, "HTTP/2 206", "206", "Partial Content"},  // HTTP/2 carries no reason phrase
      {299, "HTTP/2 299", "299", ""},
      {503, "", "503", "Service Unavailable"},
  };
  for (const auto& c : cases) {
    HttpAnswer a;
    a.status = c.status;
    a.statusLine = c.line;
    EXPECT_EQ(a.StatusText(), c.text) << c.line;
    EXPECT_EQ(a.Reason(), c.reason) << c.line;
  }
}

// Sets (or, with nullopt, removes) an environment variable for the object's lifetime.
class Env {
 public:
  Env(const char* name, std::optional<std::string> value) : name_(name) {
    // The old value is copied before the variable changes, because a later setenv or unsetenv may
    // invalidate the pointer getenv returned.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  // A variable that was unset before is removed again, not left behind as an empty string.
  ~Env() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; the string literals passed in
  // this test do.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(ChooseProxy, OneRuleForEveryCall) {
  struct Case {
    const char* name;
    std::string scheme, host;
    // The three strings are, in order, the http proxy, the https proxy and the bypass list.
    ProxySettings given;
    // Variables missing from this map are removed for the case, not left as the machine has them.
    std::map<std::string, std::string> env;
    std::string want;
  } cases[] = {
      {"none anywhere", "https", "h", {}, {}, ""},
      {"https from the environment", "https", "h", {}, {{"HTTPS_PROXY", "http://p:1"}}, "http://p:1"},
      {"https, lower case", "https", "h", {}, {{"https_proxy", "http://p:2"}}, "http://p:2"},
      {"upper case first", "https", "h", {}, {{"HTTPS_PROXY", "http://p:1"}, {"https_proxy", "http://p:2"}},
       "http://p:1"},
      {"http does not take the https proxy", "http", "h", {}, {{"HTTPS_PROXY", "http://p:1"}}, ""},
      {"http from the environment", "http", "h", {}, {{"HTTP_PROXY", "http://p:3"}}, "http://p:3"},
      {"http, lower case", "http", "h", {}, {{"http_proxy", "http://p:4"}}, "http://p:4"},
      {"given settings first", "http", "h", {"http://given:1", "", ""}, {{"HTTP_PROXY", "http://p:3"}},
       "http://given:1"},
      {"given https", "https", "h", {"", "http://given:2", ""}, {{"HTTPS_PROXY", "http://p:1"}}, "http://given:2"},
      {"bypassed by name", "http", "h", {}, {{"HTTP_PROXY", "http://p:3"}, {"NO_PROXY", "x,h"}}, ""},
      {"bypassed with its port", "http", "127.0.0.1:8080", {},
       {{"HTTP_PROXY", "http://p:3"}, {"no_proxy", "127.0.0.1:8080"}}, ""},
      {"a name without the port is another host", "http", "127.0.0.1:8080", {},
       {{"HTTP_PROXY", "http://p:3"}, {"NO_PROXY", "127.0.0.1"}}, "http://p:3"},
      {"sub-domains are other hosts", "https", "a.example.com", {},
       {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "example.com"}}, "http://p:1"},
      {"given bypass list first", "http", "h", {"", "", "other"}, {{"HTTP_PROXY", "http://p:3"}, {"NO_PROXY", "h"}},
       "http://p:3"},
      {"a trailing comma adds no empty name", "http", "", {}, {{"HTTP_PROXY", "http://p:3"}, {"NO_PROXY", "h,"}},
       "http://p:3"},
  };
  for (const auto& c : cases) {
    // The guards are held by pointer because a growing vector of plain Env objects would copy them
    // and destroy the old ones, and each destructor would put its variable back too early.
    std::vector<std::unique_ptr<Env>> env;
    // All six names are set or removed in each case, so a proxy configured on the machine running
    // the tests cannot change a result.
    for (const char* name : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "NO_PROXY", "no_proxy"}) {
      auto it = c.env.find(name);
      env.push_back(std::make_unique<Env>(name, it == c.env.end() ? std::nullopt
                                                                  : std::optional<std::string>(it->second)));
    }
    // The call has to come while the guards are alive; they restore the environment at the end of
    // this loop pass.
    EXPECT_EQ(ChooseProxy(c.scheme, c.host, c.given), c.want) << c.name;
  }
}

// The scheme comes out in lower case, while the host keeps its spelling, its brackets and its
// port, even the default 443. The port matters to ChooseProxy, which compares host texts whole. An
// address that cannot be parsed gives two empty strings.
TEST(SchemeAndHost, TheHostAsTheAddressNamesIt) {
  struct Case {
    std::string url, scheme, host;
  } cases[] = {
      {"http://127.0.0.1:8080/a?b=c", "http", "127.0.0.1:8080"},
      {"HTTPS://Storage.Example.com/part/1", "https", "Storage.Example.com"},
      {"https://h:443/x", "https", "h:443"},
      {"http://[::1]:81/", "http", "[::1]:81"},
      {"::not a url", "", ""},
  };
  for (const auto& c : cases) {
    auto [scheme, host] = SchemeAndHost(c.url);
    EXPECT_EQ(scheme, c.scheme) << c.url;
    EXPECT_EQ(host, c.host) << c.url;
  }
}

// A loopback server that notes the client's port of every request.
class Counting : public ::testing::Test {
 protected:
  void SetUp() override {
    auto note = [this](const httplib::Request& req, httplib::Response& res) {
      // Handlers run on the server's own threads while the test reads the set, so both sides take
      // the lock.
      std::lock_guard l(mu_);
      // A connection keeps its client port for life, so repeated requests on it add nothing to the
      // set.
      ports_.insert(req.remote_port);
      if (req.path == "/refused") {
        res.status = 403;
        return;
      }
      res.set_content("ok", "text/plain");
    };
    srv_.Get("/.*", note);
    srv_.Put("/.*", note);
    // The high count keeps the server from closing a connection after a number of requests, which
    // would look like a failure to reuse it.
    srv_.set_keep_alive_max_count(100000);
    srv_.set_keep_alive_timeout(1);  // idle connections hold the stop this long
    // Binding happens before the thread starts, so port_ is known by the time url() needs it.
    port_ = srv_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { srv_.listen_after_bind(); });
    while (!srv_.is_running()) std::this_thread::yield();
  }
  void TearDown() override {
    // The stop must come before the join, as the thread stays in listen_after_bind until then.
    srv_.stop();
    thread_.join();
  }
  std::string url(const std::string& path) { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  size_t connections() {
    std::lock_guard l(mu_);
    return ports_.size();
  }

  httplib::Server srv_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mu_;
  std::set<int> ports_;
};

// Link exchanges of any thread reuse the pool's kept-alive connections.
TEST_F(Counting, LinkExchangesReuseTheirConnections) {
  // GET and PUT alternate on purpose: the twelve exchanges must share one connection whatever
  // their method.
  for (int i = 0; i < 6; ++i) {
    ASSERT_FALSE(HTTPGet(url("/get"), {}).err);
    ASSERT_FALSE(HTTPPut(url("/put"), "bytes", {}).err);
  }
  EXPECT_EQ(connections(), 1u);
  // The second thread starts when the connection is idle again. Connections kept per thread would
  // make the count 2 here.
  std::thread other([&] { EXPECT_FALSE(HTTPGet(url("/get"), {}).err); });
  other.join();
  EXPECT_EQ(connections(), 1u);
}

// After an upload the server refused, the next exchange opens a new connection.
TEST_F(Counting, ARefusedUploadLeavesItsConnection) {
  ASSERT_FALSE(HTTPGet(url("/get"), {}).err);
  // A 403 is an answer, not an error, so it is read from the value.
  ASSERT_EQ(HTTPPut(url("/refused"), "bytes", {}).value.StatusCode, 403);
  ASSERT_FALSE(HTTPGet(url("/get"), {}).err);
  // The first GET and the PUT share one connection; the last GET adds the second.
  EXPECT_EQ(connections(), 2u);
}

}  // namespace
}  // namespace orvo::tools
