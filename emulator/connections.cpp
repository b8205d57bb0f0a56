#include "connections.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace orvo::emu {

using Clock = std::chrono::steady_clock;

namespace {

constexpr size_t kMaxHeaderBytes = 64 * 1024;  // a request's line and headers together
constexpr size_t kReadChunk = 256 * 1024;      // one receive of a body into a connection's buffer
constexpr size_t kHeadChunk = 16 * 1024;       // one receive while waiting for headers
constexpr auto kLinger = std::chrono::seconds(2);
// Workers beyond kSpareWorkers end after kWorkerIdle without a request, so a crowd
// leaves no threads (nor their memory) behind.
constexpr auto kWorkerIdle = std::chrono::seconds(2);
constexpr int kSpareWorkers = 2;

// A connection and what has been received on it but not yet consumed.
struct Conn {
  int fd = -1;
  SSL* ssl = nullptr;
  RequestProcessor* proc = nullptr;
  std::string peer_addr, local_addr;
  int peer_port = 0, local_port = 0;
  std::vector<char> buf;
  size_t rpos = 0, wpos = 0;
  // kLinger: answered and closing: the sending side is shut, what still arrives is
  // read and dropped for a while, so the client reads the answer before the close.
  enum class State { kHandshake, kIdle, kHeaders, kBusy, kLinger } state = State::kIdle;
  Clock::time_point deadline;
  bool want_write = false;  // TLS needs the socket writable to go on
  // Over a cap: answered 503 at once (TLS: after the handshake) and closed; counted
  // apart from the open connections.
  bool refused = false;
  int served = 0;
  // Set while a request is answered (by the worker that answers it).
  bool routed = false, close_after = false;

