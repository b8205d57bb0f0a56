// Connections: slow and idle clients cannot hold the service, deadlines and caps
// end them, and every answer leaves a kept-alive connection in step.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "fixture.h"
#include "support/crowd.h"

namespace orvo::emutest {
namespace {

using Clock = std::chrono::steady_clock;

// A raw connection to the emulator, for requests a client library would not send.
class RawConn {
 public:
  explicit RawConn(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~RawConn() {
    if (fd_ >= 0) close(fd_);
  }
  RawConn(const RawConn&) = delete;
  RawConn& operator=(const RawConn&) = delete;
  bool ok() const { return fd_ >= 0; }
  bool Send(const std::string& s) { return fd_ >= 0 && send(fd_, s.data(), s.size(), MSG_NOSIGNAL) == ssize_t(s.size()); }

  struct Answer {
    int status = 0;  // 0: the connection ended (or nothing came in time)
    std::map<std::string, std::string> headers;  // lower-case names
    std::string body;
  };
  // Reads one answer (with a Content-Length body).
  Answer Read(std::chrono::milliseconds wait = std::chrono::milliseconds(5000)) {
    Answer a;
    auto until = Clock::now() + wait;
    size_t end;
    while ((end = in_.find("\r\n\r\n")) == std::string::npos) {
      if (!Fill(until)) return a;
    }
    std::string head = in_.substr(0, end);
    in_.erase(0, end + 4);
    a.status = std::stoi(head.substr(9, 3));
    size_t pos = head.find("\r\n");
    while (pos != std::string::npos) {
      size_t next = head.find("\r\n", pos + 2);
      std::string line = head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
      auto colon = line.find(':');
      std::string name = line.substr(0, colon);
      for (auto& ch : name) ch = static_cast<char>(tolower(ch));
      a.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
      pos = next;
    }
    size_t length = a.headers.count("content-length") ? std::stoul(a.headers["content-length"]) : 0;
    while (in_.size() < length) {
      if (!Fill(until)) return Answer{};
    }
    a.body = in_.substr(0, length);
    in_.erase(0, length);
    return a;
  }
  // True when the server ended the connection within `wait`.
  bool Ended(std::chrono::milliseconds wait) {
    auto until = Clock::now() + wait;
    while (Clock::now() < until) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      char b[4096];
      ssize_t r = recv(fd_, b, sizeof b, 0);
      if (r <= 0) return true;
    }
    return false;
  }

