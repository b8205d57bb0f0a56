/*
 * Serves views of the running process over HTTP under /debug/pprof/: its command line, CPU time
 * per thread, symbol names and thread state changes. The handlers keep nothing between requests;
 * they sample the process when asked and build the whole answer in memory. StartProfilingListener
 * runs Bind and then Serve on a detached thread, and the server passes its work through
 * OnDemandQueue to an OnDemandPool. Serve needs a successful Bind first, and it coordinates with
 * Stop through serving_ and stopRequested_.
 */
#include "cmd/profiling.h"

#include <cxxabi.h>
#include <dirent.h>
#include <dlfcn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include <httplib.h>

namespace orvo::cmd {

namespace {

constexpr int kDefaultSeconds = 1;
constexpr int kMaxProfileSeconds = 60;
constexpr int kMaxTraceSeconds = 5;
constexpr int kTraceStepMs = 10;
constexpr size_t kMaxTraceLines = 10000;

// A file that cannot be opened gives an empty string, not an error. sampleThreads relies on this
// when a thread ends between the directory listing and the read. Streaming to the end also suits
// /proc files, whose reported size is zero.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Both times are totals since the thread started; a rate or interval needs the difference of two
// samples.
struct ThreadSample {
  std::string name;
  char state = '?';
  long long utime = 0;  // clock ticks
  long long stime = 0;
};

// One sample of every thread of the process from /proc/self/task.
std::map<int, ThreadSample> sampleThreads() {
  std::map<int, ThreadSample> out;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return out;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    std::string stat = readFile(std::string("/proc/self/task/") + e->d_name + "/stat");
    // A thread name may itself contain parentheses or blanks, so the last ")" ends it: "7 (a) b) S
    // 1" gives the name "a) b".
    size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    ThreadSample s;
    s.name = stat.substr(open + 1, close - open - 1);
    std::istringstream rest(stat.substr(close + 1));
    std::vector<std::string> fields;
    for (std::string f; rest >> f;) fields.push_back(f);
    // Splitting starts after the name, so fields[0] is the third field of the stat line, the
    // state. Indexes 11 and 12 are therefore the 14th and 15th, utime and stime, and 13 entries
    // are needed.
    if (fields.size() < 13) continue;
    s.state = fields[0].empty() ? '?' : fields[0][0];
    s.utime = std::atoll(fields[11].c_str());
    s.stime = std::atoll(fields[12].c_str());
    out[std::atoi(e->d_name)] = s;
  }
  closedir(dir);
  return out;
}

int secondsParam(const httplib::Request& req, int cap) {
  int seconds = kDefaultSeconds;
  // Text that is not a number reads as 0, which the clamp raises to 1; "90" with a cap of 60 gives
  // 60.
  if (req.has_param("seconds")) seconds = std::atoi(req.get_param_value("seconds").c_str());
  return std::clamp(seconds, 1, cap);
}

// The limits and the 10ms step are written out by hand in this page, so a change to the constants
// above has to be repeated here.
const char* kIndex =
    "<html><head><title>/debug/pprof/</title></head><body>\n"
    "<p>Profiles of the running orvocli process:</p>\n"
    "<ul>\n"
    "<li><a href=\"cmdline\">cmdline</a>: the command line, arguments separated by NUL</li>\n"
    "<li><a href=\"profile?seconds=1\">profile</a>: CPU time per thread over ?seconds=N (default 1, at most 60)</li>\n"
    "<li><a href=\"symbol\">symbol</a>: names of the addresses given as 0x... joined by '+' (query or POST body)</li>\n"
    "<li><a href=\"trace?seconds=1\">trace</a>: thread state changes sampled every 10ms over ?seconds=N (at most 5)</li>\n"
    "</ul>\n</body></html>\n";

void handleCmdline(const httplib::Request&, httplib::Response& res) {
  std::string cmdline = readFile("/proc/self/cmdline");
  // Only the final NUL goes; the inner ones separate the arguments.
  if (!cmdline.empty() && cmdline.back() == '\0') cmdline.pop_back();
  res.set_content(cmdline, "text/plain; charset=utf-8");
}

// Sleeps between its two samples and so occupies a pool worker for the full interval. A thread
// that ends before the second sample gets no row.
void handleProfile(const httplib::Request& req, httplib::Response& res) {
  int seconds = secondsParam(req, kMaxProfileSeconds);
  long hz = sysconf(_SC_CLK_TCK);
  if (hz <= 0) hz = 100;
  auto before = sampleThreads();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  auto after = sampleThreads();
  // Multiplying first keeps the precision: 3 ticks at 100 per second give 30 ms, where dividing
  // first would give 0.
  auto ms = [hz](long long ticks) { return ticks * 1000 / hz; };
  std::ostringstream out;
  out << "# CPU time per thread over " << seconds << "s (clock ticks per second: " << hz << ")\n";
  out << "# tid\tname\tstate\tuser_ms\tsystem_ms\ttotal_user_ms\ttotal_system_ms\n";
  for (const auto& [tid, s] : after) {
    auto it = before.find(tid);
    // A thread missing from the first sample counts from zero, so all its time falls in the
    // interval.
    long long u0 = it == before.end() ? 0 : it->second.utime;
    long long s0 = it == before.end() ? 0 : it->second.stime;
    out << tid << "\t" << s.name << "\t" << s.state << "\t" << ms(s.utime - u0) << "\t" << ms(s.stime - s0) << "\t"
        << ms(s.utime) << "\t" << ms(s.stime) << "\n";
  }
  res.set_content(out.str(), "text/plain; charset=utf-8");
}

std::string symbolName(void* addr) {
  Dl_info info{};
  if (dladdr(addr, &info) == 0 || info.dli_sname == nullptr) return "";
  int status = 0;
  // Plain C names fail to demangle and are kept as they are. The returned buffer comes from
  // malloc, hence the free, which accepts null too.
  char* demangled = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
  std::string name = (status == 0 && demangled != nullptr) ? demangled : info.dli_sname;
  std::free(demangled);
  return name;
}

void handleSymbol(const httplib::Request& req, httplib::Response& res) {
  // A POST with an empty body falls through to the query string, as a GET does.
  std::string list = req.method == "POST" ? req.body : "";
  if (list.empty()) {
    // "GET /debug/pprof/symbol?0x...+0x..." carries the addresses as the raw query.
    size_t q = req.target.find('?');
    if (q != std::string::npos) list = req.target.substr(q + 1);
  }
  std::ostringstream out;
  // A fixed line, written before any address is looked up, not a count of the results.
  out << "num_symbols: 1\n";
  std::replace(list.begin(), list.end(), '+', ' ');
  std::istringstream words(list);
  for (std::string word; words >> word;) {
    char* end = nullptr;
    unsigned long long addr = std::strtoull(word.c_str(), &end, 0);
    // The whole word has to parse: "0x1g" is skipped. Base 0 takes hexadecimal with 0x as well as
    // decimal.
    if (end == word.c_str() || *end != '\0') continue;
    std::string name = symbolName(reinterpret_cast<void*>(static_cast<uintptr_t>(addr)));
    if (!name.empty()) out << word << " " << name << "\n";
  }
  res.set_content(out.str(), "text/plain; charset=utf-8");
}

void handleTrace(const httplib::Request& req, httplib::Response& res) {
  int seconds = secondsParam(req, kMaxTraceSeconds);
  std::ostringstream out;
  out << "# thread state changes, sampled every " << kTraceStepMs << "ms over " << seconds << "s\n";
  out << "# ms\ttid\tname\tstate\n";
  std::map<int, char> last;
  size_t lines = 0;
  auto start = std::chrono::steady_clock::now();
  // Both ends are sampled: one second gives steps 0 to 100, which is 101 samples unless the line
  // limit comes first.
  for (int step = 0; step * kTraceStepMs <= seconds * 1000 && lines < kMaxTraceLines; step++) {
    // Waiting for a fixed point in time, not for a fixed duration, keeps the cost of sampling from
    // adding up. A late step starts at once, and the measured time is what gets printed.
    std::this_thread::sleep_until(start + std::chrono::milliseconds(step * kTraceStepMs));
    long long at =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    for (const auto& [tid, s] : sampleThreads()) {
      auto it = last.find(tid);
      // A thread seen for the first time also gets a line, so the first pass lists the threads
      // with their starting states.
      if (it != last.end() && it->second == s.state) continue;
      last[tid] = s.state;
      out << at << "\t" << tid << "\t" << s.name << "\t" << s.state << "\n";
      // This leaves only the inner loop; the outer condition then ends the sampling.
      if (++lines >= kMaxTraceLines) break;
    }
  }
  if (lines >= kMaxTraceLines) out << "# stopped after " << kMaxTraceLines << " lines\n";
  res.set_content(out.str(), "text/plain; charset=utf-8");
}

// The server's task queue on an OnDemandPool.
class OnDemandQueue : public httplib::TaskQueue {
 public:
  explicit OnDemandQueue(size_t limit) : pool_(limit) {}
  void enqueue(std::function<void()> fn) override { pool_.Enqueue(std::move(fn)); }
  // Joins the workers, so a profile still being taken can hold this up until its interval ends.
  void shutdown() override { pool_.Shutdown(); }

