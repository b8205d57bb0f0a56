// Connections of both listeners, kept by one hub so that slow or idle clients
// cannot hold the threads that answer requests.
//
// cpp-httplib gives each accepted connection a thread for its whole life: waiting for
// the next request on a kept-alive connection, and reading a request's headers byte
// by byte however slowly they come. Here the listeners hand every accepted socket to
// the hub instead. One poller thread waits on all connections that are not being
// served (epoll): it does the TLS handshake and gathers a request's headers without
// blocking, and only a request whose header block is complete goes to a worker
// thread, which runs the library's own request processing over a stream of ours.
// Workers start on demand and end after a short idle time (a few stay), so threads
// and the memory they used go back after a crowd.
// Deadlines: a connection may stay idle `keep_alive_ms` between requests; a
// request's headers must be whole `header_ms` after their first byte. Caps: at most
// `max_connections` open connections, `max_client_connections` from one address;
// over a cap a new connection is answered 503 and closed (an open one is never
// closed to make room).
//
// Thread safety: Adopt, Stop and the request-scoped functions are safe to call from
// any thread; a connection is owned by the poller or by one worker at a time.
#pragma once

#include <httplib.h>
#include <openssl/ssl.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

namespace orvo::emu {

struct ConnectionLimits {
  int64_t header_ms = 10000;      // headers whole this long after their first byte
  int64_t keep_alive_ms = 5000;   // idle time allowed before (and between) requests
  int64_t io_ms = 60000;          // one read or write of a request being served
  int max_connections = 1024;     // open connections in all
  int max_client_connections = 256;  // open connections from one remote address
  int max_requests = 1000;        // requests on one connection
};

// What a listener does with a request whose headers are buffered: the library's
// request processing (Server::process_request) over the given stream.
class RequestProcessor {
 public:
  virtual ~RequestProcessor() = default;
  virtual bool ProcessRequest(httplib::Stream& strm, bool close_connection, bool& connection_closed) = 0;
};

class ConnectionHub {
 public:
  explicit ConnectionHub(ConnectionLimits limits);
  ~ConnectionHub();
  ConnectionHub(const ConnectionHub&) = delete;
  ConnectionHub& operator=(const ConnectionHub&) = delete;

  // Takes an accepted socket (and, for TLS, the context to handshake with).
  void Adopt(int fd, RequestProcessor* proc, SSL_CTX* tls);
  // Closes idle connections, ends the reading side of busy ones, waits for the
  // requests being answered and joins every thread. Later sockets are closed at once.
  void Stop();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The plain and the TLS listener: cpp-httplib servers whose accepted sockets go to
// the hub (the library calls process_and_close_socket right after accept, on its
// listening thread, through a task queue that runs the call at once).
// The library listens with a backlog of 5; Listening() widens it (call it after a
// successful bind), so a burst of connections is not left to SYN retries.
void WidenBacklog(int fd);
httplib::TaskQueue* NewInlineTaskQueue();

template <class Base>
class HubListener : public Base, public RequestProcessor {
 public:
  template <class... Args>
  explicit HubListener(ConnectionHub& hub, Args&&... args) : Base(std::forward<Args>(args)...), hub_(hub) {
    this->new_task_queue = NewInlineTaskQueue;
  }
  void Listening() { WidenBacklog(this->svr_sock_); }
  bool ProcessRequest(httplib::Stream& strm, bool close_connection, bool& connection_closed) override {
    return this->process_request(strm, close_connection, connection_closed, nullptr);
  }

 private:
  bool process_and_close_socket(socket_t sock) override {
    if constexpr (std::is_base_of_v<httplib::SSLServer, Base>) {
      hub_.Adopt(sock, this, this->ssl_context());
    } else {
      hub_.Adopt(sock, this, nullptr);
    }
    return true;
  }
  ConnectionHub& hub_;
};

using PlainListener = HubListener<httplib::Server>;
using TlsListener = HubListener<httplib::SSLServer>;

// Request-scoped calls for the router, about the connection of the request being
// answered on this thread. Each is a no-op (or answers false) when the request did
// not come through the hub (the fuzz targets call the router directly).
namespace this_connection {
// The router has the request (not an answer the library made on its own).
void MarkRouted();
bool Routed();
// The answer must be the connection's last: the rest of the request body was not read.
void CloseAfterAnswer();
// Closes the connection at once, without an answer.
void Drop();
// Reads `length` body bytes straight from the connection in large pieces (1 MiB) and
// hands them to `sink`; true when every byte was read and taken. Call only when
// Available().
bool ReadBody(uint64_t length, const std::function<bool(const char*, size_t)>& sink);
// Whether the hub holds the request being answered on this thread.
bool Available();
}  // namespace this_connection

}  // namespace orvo::emu
