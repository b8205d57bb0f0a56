#include "support/crowd.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <vector>

namespace orvo::testsupport {

namespace {

// One client connection and where it is in its exchange.
struct Client {
  int fd = -1;
  int sent = 0;          // requests written
  bool waiting = false;  // a request is out, its answer not yet whole
  std::string in;
};

// The status of the answer at the front of `in` once it is whole (taken off `in`),
// 0 while it is not; `closes` tells whether it ends the connection.
int TakeAnswer(std::string& in, bool* closes) {
  auto end = in.find("\r\n\r\n");
  if (end == std::string::npos || in.size() < 12) return 0;
  std::string head = in.substr(0, end);
  for (auto& ch : head) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
  size_t length = 0;
  if (auto at = head.find("\r\ncontent-length:"); at != std::string::npos) length = std::stoul(head.substr(at + 17));
  if (in.size() < end + 4 + length) return 0;
  *closes = head.find("\r\nconnection: close") != std::string::npos;
  int status = std::stoi(head.substr(9, 3));
  in.erase(0, end + 4 + length);
  return status;
}

}  // namespace

CrowdResult RunCrowd(int port, const std::string& request, int connections, int rounds, int timeout_s) {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

  CrowdResult out;
  auto t0 = std::chrono::steady_clock::now();
  int ep = epoll_create1(EPOLL_CLOEXEC);
  std::vector<Client> clients(static_cast<size_t>(connections));
  long open = 0;
  auto watch = [&](size_t i, uint32_t events) {
    epoll_event ev{};
    ev.events = events | EPOLLIN | EPOLLRDHUP;
    ev.data.u64 = i;
    epoll_ctl(ep, EPOLL_CTL_MOD, clients[i].fd, &ev);
  };
  for (size_t i = 0; i < clients.size(); ++i) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0 || (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno != EINPROGRESS)) {
      ++out.failed_connects;
      if (fd >= 0) close(fd);
      continue;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    clients[i].fd = fd;
    epoll_event ev{};
    ev.events = EPOLLOUT | EPOLLIN | EPOLLRDHUP;
    ev.data.u64 = i;
    epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
    ++open;
  }
  auto finish = [&](Client& c, bool said_close) {
    if (c.waiting || (c.sent < rounds && !said_close)) ++out.unanswered;
    epoll_ctl(ep, EPOLL_CTL_DEL, c.fd, nullptr);
    close(c.fd);
    c.fd = -1;
    --open;
  };
  std::vector<epoll_event> events(1024);
  auto deadline = t0 + std::chrono::seconds(timeout_s);
  while (open > 0 && std::chrono::steady_clock::now() < deadline) {
    int n = epoll_wait(ep, events.data(), static_cast<int>(events.size()), 200);
    for (int k = 0; k < n; ++k) {
      size_t i = events[k].data.u64;
      Client& c = clients[i];
      if (c.fd < 0) continue;
      if ((events[k].events & EPOLLOUT) && !c.waiting) {
        // Small enough to go out in one send on a fresh or answered connection.
        if (send(c.fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
          finish(c, false);
          continue;
        }
        c.waiting = true;
        ++c.sent;
        watch(i, 0);
      }
      if (!(events[k].events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR))) continue;
      char buf[16384];
      ssize_t r = recv(c.fd, buf, sizeof buf, 0);
      if (r > 0) c.in.append(buf, static_cast<size_t>(r));
      bool closes = false;
      if (int status = TakeAnswer(c.in, &closes)) {
        ++out.statuses[status];
        c.waiting = false;
        if (closes || c.sent >= rounds) {
          finish(c, closes);
        } else {
          watch(i, EPOLLOUT);
        }
      } else if (r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
        finish(c, false);
      }
    }
  }
  out.unfinished = open;
  for (auto& c : clients) {
    if (c.fd >= 0) close(c.fd);
  }
  close(ep);
  out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return out;
}

ProcessSize SizeOf(pid_t pid) {
  ProcessSize s;
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (in >> key) {
    if (key == "Threads:") in >> s.threads;
    if (key == "VmRSS:") in >> s.rss_kib;
    in.ignore(1 << 16, '\n');
  }
  return s;
}

}  // namespace orvo::testsupport