 private:
  detail::OnDemandPool pool_;
};

}  // namespace

namespace detail {

void OnDemandPool::Enqueue(std::function<void()> job) {
  std::lock_guard<std::mutex> lock(mu_);
  jobs_.push_back(std::move(job));
  // A new worker only when the waiting workers cannot take every waiting job.
  if (jobs_.size() > idle_ && threads_.size() < limit_ && !shutdown_) {
    threads_.emplace_back([this] { work(); });
  } else {
    // At the limit there may be nobody to wake, which loses nothing: a busy worker looks at jobs_
    // again before it waits.
    ready_.notify_one();
  }
}

void OnDemandPool::Shutdown() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mu_);
    shutdown_ = true;
    // The threads are moved out so that the joins happen without the lock, which the workers need
    // in order to finish. Started reports 0 from here on, and a repeated call finds nothing to
    // join.
    threads.swap(threads_);
  }
  ready_.notify_all();
  for (auto& t : threads) t.join();
  // Jobs that came with no worker to take them (none can, after a shutdown).
  std::deque<std::function<void()>> left;
  {
    std::lock_guard<std::mutex> lock(mu_);
    left.swap(jobs_);
  }
  // With a limit of 0 no worker ever starts, and the queued jobs run here on the calling thread.
  for (auto& job : left) job();
}