  size_t Buffered() const { return wpos - rpos; }
  bool HeadersComplete() const {
    const char* b = buf.data() + rpos;
    size_t n = Buffered();
    for (size_t i = 0; i + 1 < n; ++i) {
      if (b[i] != '\n') continue;
      if (b[i + 1] == '\n' || (b[i + 1] == '\r' && i + 2 < n && b[i + 2] == '\n')) return true;
    }
    return false;
  }
  // Receives what the socket has without waiting: >0 bytes, 0 at the end, -1 on an
  // error, -2 when it would wait (want_write tells for what, with TLS).
  ssize_t ReadSome(char* into, size_t n) {
    want_write = false;
    if (!ssl) {
      ssize_t r;
      do {
        r = recv(fd, into, n, 0);
      } while (r < 0 && errno == EINTR);
      if (r < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? -2 : -1;
      return r;
    }
    int r = SSL_read(ssl, into, static_cast<int>(std::min<size_t>(n, INT32_MAX)));
    if (r > 0) return r;
    int e = SSL_get_error(ssl, r);
    if (e == SSL_ERROR_WANT_READ) return -2;
    if (e == SSL_ERROR_WANT_WRITE) {
      want_write = true;
      return -2;
    }
    return e == SSL_ERROR_ZERO_RETURN ? 0 : -1;
  }
  ssize_t WriteSome(const char* from, size_t n) {
    want_write = true;
    if (!ssl) {
      ssize_t r;
      do {
        r = send(fd, from, n, MSG_NOSIGNAL);
      } while (r < 0 && errno == EINTR);
      if (r < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? -2 : -1;
      return r;
    }
    int r = SSL_write(ssl, from, static_cast<int>(std::min<size_t>(n, INT32_MAX)));
    if (r > 0) return r;
    int e = SSL_get_error(ssl, r);
    if (e == SSL_ERROR_WANT_READ) {
      want_write = false;
      return -2;
    }
    return e == SSL_ERROR_WANT_WRITE ? -2 : -1;
  }
  // Moves buffered bytes to the front and makes room for one more receive.
  char* Room(size_t want) {
    if (rpos == wpos) rpos = wpos = 0;
    if (rpos > 0 && buf.size() - wpos < want) {
      memmove(buf.data(), buf.data() + rpos, wpos - rpos);
      wpos -= rpos;
      rpos = 0;
    }
    if (buf.size() - wpos < want) buf.resize(wpos + want);
    return buf.data() + wpos;
  }
  // Waits until the socket is ready for what the last call needed, up to `until`.
  bool Wait(bool for_write, Clock::time_point until) {
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
      if (left <= 0) return false;
      pollfd p{fd, static_cast<short>(for_write ? POLLOUT : POLLIN), 0};
      int r = poll(&p, 1, static_cast<int>(std::min<int64_t>(left, 1000)));
      if (r > 0) return true;
      if (r < 0 && errno != EINTR) return false;
    }
  }
};

std::string AddressText(const sockaddr_storage& a, int* port) {
  char text[INET6_ADDRSTRLEN] = "";
  if (a.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(a);
    inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
    *port = ntohs(in.sin_port);
  } else if (a.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(a);
    inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text);
    *port = ntohs(in6.sin6_port);
  }
  return text;
}

thread_local Conn* current = nullptr;

// The stream the library's request processing reads and writes: buffered bytes
// first, then the socket, each wait bounded by the hub's deadlines.
class ConnStream : public httplib::Stream {
 public:
  ConnStream(Conn& c, int64_t io_ms) : c_(c), io_(std::chrono::milliseconds(io_ms)) {}
  bool is_readable() const override {
    return c_.Buffered() > 0 || (c_.ssl && SSL_pending(c_.ssl) > 0) || c_.Wait(false, Clock::now() + io_);
  }
  bool is_writable() const override { return c_.Wait(true, Clock::now() + io_); }
  ssize_t read(char* ptr, size_t size) override {
    if (c_.Buffered() == 0 && !Fill()) return -1;
    if (c_.Buffered() == 0) return 0;
    size_t n = std::min(size, c_.Buffered());
    memcpy(ptr, c_.buf.data() + c_.rpos, n);
    c_.rpos += n;
    return static_cast<ssize_t>(n);
  }
  ssize_t write(const char* ptr, size_t size) override {
    size_t done = 0;
    while (done < size) {
      ssize_t w = c_.WriteSome(ptr + done, size - done);
      if (w > 0) {
        done += static_cast<size_t>(w);
      } else if (w == -2) {
        if (!c_.Wait(c_.want_write, Clock::now() + io_)) return -1;
      } else {
        return -1;
      }
    }
    return static_cast<ssize_t>(size);
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = c_.peer_addr;
    port = c_.peer_port;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    ip = c_.local_addr;
    port = c_.local_port;
  }
  socket_t socket() const override { return c_.fd; }

  // Receives more into the buffer, waiting up to the read deadline; false on an
  // error or timeout, true with nothing buffered at the end of the stream.
  bool Fill() {
    auto until = Clock::now() + io_;
    for (;;) {
      ssize_t r = c_.ReadSome(c_.Room(kReadChunk), kReadChunk);
      if (r > 0) {
        c_.wpos += static_cast<size_t>(r);
        return true;
      }
      if (r == 0) return true;
      if (r == -1 || !c_.Wait(c_.want_write, until)) return false;
    }
  }
  // Reads straight into the caller's buffer when nothing is buffered.
  ssize_t ReadLarge(char* into, size_t n) {
    if (c_.Buffered() > 0) return read(into, n);
    auto until = Clock::now() + io_;
    for (;;) {
      ssize_t r = c_.ReadSome(into, n);
      if (r >= 0) return r;
      if (r == -1 || !c_.Wait(c_.want_write, until)) return -1;
    }
  }

 private:
  Conn& c_;
  std::chrono::milliseconds io_;
};

thread_local ConnStream* current_stream = nullptr;

// Runs the accept-time call of the library at once on its listening thread.
class InlineQueue : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override { fn(); }
  void shutdown() override {}
};

void SetNonBlocking(int fd) {
  int flags = fcntl(fd, F_GETFL, 0);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

}  // namespace

struct ConnectionHub::Impl {
  explicit Impl(ConnectionLimits l) : limits(l) {
    ep = epoll_create1(EPOLL_CLOEXEC);
    wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = nullptr;  // the wake-up descriptor
    epoll_ctl(ep, EPOLL_CTL_ADD, wake, &ev);
    poller = std::thread([this] { Poll(); });
  }
  ~Impl() {
    Stop();
    close(ep);
    close(wake);
  }

