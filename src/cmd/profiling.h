// The runtime profiling listener: an HTTP server on the loopback interface
// serving views of the running process under /debug/pprof/.
//
// It shares no state with the commands; handlers read only /proc/self and the
// dynamic symbol tables. The process-wide listener started by
// StartProfilingListener is never freed, so it never delays exit.
#pragma once

#include <atomic>
#include <memory>
#include <string>

namespace httplib {
class Server;
}

namespace orvo::cmd {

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
