// The runtime profiling listener: an HTTP server on the loopback interface
// serving views of the running process under /debug/pprof/.
//
// It shares no state with the commands; handlers read only /proc/self and the
// dynamic symbol tables. The process-wide listener started by
// StartProfilingListener is never freed, so it never delays exit.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace orvo::cmd {

namespace detail {

// The listener's workers: at most `limit` threads, each started only when a job
// arrives and no started worker is free. A program run that is never asked for a
// view starts none (the listener itself is one waiting thread). Jobs run in the
// order they came; Shutdown runs the jobs still waiting, then joins every worker.
class OnDemandPool {
 public:
  explicit OnDemandPool(size_t limit) : limit_(limit == 0 ? 1 : limit) {}
  ~OnDemandPool() { Shutdown(); }
  OnDemandPool(const OnDemandPool&) = delete;
  OnDemandPool& operator=(const OnDemandPool&) = delete;

  void Enqueue(std::function<void()> job);
  void Shutdown();
  // Workers started so far, and those of them waiting for a job.
  size_t Started() const;
  size_t Idle() const;

 private:
  void work();

  const size_t limit_;
  mutable std::mutex mu_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  size_t idle_ = 0;
  bool shutdown_ = false;
};

}  // namespace detail

class ProfilingListener {
 public:
  ProfilingListener();
  ~ProfilingListener();
  ProfilingListener(const ProfilingListener&) = delete;
  ProfilingListener& operator=(const ProfilingListener&) = delete;

  // Binds to host:port (port 0: any free port); false when the port is taken.
  bool Bind(const std::string& host, int port);
  int Port() const { return port_; }
  // Serves until Stop (from any thread); returns false when not bound or stopped.
  bool Serve();
  // Ends Serve, also when Serve has not begun listening yet.
  void Stop();

 private:
  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  std::atomic<bool> serving_{false};
  std::atomic<bool> stopRequested_{false};
};

// Starts the process-wide listener on 127.0.0.1:6060 on a background thread and
// returns at once. A port in use is ignored; nothing is printed.
void StartProfilingListener();

}  // namespace orvo::cmd