  ConnectionLimits limits;
  int ep = -1, wake = -1;
  std::thread poller;

  std::mutex mu;  // guards the fields below
  std::condition_variable work_cv, idle_cv;
  bool stopping = false, stopped = false;
  std::vector<Conn*> incoming;                   // adopted, not yet seen by the poller
  std::vector<std::pair<Conn*, bool>> returned;  // from workers: (connection, close it)
  std::deque<Conn*> ready;                       // headers complete, waiting for a worker
  std::set<Conn*> busy;                          // being served by a worker
  int workers = 0, idle_workers = 0;
  std::map<std::thread::id, std::thread> threads;
  std::vector<std::thread::id> retired;  // workers that ended, for the poller to join

  // Poller-only state.
  std::set<Conn*> parked;
  std::map<std::string, int> per_address;
  int open_count = 0;
  int refusing = 0;  // refused connections not yet closed

  void Wake() {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t w = ::write(wake, &one, sizeof one);
  }

  void Adopt(Conn* c) {
    {
      std::lock_guard<std::mutex> lk(mu);
      if (!stopping) {
        incoming.push_back(c);
        c = nullptr;
      }
    }
    if (c) {
      if (c->ssl) SSL_free(c->ssl);
      close(c->fd);
      delete c;
      return;
    }
    Wake();
  }

  void CloseConn(Conn* c) {
    parked.erase(c);
    if (c->ssl) {
      if (c->state != Conn::State::kLinger) SSL_shutdown(c->ssl);
      SSL_free(c->ssl);
    }
    close(c->fd);
    if (c->refused) {
      --refusing;
    } else {
      if (--per_address[c->peer_addr] <= 0) per_address.erase(c->peer_addr);
      --open_count;
    }
    delete c;
  }

  // Ends the sending side after the last answer and reads (and drops) what still
  // comes for a while, so the client reads the answer before the connection closes
  // (a close with unread bytes would reset it, and the client could lose the answer).
  void Linger(Conn* c, Clock::time_point now) {
    if (c->ssl) SSL_shutdown(c->ssl);
    if (shutdown(c->fd, SHUT_WR) != 0) return CloseConn(c);
    c->state = Conn::State::kLinger;
    c->deadline = now + kLinger;
    c->want_write = false;
    Progress(c, now);
  }

  // The answer of a refused connection; the caps are full, so the poller writes it
  // itself (it fits the socket's empty send buffer) and no worker is taken.
  void AnswerRefused(Conn* c, Clock::time_point now) {
    static const std::string kBusy = [] {
      std::string body =
          "{\"code\":\"TooManyConnections\",\"message\":\"Too many connections are open; try again later.\"}";
      return "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json;charset=UTF-8\r\n"
             "Connection: close\r\nContent-Length: " +
             std::to_string(body.size()) + "\r\n\r\n" + body;
    }();
    bool sent = c->ssl ? SSL_write(c->ssl, kBusy.data(), static_cast<int>(kBusy.size())) > 0
                       : send(c->fd, kBusy.data(), kBusy.size(), MSG_NOSIGNAL) > 0;
    if (!sent) return CloseConn(c);
    Linger(c, now);
  }

  // Over a cap a new connection is answered 503 and closed; an open connection is
  // never closed to make room (a request may be on its way on it). A flood beyond
  // four times the connection cap is closed at once.
  void Refuse(Conn* c, Clock::time_point now) {
    if (refusing >= 4 * limits.max_connections) {
      if (c->ssl) SSL_free(c->ssl);
      close(c->fd);
      delete c;
      return;
    }
    c->refused = true;
    ++refusing;
    Watch(c, now);
    if (c->ssl) return Progress(c, now);  // the answer follows the handshake
    AnswerRefused(c, now);
  }

