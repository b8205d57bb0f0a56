#include "support/hostile_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace orvo::testsupport {

namespace {

std::string lower(std::string s) {
  // The unsigned char parameter matters: tolower is undefined for negative values other than EOF.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

bool hasHeader(const HostileReply& r, const std::string& lowerName) {
  return std::any_of(r.headers.begin(), r.headers.end(), [&](const auto& h) { return lower(h.first) == lowerName; });
}

// The reason phrase of a status line; "Status" for the ones tests have not needed.
std::string reason(int status) {
  static const std::map<int, std::string> kReasons = {
      {200, "OK"},          {201, "Created"},   {206, "Partial Content"}, {302, "Found"},
      {400, "Bad Request"}, {403, "Forbidden"}, {404, "Not Found"},       {500, "Internal Server Error"},
      {502, "Bad Gateway"}, {503, "Service Unavailable"}};
  auto it = kReasons.find(status);
  return it == kReasons.end() ? "Status" : it->second;
}

// Writes all of data; false when the connection is gone.
bool writeAll(int fd, const char* data, size_t len) {
  while (len > 0) {
    // MSG_NOSIGNAL turns a vanished client into an error return instead of a SIGPIPE. One call may
    // take only part of the data, hence the loop.
    ssize_t n = ::send(fd, data, len, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

// Reads from a connection into a buffer, as much as each need asks for.
class Reader {
 public:
  explicit Reader(int fd) : fd_(fd) {}
  // Fills the buffer until it holds `marker`; returns its position or npos at the end of the stream.
  size_t until(const std::string& marker) {
    size_t from = 0;
    while (true) {
      size_t at = buf_.find(marker, from);
      if (at != std::string::npos) return at;
      // Steps back far enough to find a marker split between two reads: with 10 bytes held and a
      // 4-byte marker the next search starts at 7, covering the last 3 bytes again.
      from = buf_.size() >= marker.size() ? buf_.size() - marker.size() + 1 : 0;
      if (!more()) return std::string::npos;
    }
  }
  // Fills the buffer to at least n bytes; false at the end of the stream.
  bool atLeast(size_t n) {
    while (buf_.size() < n)
      if (!more()) return false;
    return true;
  }
  // Bytes beyond n stay in the buffer, so the start of a following request that arrived early is
  // kept for the next readRequest.
  std::string take(size_t n) {
    std::string out = buf_.substr(0, n);
    buf_.erase(0, n);
    return out;
  }

 private:
  bool more() {
    char chunk[65536];
    ssize_t n;
    do {
      n = ::recv(fd_, chunk, sizeof chunk, 0);
    } while (n < 0 && errno == EINTR);
    // The end of the stream (0) and a read error (negative) are treated alike.
    if (n <= 0) return false;
    buf_.append(chunk, static_cast<size_t>(n));
    return true;
  }
  int fd_;
  std::string buf_;
};

// A size in the given base; false for anything else.
bool readSize(const std::string& text, int base, size_t& out) {
  char* end = nullptr;
  errno = 0;
  // Parsing stops at the first character that is no digit, which lets callers pass a chunk-size
  // line with its line ending: "1a\r\n" in base 16 gives 26.
  unsigned long long v = std::strtoull(text.c_str(), &end, base);
  if (errno != 0 || end == text.c_str()) return false;
  out = static_cast<size_t>(v);
  return true;
}

// Reads one request; false at the end of the stream or on a request it cannot read.
bool readRequest(int fd, Reader& in, HostileRequest& r) {
  size_t end = in.until("\r\n\r\n");
  if (end == std::string::npos) return false;
  // Taking the blank line too means that the last header still ends in "\r\n", so the header loop
  // finds an end for each line.
  std::string head = in.take(end + 4);
  size_t lineEnd = head.find("\r\n");
  std::string line = head.substr(0, lineEnd);
  // The target lies between the first and the last space: "GET /a?b=1 HTTP/1.1" gives path /a and
  // query b=1. A line with a single space is refused.
  size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
  if (sp1 == std::string::npos || sp2 == sp1) return false;
  r.method = line.substr(0, sp1);
  std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  size_t q = target.find('?');
  r.path = target.substr(0, q);
  r.query = q == std::string::npos ? "" : target.substr(q + 1);
  for (size_t at = lineEnd + 2; at < end;) {
    size_t next = head.find("\r\n", at);
    std::string h = head.substr(at, next - at);
    at = next + 2;
    size_t colon = h.find(':');
    if (colon == std::string::npos) continue;
    std::string value = h.substr(colon + 1);
    // A value of blanks only becomes empty: the first erase then removes everything, and in the
    // second npos + 1 wraps to 0.
    value.erase(0, value.find_first_not_of(" \t"));
    value.erase(value.find_last_not_of(" \t") + 1);
    r.headers[lower(h.substr(0, colon))] = value;
  }
  // A client that sent this header may hold its body back until it is answered, so the answer has
  // to go out before the body is read.
  if (lower(r.Header("expect")) == "100-continue") {
    const std::string cont = "HTTP/1.1 100 Continue\r\n\r\n";
    if (!writeAll(fd, cont.data(), cont.size())) return false;
  }
  if (lower(r.Header("transfer-encoding")) == "chunked") {
    while (true) {
      size_t sizeEnd = in.until("\r\n");
      if (sizeEnd == std::string::npos) return false;
      size_t size = 0;
      // The two extra bytes are the line ending after the chunk's data. A body of
      // "5\r\nhello\r\n0\r\n\r\n" yields "hello", and the chunk of size 0 ends it.
      if (!readSize(in.take(sizeEnd + 2), 16, size) || !in.atLeast(size + 2)) return false;
      r.body += in.take(size);
      in.take(2);
      if (size == 0) return true;
    }
  }
  // Without a Content-Length the body counts as empty and nothing more is read.
  size_t length = 0;
  if (!r.Header("content-length").empty() && !readSize(r.Header("content-length"), 10, length)) return false;
  if (!in.atLeast(length)) return false;
  r.body = in.take(length);
  return true;
}

// Headers given by the reply suppress the computed ones, so a script can announce a length that
// differs from the body. bodyLength is not used when chunked is set.
std::string headText(const HostileReply& r, size_t bodyLength, bool chunked) {
  std::string head = "HTTP/1.1 " + std::to_string(r.status) + " " + reason(r.status) + "\r\n";
  for (const auto& [k, v] : r.headers) head += k + ": " + v + "\r\n";
  if (chunked && !hasHeader(r, "transfer-encoding")) head += "Transfer-Encoding: chunked\r\n";
  if (!chunked && !hasHeader(r, "content-length")) head += "Content-Length: " + std::to_string(bodyLength) + "\r\n";
  return head + "\r\n";
}

}  // namespace

std::string HostileRequest::Header(const std::string& lower_name) const {
  auto it = headers.find(lower_name);
  return it == headers.end() ? "" : it->second;
}

HostileReply HostileReply::Json(int status, std::string body) {
  HostileReply r;
  r.status = status;
  r.headers = {{"Content-Type", "application/json"}};
  r.body = std::move(body);
  return r;
}

HostileReply HostileReply::Hang() {
  HostileReply r;
  r.send = Send::kHang;
  return r;
}

HostileReply HostileReply::Close() {
  HostileReply r;
  r.send = Send::kClose;
  return r;
}

HostileReply HostileReply::Drip(HostileReply reply, std::chrono::milliseconds pace) {
  reply.send = Send::kDrip;
  reply.pace = pace;
  return reply;
}

HostileReply HostileReply::Endless(std::string chunk, std::string contentType) {
  HostileReply r;
  r.headers = {{"Content-Type", std::move(contentType)}};
  r.body = std::move(chunk);
  r.send = Send::kEndless;
  return r;
}

HostileServer::~HostileServer() { Stop(); }

bool HostileServer::Start() {
  // Close-on-exec keeps the descriptor out of programs the test spawns, which would otherwise hold
  // the port open.
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) {
    error_ = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // The port stays 0, so bind picks a free one and getsockname reads it back for port_.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 64) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || ::pipe2(wake_, O_CLOEXEC) != 0) {
    error_ = std::string("listen: ") + std::strerror(errno);
    return false;
  }
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { acceptLoop(); });
  return true;
}

// stopping_ is not reset, so one object serves one run and a further call returns at once.
void HostileServer::Stop() {
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> l(mu_);
    if (stopping_) return;
    // Set under mu_ so that a thread in waitStop cannot check the flag, miss the notification and
    // then sleep on.
    stopping_ = true;
    // Unblocks every read and write of the connections.
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  stopped_cv_.notify_all();
  // The accept loop polls without a timeout; this byte is what wakes it.
  if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
  // The acceptor is joined first, so no worker can be added after the list is taken below.
  if (acceptor_.joinable()) acceptor_.join();
  {
    std::lock_guard<std::mutex> l(mu_);
    // The threads are joined outside the lock because serve needs mu_ to finish; holding it here
    // would deadlock.
    workers.swap(workers_);
  }
  for (auto& t : workers) t.join();
  for (int* fd : {&listen_fd_, &wake_[0], &wake_[1]}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

void HostileServer::acceptLoop() {
  while (true) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // A reply goes out as it is written: without this the body, written
    // after the head, waits for the client's delayed ACK (some 40 ms a call).
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    connections_++;
    std::lock_guard<std::mutex> l(mu_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    open_fds_.push_back(fd);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

bool HostileServer::waitStop(std::chrono::milliseconds d) {
  std::unique_lock<std::mutex> l(mu_);
  // With a predicate, wait_for returns the flag's value: true when stopping, false when the time
  // ran out.
  return stopped_cv_.wait_for(l, d, [this] { return stopping_; });
}

void HostileServer::serve(int fd) {
  if (silent_) {
    std::unique_lock<std::mutex> l(mu_);
    stopped_cv_.wait(l, [this] { return stopping_; });
  } else {
    Reader in(fd);
    HostileRequest r;
    while (readRequest(fd, in, r)) {
      {
        // The request is logged before the script runs and the lock is released again, so a script
        // can call Count or Requests and finds the current request included.
        std::lock_guard<std::mutex> l(mu_);
        requests_.push_back(r);
      }
      std::optional<HostileReply> reply = script_ ? script_(r) : std::nullopt;
      if (!reply) reply = upstream_.empty() ? HostileReply::Json(404, R"({"code":"NotScripted","message":"no answer"})")
                                            : Upstream(r);
      if (!send(fd, *reply) || lower(r.Header("connection")) == "close") break;
      // readRequest adds to the headers and, for chunked input, to the body, so leftovers of the
      // previous request must go.
      r = HostileRequest{};
    }
  }
  // Removal and close happen under one lock; otherwise Stop could shut down a descriptor number
  // already reused elsewhere.
  std::lock_guard<std::mutex> l(mu_);
  open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
  ::close(fd);
}

bool HostileServer::send(int fd, const HostileReply& reply) {
  switch (reply.send) {
    case HostileReply::Send::kClose:
      return false;
    case HostileReply::Send::kHang:
      waitStop(std::chrono::hours(24));
      return false;
    case HostileReply::Send::kWhole: {
      std::string head = headText(reply, reply.body.size(), false);
      return writeAll(fd, head.data(), head.size()) && writeAll(fd, reply.body.data(), reply.body.size());
    }
    case HostileReply::Send::kDrip: {
      std::string all = headText(reply, reply.body.size(), false) + reply.body;
      for (char c : all) {
        // The pause follows each byte, the last one included: 50 bytes at 100 ms take about 5 s. A
        // stop cuts the reply short.
        if (!writeAll(fd, &c, 1) || waitStop(reply.pace)) return false;
      }
      return true;
    }
    case HostileReply::Send::kEndless: {
      std::string head = headText(reply, 0, true);
      if (!writeAll(fd, head.data(), head.size())) return false;
      // A chunk of size 0 would mark the end of the body, so an empty one is not sent and the
      // connection closes after the headers.
      if (reply.body.empty()) return false;
      char size[32];
      // The size line is hexadecimal: a body of 26 bytes is preceded by "1a".
      std::snprintf(size, sizeof size, "%zx\r\n", reply.body.size());
      std::string chunk = size + reply.body + "\r\n";
      while (writeAll(fd, chunk.data(), chunk.size())) {
        std::lock_guard<std::mutex> l(mu_);
        if (stopping_) break;
      }
      return false;
    }
  }
  return false;
}

HostileReply HostileServer::Upstream(const HostileRequest& r) const {
  httplib::Client cli("http://" + upstream_);
  cli.set_connection_timeout(10);
  cli.set_read_timeout(60);
  httplib::Request req;
  req.method = r.method;
  req.path = r.query.empty() ? r.path : r.path + "?" + r.query;
  for (const auto& [k, v] : r.headers) {
    // These headers belong to the client's own connection. The body is already unchunked here, and
    // the new client sets its own host and framing.
    if (k == "host" || k == "content-length" || k == "transfer-encoding" || k == "connection" || k == "expect") continue;
    req.headers.emplace(k, v);
  }
  req.body = r.body;
  httplib::Result res = cli.send(req);
  if (!res) return HostileReply::Json(502, "upstream: " + httplib::to_string(res.error()));
  HostileReply out;
  out.status = res->status;
  for (const auto& [k, v] : res->headers) {
    std::string name = lower(k);
    // The old framing is dropped so that headText computes the length afresh, even after a script
    // has changed the body.
    if (name == "content-length" || name == "transfer-encoding" || name == "connection" || name == "keep-alive")
      continue;
    out.headers.emplace_back(k, v);
  }
  out.body = res->body;
  return out;
}

std::vector<HostileRequest> HostileServer::Requests() const {
  // The copy is made under the lock, so the caller can walk it while connections add more.
  std::lock_guard<std::mutex> l(mu_);
  return requests_;
}

int HostileServer::Count(const std::string& path) const {
  std::lock_guard<std::mutex> l(mu_);
  return static_cast<int>(std::count_if(requests_.begin(), requests_.end(),
                                        [&](const HostileRequest& r) { return r.path == path; }));
}

}  // namespace orvo::testsupport