size_t OnDemandPool::Started() const {
  std::lock_guard<std::mutex> lock(mu_);
  return threads_.size();
}

size_t OnDemandPool::Idle() const {
  std::lock_guard<std::mutex> lock(mu_);
  return idle_;
}

// Holds the lock except while a job runs. The queue is tested before shutdown_, so jobs already
// waiting are finished before a worker leaves.
void OnDemandPool::work() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    if (jobs_.empty()) {
      if (shutdown_) return;
      ++idle_;
      // The predicate covers spurious wakeups and a job that another worker took first.
      ready_.wait(lock, [this] { return !jobs_.empty() || shutdown_; });
      --idle_;
      continue;
    }
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    // Keeping the lock during the job would block Enqueue and the other workers for as long as a
    // request lasts.
    lock.unlock();
    job();
    lock.lock();
  }
}

}  // namespace detail

ProfilingListener::ProfilingListener() : server_(std::make_unique<httplib::Server>()) {
  // Two workers are plenty for a diagnostic endpoint; they start with the first
  // connection.
  server_->new_task_queue = [] { return new OnDemandQueue(2); };
  // Address reuse only: with the library's default port sharing, a second
  // orvocli would listen on the same port and answer for the first one.
  server_->set_socket_options([](int sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  server_->Get("/debug/pprof/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(kIndex, "text/html; charset=utf-8");
  });
  server_->Get("/debug/pprof/cmdline", handleCmdline);
  server_->Get("/debug/pprof/profile", handleProfile);
  server_->Get("/debug/pprof/symbol", handleSymbol);
  server_->Post("/debug/pprof/symbol", handleSymbol);
  server_->Get("/debug/pprof/trace", handleTrace);
}

ProfilingListener::~ProfilingListener() { Stop(); }

// Separate from Serve so that a caller learns of a taken port before it blocks. Port 0 lets the
// system choose, and port_ then holds the number it chose.
bool ProfilingListener::Bind(const std::string& host, int port) {
  if (port == 0) {
    port_ = server_->bind_to_any_port(host);
    return port_ > 0;
  }
  if (!server_->bind_to_port(host, port)) return false;
  port_ = port;
  return true;
}

bool ProfilingListener::Serve() {
  // serving_ is raised before stopRequested_ is read, while Stop writes stopRequested_ before it
  // reads serving_. Reversing either pair could let a stop request pass unseen.
  serving_ = true;
  bool ok = !stopRequested_ && port_ > 0 && server_->listen_after_bind();
  serving_ = false;
  return ok;
}

void ProfilingListener::Stop() {
  stopRequested_ = true;
  // The server only stops once it is listening; a Serve that has not checked
  // for the request yet sees it and returns.
  while (serving_ && !server_->is_running()) std::this_thread::yield();
  server_->stop();
}

void StartProfilingListener() {
  // Binding happens on the new thread too, so the caller is not delayed and gets no word of a
  // failure.
  std::thread([] {
    // Loopback only: the views expose the process's internals.
    auto* listener = new ProfilingListener();  // process-wide once serving, never freed
    if (!listener->Bind("127.0.0.1", 6060)) {
      delete listener;  // the port is taken (e.g. by another orvocli): nothing serves
      return;
    }
    listener->Serve();
  }).detach();
}

}  // namespace orvo::cmd