  void Park(Conn* c, Clock::time_point now) {
    bool fresh_headers = c->state != Conn::State::kHeaders && c->Buffered() > 0;
    if (c->state == Conn::State::kHandshake || c->state == Conn::State::kLinger) {
      // deadline set when the state began
    } else if (c->Buffered() == 0) {
      c->state = Conn::State::kIdle;
      c->deadline = now + std::chrono::milliseconds(limits.keep_alive_ms);
    } else if (fresh_headers) {
      c->state = Conn::State::kHeaders;
      c->deadline = now + std::chrono::milliseconds(limits.header_ms);
    }
    if (c->Buffered() == 0 && c->buf.size() > kHeadChunk) std::vector<char>().swap(c->buf);  // a body's room
    parked.insert(c);
    epoll_event ev{};
    ev.events = (c->want_write ? EPOLLOUT : EPOLLIN) | EPOLLONESHOT | EPOLLRDHUP;
    ev.data.ptr = c;
    if (epoll_ctl(ep, EPOLL_CTL_MOD, c->fd, &ev) != 0) epoll_ctl(ep, EPOLL_CTL_ADD, c->fd, &ev);
  }

  // Hands a connection whose headers are whole to a worker, starting one if none is free.
  void Dispatch(Conn* c) {
    parked.erase(c);
    c->state = Conn::State::kBusy;
    std::lock_guard<std::mutex> lk(mu);
    busy.insert(c);
    ready.push_back(c);
    // A worker for each request being answered (at most one per allowed connection),
    // so a request never waits behind a slow one while a connection may still be
    // opened; idle workers end after a while (see Work).
    if (static_cast<int>(ready.size()) > idle_workers && workers < limits.max_connections) {
      ++workers;
      std::thread t([this] { Work(); });
      auto id = t.get_id();
      threads.emplace(id, std::move(t));
    }
    work_cv.notify_one();
  }

