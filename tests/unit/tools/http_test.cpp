/*
 * Runs the HTTP helpers against a real httplib server on a loopback port and checks both what the
 * caller gets back and what the server saw. The fixture starts the server on its own thread; its
 * handlers store the request under a mutex, and the test reads it after the helper has returned.
 * An HTTP error status such as 404 counts as a reply, while transport failures, refused input and
 * aborted transfers come back as an error. The tests outside the fixture cover URLs for which no
 * HTTP reply is expected.
 */
#include "tools/http.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <thread>

#include "support/hostile_server.h"

namespace orvo::tools {
namespace {

// A loopback server that records the last request and answers by path.
class HTTPHelpers : public ::testing::Test {
 protected:
  // The order matters: routes are registered first, binding then yields the port, and only after
  // that does the thread start listening. Waiting for is_running keeps a test from sending, or
  // TearDown from stopping, before the server is up.
  void SetUp() override {
    srv_.Put("/part", [this](const httplib::Request& req, httplib::Response& res) {
      record(req);
      res.set_header("ETag", "\"etag-1\"");
      res.set_content("", "text/plain");
    });
    srv_.Get("/blob", [this](const httplib::Request& req, httplib::Response& res) {
      record(req);
      // The whole blob is handed over in both cases; httplib itself cuts it down to the requested
      // range.
      res.status = req.has_header("Range") ? 206 : 200;
      res.set_content(blob_, "application/octet-stream");
    });
    srv_.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("<Error>NoSuchKey</Error>", "application/xml");
    });
    port_ = srv_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    thread_ = std::thread([this] { srv_.listen_after_bind(); });
    while (!srv_.is_running()) std::this_thread::yield();
    // At 3145745 bytes the blob is too large to arrive in one piece, which the streaming tests
    // depend on. The letters repeat every 26 bytes, so the first ten are abcdefghij.
    blob_.resize(3 * 1024 * 1024 + 17);
    for (size_t i = 0; i < blob_.size(); ++i) blob_[i] = static_cast<char>('a' + i % 26);
  }
  void TearDown() override {
    // stop() makes listen_after_bind return; without it the join would wait forever.
    srv_.stop();
    thread_.join();
  }
  // Called on a server thread while the test runs on another, hence the lock. A later request
  // overwrites the earlier one.
  void record(const httplib::Request& req) {
    std::lock_guard<std::mutex> lock(mu_);
    lastHeaders_ = req.headers;
    lastBody_ = req.body;
  }
  std::string url(const std::string& path) { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  httplib::Server srv_;
  std::thread thread_;
  int port_ = 0;
  // Guards lastHeaders_ and lastBody_.
  std::mutex mu_;
  httplib::Headers lastHeaders_;
  std::string lastBody_;
  // Filled in SetUp before the first request and only read afterwards, so it is used without mu_.
  std::string blob_;
};

TEST_F(HTTPHelpers, PutSendsTheBodyAndExactlyTheGivenHeaders) {
  auto [resp, err] = HTTPPut(url("/part"), "part-bytes", {{"X-Orvo-Test", "1"}, {"Content-Type", ""}});
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(resp.StatusCode, 200);
  EXPECT_EQ(resp.Status, "OK");
  // The server sent the name as ETag, so this lookup also shows that case is ignored.
  EXPECT_EQ(resp.Get("etag"), "\"etag-1\"");
  std::lock_guard<std::mutex> lock(mu_);
  EXPECT_EQ(lastBody_, "part-bytes");
  EXPECT_EQ(lastHeaders_.find("X-Orvo-Test")->second, "1");
  // Expect and Accept are headers an HTTP client may add by itself; the server must see neither.
  EXPECT_EQ(lastHeaders_.count("Expect"), 0u);
  EXPECT_EQ(lastHeaders_.count("Accept"), 0u);
  EXPECT_EQ(lastHeaders_.find("Content-Length")->second, "10");
}

TEST_F(HTTPHelpers, StreamingPutDrawsTheBodyFromTheReader) {
  size_t offset = 0;
  auto [resp, err] = HTTPPutStream(url("/part"), static_cast<int64_t>(blob_.size()),
                                   [&](char* buf, size_t len) {
                                     // The last read is clamped to what is left, and once offset
                                     // reaches the end the reader returns 0.
                                     size_t n = std::min(len, blob_.size() - offset);
                                     std::copy_n(blob_.data() + offset, n, buf);
                                     offset += n;
                                     return n;
                                   },
                                   {});
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(resp.StatusCode, 200);
  std::lock_guard<std::mutex> lock(mu_);
  EXPECT_EQ(lastBody_, blob_);
}

// The call promises 100 bytes but the reader ends at once, so the announced length cannot be met
// and the put must report an error.
TEST_F(HTTPHelpers, StreamingPutFailsWhenTheReaderStopsShort) {
  auto [resp, err] = HTTPPutStream(url("/part"), 100, [](char*, size_t) { return size_t{0}; }, {});
  EXPECT_TRUE(err);
}

// Both ends of a byte range are inclusive, so 0-9 asks for ten bytes.
TEST_F(HTTPHelpers, GetReturnsStatusHeadersAndBody) {
  auto [resp, err] = HTTPGet(url("/blob"), {{"Range", "bytes=0-9"}});
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(resp.StatusCode, 206);
  EXPECT_EQ(resp.Status, "Partial Content");
  EXPECT_EQ(resp.Get("content-type"), "application/octet-stream");
  EXPECT_EQ(resp.Body, "abcdefghij");
}

TEST_F(HTTPHelpers, StreamingGetHandsTheBodyToTheSink) {
  std::string got;
  int calls = 0;
  auto [resp, err] = HTTPGetStream(url("/blob"), {}, [&](const char* d, size_t n) {
    got.append(d, n);
    ++calls;
    return true;
  });
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(resp.StatusCode, 200);
  EXPECT_TRUE(resp.Body.empty());
  EXPECT_EQ(got, blob_);
  // More than one call shows that the body is passed on in pieces and not collected first.
  EXPECT_GT(calls, 1);
}

// The sink is meant for the wanted content only. The body of a 404 goes to resp.Body instead,
// where the caller can read the reason, and err stays empty.
TEST_F(HTTPHelpers, StreamingGetKeepsAnErrorBodyForTheCaller) {
  bool sinkCalled = false;
  auto [resp, err] = HTTPGetStream(url("/missing"), {}, [&](const char*, size_t) {
    sinkCalled = true;
    return true;
  });
  ASSERT_FALSE(err);
  EXPECT_EQ(resp.StatusCode, 404);
  EXPECT_EQ(resp.Body, "<Error>NoSuchKey</Error>");
  EXPECT_FALSE(sinkCalled);
}

TEST_F(HTTPHelpers, SinkRefusalAbortsTheTransfer) {
  auto [resp, err] = HTTPGetStream(url("/blob"), {}, [](const char*, size_t) { return false; });
  EXPECT_TRUE(err);
}

// A line break inside a value would start a second header line. The call fails and the status
// stays 0, as no response was taken.
TEST_F(HTTPHelpers, HeaderValuesWithLineBreaksAreRefused) {
  auto [resp, err] = HTTPGet(url("/blob"), {{"Range", "bytes=0-1\r\nX-Injected: 1"}});
  EXPECT_TRUE(err);
  EXPECT_EQ(resp.StatusCode, 0);
}

TEST(HTTPHelpersErrors, BadURLAndRefusedConnectionAreErrors) {
  EXPECT_TRUE(HTTPGet("::not a url", {}).err);
  EXPECT_TRUE(HTTPPut("", "x", {}).err);
  // Port 1 on loopback: nothing listens there.
  auto [resp, err] = HTTPGet("http://127.0.0.1:1/x", {});
  EXPECT_TRUE(err);
}

// A storage link of another scheme reaches nothing: no local file is read or
// written, no other service is spoken to.
TEST(HTTPHelpersErrors, OnlyHttpAndHttpsLinksAreFollowed) {
  // The process id keeps test runs that go on at the same time from sharing the file.
  const std::string local = ::testing::TempDir() + "/orvo_http_local_" + std::to_string(getpid());
  // The temporary stream closes at the end of the statement, so the bytes are on disk before the
  // first request.
  std::ofstream(local) << "local bytes\n";
  testsupport::HostileServer tcp;
  tcp.SetSilent(true);
  ASSERT_TRUE(tcp.Start()) << tcp.error();
  for (const std::string& url : {"file://" + local, "gopher://" + tcp.host() + "/_x", "dict://" + tcp.host() + "/x"}) {
    auto [got, getErr] = HTTPGet(url, {});
    // The error text is made of the method, the quoted URL and the cause.
    EXPECT_EQ(getErr.text(), "Get \"" + url + "\": Unsupported protocol");
    EXPECT_EQ(got.Body, "");
    auto [put, putErr] = HTTPPut(url, "written", {});
    EXPECT_EQ(putErr.text(), "Put \"" + url + "\": Unsupported protocol");
  }
  // Reading the file back shows that the put to the file link did not overwrite it.
  std::ifstream in(local);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "local bytes\n");
  EXPECT_EQ(tcp.Connections(), 0);
  std::remove(local.c_str());
}

}  // namespace
}  // namespace orvo::tools