 private:
  bool Fill(Clock::time_point until) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    pollfd p{fd_, POLLIN, 0};
    if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    char b[65536];
    ssize_t r = recv(fd_, b, sizeof b, 0);
    if (r <= 0) return false;
    in_.append(b, static_cast<size_t>(r));
    return true;
  }
  int fd_ = -1;
  std::string in_;
};

const std::string kHealth = "GET /_emulator/health HTTP/1.1\r\nHost: x\r\n\r\n";

class ConnectionsTest : public EmulatorTest {
 protected:
  std::vector<std::string> Args() const override {
    return {"--header-timeout", "0.5", "--keep-alive-timeout", "0.5", "--part-size", "1000"};
  }
};

// With the default deadlines, so that all 200 stay open while the calls are made.
class CrowdTest : public EmulatorTest {};

TEST_F(CrowdTest, SlowAndIdleClientsDoNotDelayOthers) {
  std::vector<std::unique_ptr<RawConn>> idle, slow;
  for (int i = 0; i < 100; ++i) {
    idle.push_back(std::make_unique<RawConn>(emu.port()));
    slow.push_back(std::make_unique<RawConn>(emu.port()));
    ASSERT_TRUE(idle.back()->ok() && slow.back()->ok());
    slow.back()->Send("POST /v2/file/list HTTP/1.1\r\nHost: x\r\n");  // headers never finished
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  for (int round = 0; round < 3; ++round) {
    for (auto& s : slow) s->Send("X");  // one byte at a time keeps them from reading as idle
    auto t0 = Clock::now();
    auto r = api->Call("/v2/file/list", {{"drive_id", "1"}, {"parent_file_id", "root"}});
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
    EXPECT_EQ(r.status, 200) << r.body << r.error;
    EXPECT_LT(took, 1000) << "round " << round;
  }
}

TEST_F(ConnectionsTest, HeaderDeadlineAndIdleTimeEndConnections) {
  RawConn idle(emu.port()), drip(emu.port());
  ASSERT_TRUE(drip.Send("GET /_emulator/health HTTP/1.1\r\n"));
  auto t0 = Clock::now();
  bool drip_ended = false;
  // A byte every 100 ms: each read is quick, but the headers are never whole.
  while (Clock::now() - t0 < std::chrono::milliseconds(2000)) {
    if (!drip.Send("X") || drip.Ended(std::chrono::milliseconds(100))) {
      drip_ended = true;
      break;
    }
  }
  EXPECT_TRUE(drip_ended);
  EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(1500));
  EXPECT_TRUE(idle.Ended(std::chrono::milliseconds(1000)));
  // A connection in use is not idle: requests 300 ms apart keep it.
  RawConn busy(emu.port());
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(busy.Send(kHealth));
    EXPECT_EQ(busy.Read().status, 200) << i;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
}

class ClientCapTest : public EmulatorTest {
 protected:
  std::vector<std::string> Args() const override { return {"--max-client-connections", "20"}; }
};

// An open connection is never closed to make room: a request may be on its way on it.
TEST_F(ClientCapTest, OverTheCapNewConnectionsAreAnswered503AndOpenOnesStay) {
  std::vector<std::unique_ptr<RawConn>> conns;
  for (int i = 0; i < 30; ++i) {
    conns.push_back(std::make_unique<RawConn>(emu.port()));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // an order of arrival
  }
  for (int i = 20; i < 30; ++i) {
    auto refused = conns[i]->Read();
    EXPECT_EQ(refused.status, 503) << i;
    EXPECT_EQ(refused.headers["connection"], "close") << i;
    EXPECT_EQ(json::parse(refused.body, nullptr, false).value("code", ""), "TooManyConnections") << refused.body;
    EXPECT_TRUE(conns[i]->Ended(std::chrono::milliseconds(2000))) << i;
  }
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(conns[i]->Send(kHealth)) << i;
    EXPECT_EQ(conns[i]->Read().status, 200) << i;
  }
  // Once some close, another client call gets in.
  conns.resize(15);
  int status = 0;
  for (int i = 0; i < 100 && status != 200; ++i) {
    status = api->Call("/v2/drive/get", {{"drive_id", "1"}}).status;
    if (status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(status, 200);
}

// Caps that a crowd passes, and a delay on every request so that the first
// connections stay busy while the others arrive.
class CrowdCapTest : public EmulatorTest {
 protected:
  std::vector<std::string> Args() const override { return {"--max-client-connections", "40"}; }
};

bool UnderSanitizer() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  return true;
#else
  return false;
#endif
#else
  return false;
#endif
}

TEST_F(CrowdCapTest, EveryConnectionOfACrowdIsAnsweredAndThreadsAndMemoryGoBack) {
  ASSERT_EQ(api->Control("POST", "/_emulator/faults", {{"delay", {{"count", -1}, {"ms", 100}}}}).status, 200);
  auto idle = testsupport::SizeOf(emu.pid());
  const std::string body = R"({"drive_id":"1","parent_file_id":"root"})";
  const std::string unsigned_list = "POST /v2/file/list HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                                    "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  auto crowd = testsupport::RunCrowd(emu.port(), unsigned_list, 200, 3, 60);
  EXPECT_EQ(crowd.unanswered, 0);
  EXPECT_EQ(crowd.unfinished, 0);
  EXPECT_EQ(crowd.failed_connects, 0);
  // The first 40 get their three answers; every other one is refused at once.
  EXPECT_EQ(crowd.statuses, (std::map<int, long>{{401, 40 * 3}, {503, 160}}));

  testsupport::ProcessSize after;
  for (int i = 0; i < 100; ++i) {
    after = testsupport::SizeOf(emu.pid());
    if (after.threads <= idle.threads + 2) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_LE(after.threads, idle.threads + 2) << "idle: " << idle.threads;
  // The sanitizers' runtimes hold freed memory for their own checks.
  if (!UnderSanitizer()) {
    EXPECT_LE(after.rss_kib, idle.rss_kib + 16 * 1024) << "idle: " << idle.rss_kib << " KiB";
  }
}

class BusyCapTest : public EmulatorTest {
 protected:
  std::vector<std::string> Args() const override { return {"--max-client-connections", "2"}; }
};

TEST_F(BusyCapTest, OverTheCapWithEveryConnectionBusyTheNewOneIsRefused) {
  // Two requests whose bodies are still coming: both connections are busy.
  const std::string head = "POST /v2/file/list HTTP/1.1\r\nHost: x\r\nContent-Length: 20\r\n\r\n0123456789";
  RawConn a(emu.port()), b(emu.port());
  ASSERT_TRUE(a.Send(head) && b.Send(head));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  RawConn c(emu.port());
  auto refused = c.Read();
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(refused.headers["connection"], "close");
  EXPECT_EQ(json::parse(refused.body, nullptr, false).value("code", ""), "TooManyConnections") << refused.body;
  // The busy ones are answered when their bodies end.
  for (RawConn* conn : {&a, &b}) {
    ASSERT_TRUE(conn->Send("0123456789"));
    EXPECT_EQ(conn->Read().status, 401);
  }
}

// A length that is no length is refused before anything waits for such a body;
// the connection ends after the answer, since where the body ends is unknown.
TEST_F(ConnectionsTest, UnreadableContentLengthIsAnswered400AtOnce) {
  const char* lengths[] = {"-1", "18446744073709551616", "18446744073709551615", "9223372036854775808", "abc",
                           "+5", "1e3", "5, 5"};
  const char* targets[] = {"POST /v2/file/list", "PUT /_storage/up/x/1", "POST /_emulator/faults"};
  for (const char* length : lengths) {
    for (const char* target : targets) {
      RawConn conn(emu.port());
      ASSERT_TRUE(conn.Send(std::string(target) + " HTTP/1.1\r\nHost: x\r\nContent-Length: " + length + "\r\n\r\n"));
      auto a = conn.Read(std::chrono::milliseconds(2000));
      EXPECT_EQ(a.status, 400) << target << " " << length;
      EXPECT_EQ(json::parse(a.body, nullptr, false).value("code", ""), "InvalidHeader.ContentLength") << a.body;
      EXPECT_EQ(a.headers["connection"], "close") << target << " " << length;
      EXPECT_TRUE(conn.Ended(std::chrono::milliseconds(2000))) << target << " " << length;
    }
  }
  RawConn twice(emu.port());
  ASSERT_TRUE(twice.Send("POST /v2/file/list HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\n{}"));
  EXPECT_EQ(twice.Read(std::chrono::milliseconds(2000)).status, 400);
}

// A request with neither Content-Length nor Transfer-Encoding has no body: it is
// answered at once, and the connection goes on.
TEST_F(ConnectionsTest, RequestWithoutALengthHasNoBody) {
  RawConn conn(emu.port());
  for (const char* target : {"POST /v2/file/list", "POST /_emulator/faults", "PUT /_storage/up/x/1"}) {
    ASSERT_TRUE(conn.Send(std::string(target) + " HTTP/1.1\r\nHost: x\r\n\r\n"));
    auto a = conn.Read(std::chrono::milliseconds(2000));
    EXPECT_NE(a.status, 0) << target;
    EXPECT_NE(a.headers["connection"], "close") << target;
  }
  ASSERT_TRUE(conn.Send(kHealth));
  EXPECT_EQ(conn.Read().status, 200);
}

// Answers given without reading the request's body: the next request on the same
// connection is read from its own first byte, or the connection ends after an
// answer that says "Connection: close".
TEST_F(ConnectionsTest, EveryAnswerLeavesTheConnectionInStep) {
  json c = Must("/v2/file/create", {{"drive_id", "1"}, {"parent_file_id", "root"}, {"name", "f"}, {"type", "file"}}, 201);
  std::string upload = c["part_info_list"][0]["upload_url"];
  std::string upload_target = upload.substr(upload.find('/', 7));
  auto request = [](const std::string& method, const std::string& target, size_t body) {
    return method + " " + target + " HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body) + "\r\n\r\n" + std::string(body, 'b');
  };
  struct Case {
    const char* what;
    std::string request;
    int status;
    bool keeps;  // the connection stays for the next request
  } cases[] = {
      {"unknown API path, 5 KB body", request("POST", "/v2/nothing/here", 5000), 404, true},
      {"unsigned API call, 5 KB body", request("POST", "/v2/file/list", 5000), 401, true},
      {"API body over 1 MiB", request("POST", "/v2/file/list", (1 << 20) + 10), 413, false},
      {"part larger than its link allows", request("PUT", upload_target, 3000), 413, true},
      {"part larger than its link allows, 2 MiB", request("PUT", upload_target, 2 << 20), 413, false},
      {"tampered link, 5 KB body", request("PUT", upload_target + "0", 5000), 403, true},
      {"unknown control, 5 KB body", request("POST", "/_emulator/nothing", 5000), 404, true},
      {"request line the library cannot read", "BAD\r\nContent-Length: 5000\r\n\r\n" + std::string(5000, 'b'), 400, false},
  };
  for (const auto& cs : cases) {
    RawConn conn(emu.port());
    // Sent beside the reading: a large body is not read whole by the emulator.
    std::thread sender([&] { conn.Send(cs.request); });
    auto first = conn.Read();
    sender.join();
    EXPECT_EQ(first.status, cs.status) << cs.what << ": " << first.body;
    if (cs.keeps) {
      ASSERT_TRUE(conn.Send(kHealth)) << cs.what;
      auto next = conn.Read();
      EXPECT_EQ(next.status, 200) << cs.what << ": " << next.body;
      EXPECT_EQ(json::parse(next.body, nullptr, false).value("status", ""), "ok") << cs.what;
    } else {
      EXPECT_EQ(first.headers["connection"], "close") << cs.what;
      EXPECT_TRUE(conn.Ended(std::chrono::milliseconds(2000))) << cs.what;
    }
  }
  // A storage fault answers a part early; the same connection goes on.
  ASSERT_EQ(api->Control("POST", "/_emulator/faults", {{"storage_error", {{"status", 503}}}}).status, 200);
  RawConn conn(emu.port());
  ASSERT_TRUE(conn.Send(request("PUT", upload_target, 800)));
  EXPECT_EQ(conn.Read().status, 503);
  ASSERT_TRUE(conn.Send(request("PUT", upload_target, 900)));
  auto stored = conn.Read();
  EXPECT_EQ(stored.status, 200);
  EXPECT_EQ(stored.headers["etag"], "\"" + Md5Hex(std::string(900, 'b')) + "\"");
}

}  // namespace
}  // namespace orvo::emutest