  // Moves a parked connection on as far as it goes without waiting: the handshake,
  // then its headers (or closes it).
  void Progress(Conn* c, Clock::time_point now) {
    if (c->state == Conn::State::kLinger) {
      char drop[16 * 1024];
      for (;;) {
        ssize_t r = recv(c->fd, drop, sizeof drop, 0);
        if (r > 0) continue;
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
          return Park(c, now);
        }
        return CloseConn(c);
      }
    }
    if (c->state == Conn::State::kHandshake) {
      int r = SSL_accept(c->ssl);
      if (r != 1) {
        int e = SSL_get_error(c->ssl, r);
        if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) return CloseConn(c);
        c->want_write = e == SSL_ERROR_WANT_WRITE;
        return Park(c, now);
      }
      c->state = Conn::State::kIdle;
      c->want_write = false;
      c->deadline = now + std::chrono::milliseconds(limits.keep_alive_ms);
      if (c->refused) return AnswerRefused(c, now);
    }
    for (;;) {
      if (c->HeadersComplete()) return Dispatch(c);
      if (c->Buffered() >= kMaxHeaderBytes) return CloseConn(c);
      ssize_t r = c->ReadSome(c->Room(kHeadChunk), kHeadChunk);
      if (r > 0) {
        c->wpos += static_cast<size_t>(r);
        continue;
      }
      if (r == -2) return Park(c, now);
      return CloseConn(c);  // the end of the stream, or an error
    }
  }

  void Poll() {
    std::vector<epoll_event> events(256);
    for (;;) {
      int timeout = 1000;
      if (!parked.empty()) {
        auto next = std::min_element(parked.begin(), parked.end(), [](Conn* a, Conn* b) {
                      return a->deadline < b->deadline;
                    });
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>((*next)->deadline - Clock::now()).count();
        timeout = static_cast<int>(std::clamp<int64_t>(ms + 1, 0, 1000));
      }
      int n = epoll_wait(ep, events.data(), static_cast<int>(events.size()), timeout);
      auto now = Clock::now();
      // The wake-up count is cleared before the queues are taken: whatever is queued
      // after this wakes the next round.
      uint64_t wakes;
      [[maybe_unused]] ssize_t cleared = ::read(wake, &wakes, sizeof wakes);
      std::vector<Conn*> fresh;
      std::vector<std::pair<Conn*, bool>> back;
      bool stop = false;
      {
        std::lock_guard<std::mutex> lk(mu);
        fresh.swap(incoming);
        back.swap(returned);
        stop = stopping;
      }
      if (stop) {
        for (Conn* c : fresh) {
          ++per_address[c->peer_addr];
          ++open_count;
          CloseConn(c);
        }
        for (auto& [c, unused] : back) CloseConn(c);
        while (!parked.empty()) CloseConn(*parked.begin());
        return;
      }
      // Connections that ended are closed before new ones are counted against the caps.
      for (int i = 0; i < n; ++i) {
        auto* c = static_cast<Conn*>(events[i].data.ptr);
        if (!c) continue;  // the wake-up descriptor, cleared above
        if (!parked.count(c)) continue;  // closed by an earlier event of this round
        if (events[i].events & (EPOLLERR | EPOLLHUP)) {
          CloseConn(c);
          continue;
        }
        Progress(c, now);
      }
      for (auto& [c, close_it] : back) {
        if (close_it) {
          Linger(c, now);
        } else {
          Progress(c, now);
        }
      }
      JoinRetired();
      for (Conn* c : fresh) Admit(c, now);
      std::vector<Conn*> late;
      for (Conn* c : parked)
        if (c->deadline <= now) late.push_back(c);
      for (Conn* c : late) CloseConn(c);
    }
  }

  // Starts watching a new connection (a TLS one has `header_ms` for its handshake).
  void Watch(Conn* c, Clock::time_point now) {
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLONESHOT | EPOLLRDHUP;
    ev.data.ptr = c;
    epoll_ctl(ep, EPOLL_CTL_ADD, c->fd, &ev);
    c->deadline = now + std::chrono::milliseconds(c->ssl ? limits.header_ms : limits.keep_alive_ms);
    parked.insert(c);
  }

  // A new connection: counted against the caps, then moved on like a parked one.
  void Admit(Conn* c, Clock::time_point now) {
    auto mine = per_address.find(c->peer_addr);
    if ((mine != per_address.end() && mine->second >= limits.max_client_connections) ||
        open_count >= limits.max_connections) {
      return Refuse(c, now);
    }
    ++per_address[c->peer_addr];
    ++open_count;
    Watch(c, now);
    Progress(c, now);
  }

  // Joins the workers that ended; once a crowd has gone (no worker left beyond the
  // spares), the memory its requests freed goes back to the system: the allocator
  // is told to keep freed memory while requests come (see main), not after.
  void JoinRetired() {
    std::vector<std::thread> done;
    bool quiet = false;
    {
      std::lock_guard<std::mutex> lk(mu);
      for (auto id : retired) {
        auto it = threads.find(id);
        done.push_back(std::move(it->second));
        threads.erase(it);
      }
      retired.clear();
      quiet = !done.empty() && workers <= kSpareWorkers && busy.empty();
    }
    for (auto& t : done) t.join();
    if (quiet) malloc_trim(0);
  }

  void Work() {
    std::unique_lock<std::mutex> lk(mu);
    for (;;) {
      ++idle_workers;
      bool woken = work_cv.wait_for(lk, kWorkerIdle, [&] { return !ready.empty() || stopped; });
      --idle_workers;
      if (!woken && workers <= kSpareWorkers) continue;
      if (ready.empty()) break;  // stopped, or idle for long enough
      Conn* c = ready.front();
      ready.pop_front();
      lk.unlock();
      bool close_it = Serve(*c);
      lk.lock();
      busy.erase(c);
      returned.emplace_back(c, close_it || stopping);
      Wake();
      idle_cv.notify_all();
    }
    --workers;
    retired.push_back(std::this_thread::get_id());
    Wake();
    idle_cv.notify_all();
  }

  // Answers the requests whose headers are buffered; true when the connection must end.
  bool Serve(Conn& c) {
    ConnStream strm(c, limits.io_ms);
    current = &c;
    current_stream = &strm;
    bool end = false;
    for (;;) {
      c.routed = false;
      c.close_after = false;
      bool closed = false;
      bool last = ++c.served >= limits.max_requests;
      bool ok = c.proc->ProcessRequest(strm, last, closed);
      // An answer the library made without the router (an unreadable request line, a
      // header over its limit) leaves the request's body where the next request
      // would be read: end the connection.
      if (!ok || closed || last || !c.routed || c.close_after) {
        end = true;
        break;
      }
      if (c.HeadersComplete()) continue;  // the next request is already here
      // One look without waiting: a client that sends its next request at once is
      // served by this thread rather than through the poller.
      ssize_t r = c.ReadSome(c.Room(kHeadChunk), kHeadChunk);
      if (r > 0) {
        c.wpos += static_cast<size_t>(r);
        if (c.HeadersComplete()) continue;
      } else if (r == 0 || r == -1) {
        end = true;
      }
      break;
    }
    current = nullptr;
    current_stream = nullptr;
    return end;
  }

  void Stop() {
    {
      std::lock_guard<std::mutex> lk(mu);
      if (stopping) return;
      stopping = true;
      // Requests being answered finish; a stalled one ends with its reading side.
      for (Conn* c : busy) shutdown(c->fd, SHUT_RD);
    }
    Wake();
    if (poller.joinable()) poller.join();
    std::map<std::thread::id, std::thread> joined;
    {
      std::unique_lock<std::mutex> lk(mu);
      idle_cv.wait(lk, [&] { return busy.empty() && ready.empty(); });
      stopped = true;
      work_cv.notify_all();
      joined.swap(threads);
      retired.clear();
    }
    for (auto& [id, t] : joined) t.join();
    for (auto& [c, unused] : returned) {
      if (c->ssl) SSL_free(c->ssl);
      close(c->fd);
      delete c;
    }
    returned.clear();
  }
};

