// A scripted HTTP/1.1 server on loopback for tests that play a broken or
// hostile service: API answers with crafted JSON or links, answers that
// never come, come a byte at a time or never end, connections closed
// without an answer. It serves API calls and storage links alike.
//
// Every request is read whole (request line, headers, and a Content-Length
// or chunked body; "Expect: 100-continue" is answered) and handed to the
// script. The script returns the reply and how to send it, or nothing: the
// request then goes on to the upstream server when one is set (a real
// orvo-emulator, so a test scripts only the calls it cares about), else it
// is answered 404. A script may also fetch the upstream's real answer with
// Upstream() and change it (replace a link in it, say). Connections are kept
// alive between requests unless a reply ends them.
//
//   HostileServer srv;
//   srv.SetUpstream(emu.endpoint());
//   srv.SetScript([&](const HostileRequest& r) -> std::optional<HostileReply> {
//     if (r.path != "/v2/file/get_download_url") return std::nullopt;  // the emulator answers
//     HostileReply real = srv.Upstream(r);
//     real.body = ...;  // the real answer with another "url"
//     return real;
//   });
//   ASSERT_TRUE(srv.Start()) << srv.error();
//   ... point the client at srv.host() ...
//
// Stop (or the destructor) closes every connection, ends every reply in
// progress (a hang, a drip, an endless body) and joins the server's threads.
// SetScript, SetUpstream and SetSilent are for before Start; everything else
// may be called from any thread. The script runs on the connection threads,
// several at once when the client opens several connections.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace orvo::testsupport {

// One request as the server read it.
struct HostileRequest {
  std::string method;
  std::string path;   // without the query
  std::string query;  // after "?", as sent; empty when there is none
  std::map<std::string, std::string> headers;  // names in lower case; a repeated name keeps its last value
  std::string body;
  std::string Header(const std::string& lower_name) const;
};

// A reply and how it is sent.
struct HostileReply {
  enum class Send {
    kWhole,    // status line, headers and body at once
    kDrip,     // the same bytes, one every `pace`, from the status line on
    kEndless,  // status line and headers, then `body` as one chunk after another until the client goes
    kHang,     // nothing: the connection stays open and silent until the server stops
    kClose,    // the connection is closed at once, nothing sent
  };

  int status = 200;
  // Sent as given; "Content-Length" is added for kWhole and kDrip, and
  // "Transfer-Encoding: chunked" for kEndless, unless given here.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  Send send = Send::kWhole;
  std::chrono::milliseconds pace{1000};  // kDrip only

  // A JSON answer (Content-Type "application/json").
  static HostileReply Json(int status, std::string body);
  static HostileReply Hang();
  static HostileReply Close();
  // reply, sent one byte every pace.
  static HostileReply Drip(HostileReply reply, std::chrono::milliseconds pace);
  // Status 200, then `chunk` again and again as a chunked body of contentType.
  static HostileReply Endless(std::string chunk, std::string contentType = "application/json");
};

class HostileServer {
 public:
  using Script = std::function<std::optional<HostileReply>(const HostileRequest&)>;

  HostileServer() = default;
  ~HostileServer();
  HostileServer(const HostileServer&) = delete;
  HostileServer& operator=(const HostileServer&) = delete;

  void SetScript(Script script) { script_ = std::move(script); }
  // "127.0.0.1:PORT" of the server that answers what the script leaves alone.
  void SetUpstream(std::string hostPort) { upstream_ = std::move(hostPort); }
  // Every connection is accepted and then neither read nor answered until
  // the server stops: a client waits for the answer (or, over TLS, for the
  // handshake) that never comes.
  void SetSilent(bool silent) { silent_ = silent; }

  // Listens on 127.0.0.1 on a free port. false on failure (see error()).
  bool Start();
  void Stop();

  int port() const { return port_; }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }  // for ORVO_ENDPOINT
  std::string url(const std::string& path) const { return "http://" + host() + path; }
  const std::string& error() const { return error_; }

  // The upstream's answer to r as a reply (sent whole; status 502 with the
  // reason as its body when the upstream cannot be reached).
  HostileReply Upstream(const HostileRequest& r) const;

  // Every request read so far, in arrival order.
  std::vector<HostileRequest> Requests() const;
  // How many requests had this path.
  int Count(const std::string& path) const;
  // How many connections were accepted.
  int Connections() const { return connections_.load(); }

 private:
  void acceptLoop();
  void serve(int fd);
  // Sends the reply on fd; false when the connection is to be closed after it.
  bool send(int fd, const HostileReply& reply);
  // Waits up to d, or until the server stops; true when it stops.
  bool waitStop(std::chrono::milliseconds d);

  Script script_;
  std::string upstream_;
  bool silent_ = false;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};  // a pipe that wakes the accept loop
  int port_ = 0;
  std::string error_;
  std::thread acceptor_;

  mutable std::mutex mu_;
  std::condition_variable stopped_cv_;
  bool stopping_ = false;                      // guarded by mu_
  std::vector<int> open_fds_;                  // guarded by mu_
  std::vector<std::thread> workers_;           // guarded by mu_
  std::vector<HostileRequest> requests_;       // guarded by mu_
  std::atomic<int> connections_{0};
};

}  // namespace orvo::testsupport