ConnectionHub::ConnectionHub(ConnectionLimits limits) : impl_(std::make_unique<Impl>(limits)) {}
ConnectionHub::~ConnectionHub() = default;
void ConnectionHub::Stop() { impl_->Stop(); }

void ConnectionHub::Adopt(int fd, RequestProcessor* proc, SSL_CTX* tls) {
  auto* c = new Conn;
  c->fd = fd;
  c->proc = proc;
  sockaddr_storage peer{}, local{};
  socklen_t pl = sizeof peer, ll = sizeof local;
  getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pl);
  getsockname(fd, reinterpret_cast<sockaddr*>(&local), &ll);
  c->peer_addr = AddressText(peer, &c->peer_port);
  c->local_addr = AddressText(local, &c->local_port);
  SetNonBlocking(fd);
  if (tls) {
    c->ssl = SSL_new(tls);
    SSL_set_fd(c->ssl, fd);
    SSL_set_accept_state(c->ssl);
    c->state = Conn::State::kHandshake;
  }
  impl_->Adopt(c);
}

void WidenBacklog(int fd) {
  if (fd >= 0) listen(fd, 4096);  // on a listening socket this only changes the backlog
}

httplib::TaskQueue* NewInlineTaskQueue() { return new InlineQueue; }

namespace this_connection {

void MarkRouted() {
  if (current) current->routed = true;
}

void CloseAfterAnswer() {
  if (current) current->close_after = true;
}

void Drop() {
  if (!current) return;
  shutdown(current->fd, SHUT_RDWR);
  current->close_after = true;
}

bool Available() { return current_stream != nullptr; }

bool Routed() { return !current || current->routed; }

bool ReadBody(uint64_t length, const std::function<bool(const char*, size_t)>& sink) {
  if (!current_stream) return false;
  static constexpr size_t kPiece = 1 << 20;
  // Sized for this body: an API call's small body takes no MiB per worker thread.
  std::vector<char> piece(static_cast<size_t>(std::min<uint64_t>(kPiece, std::max<uint64_t>(length, 1))));
  uint64_t got = 0;
  while (got < length) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(kPiece, length - got));
    ssize_t n = current_stream->ReadLarge(piece.data(), want);
    if (n <= 0) return false;
    got += static_cast<uint64_t>(n);
    if (!sink(piece.data(), static_cast<size_t>(n))) return false;
  }
  return true;
}

}  // namespace this_connection

}  // namespace orvo::emu
