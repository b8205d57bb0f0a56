/*
 * Exercises the profiling HTTP listener through real loopback requests and, separately, a pool
 * that starts its workers on demand. The Profiling fixture binds a port, serves on a thread of its
 * own and joins that thread after Stop. The pool tests hold jobs at a Gate so that workers can be
 * counted while they are blocked, and they poll with waitFor instead of relying on thread timing.
 * In those tests the gate is declared before the pool and OpenOnExit after it: locals are
 * destroyed in reverse, so the gate opens first and outlives the jobs that point to it.
 */
#include "cmd/profiling.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include <httplib.h>

namespace orvo::cmd {
namespace {

class Profiling : public ::testing::Test {
 protected:
  void SetUp() override {
    // Port 0 lets the system pick a free port, so runs side by side do not collide. If binding
    // fails, the assertion leaves before the thread starts.
    ASSERT_TRUE(listener_.Bind("127.0.0.1", 0));
    serving_ = std::thread([this] { listener_.Serve(); });
  }
  void TearDown() override {
    listener_.Stop();
    // TearDown also runs after a failed SetUp, when there is no thread to join. A thread that is
    // still joinable when destroyed would end the process.
    if (serving_.joinable()) serving_.join();
  }
  httplib::Client client() {
    httplib::Client c("127.0.0.1", listener_.Port());
    // The profile and trace requests ask for a one-second sample, so the answer may take a while.
    c.set_read_timeout(30, 0);
    return c;
  }

  ProfilingListener listener_;
  std::thread serving_;
};

TEST_F(Profiling, IndexAndCmdline) {
  auto c = client();
  auto index = c.Get("/debug/pprof/");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->status, 200);
  for (const char* name : {"cmdline", "profile", "symbol", "trace"})
    EXPECT_NE(index->body.find(std::string("href=\"") + name), std::string::npos) << name;

  auto cmdline = c.Get("/debug/pprof/cmdline");
  ASSERT_TRUE(cmdline);
  // The listener runs inside the test process, so both read the same command line. NUL bytes
  // between arguments stay in the expected text; only the last one is dropped.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string expected = ss.str();
  expected.pop_back();  // the trailing NUL
  EXPECT_EQ(cmdline->body, expected);
}

TEST_F(Profiling, ProfileAndTraceListThisProcessThreads) {
  auto c = client();
  // On Linux the main thread's id equals the process id, so it must appear among the threads. The
  // newline and tab keep 12 from matching inside 112 or 123.
  const std::string self = "\n" + std::to_string(getpid()) + "\t";
  auto profile = c.Get("/debug/pprof/profile?seconds=1");
  ASSERT_TRUE(profile);
  // rfind with position 0 can match only at the start, which makes it a prefix test.
  EXPECT_EQ(profile->body.rfind("# CPU time per thread over 1s", 0), 0u);
  EXPECT_NE(profile->body.find(self), std::string::npos) << profile->body;

  auto trace = c.Get("/debug/pprof/trace?seconds=1");
  ASSERT_TRUE(trace);
  EXPECT_EQ(trace->body.rfind("# thread state changes", 0), 0u);
  EXPECT_NE(trace->body.find("\t" + std::to_string(getpid()) + "\t"), std::string::npos) << trace->body;
}

TEST_F(Profiling, SymbolResolvesAddresses) {
  auto c = client();
  std::ostringstream addr;
  addr << reinterpret_cast<void*>(&::getpid);
  // The plus sign separates entries. The second is not an address, and its text must not come back
  // in the answer.
  auto res = c.Post("/debug/pprof/symbol", addr.str() + "+nonsense", "text/plain");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body.rfind("num_symbols: 1\n", 0), 0u);
  EXPECT_NE(res->body.find(addr.str() + " "), std::string::npos) << res->body;
  EXPECT_NE(res->body.find("getpid"), std::string::npos) << res->body;
  EXPECT_EQ(res->body.find("nonsense"), std::string::npos);
}

TEST_F(Profiling, SecondListenerOnATakenPortDoesNotBind) {
  ProfilingListener other;
  EXPECT_FALSE(other.Bind("127.0.0.1", listener_.Port()));
}

TEST_F(Profiling, OtherPathsAndMethodsAreNotFound) {
  auto c = client();
  struct Case {
    const char* method;
    const char* path;
    int status;
  };
  for (const Case& k : {Case{"GET", "/debug/pprof/cmdline", 200}, Case{"HEAD", "/debug/pprof/cmdline", 200},
                        Case{"POST", "/debug/pprof/symbol", 200}, Case{"GET", "/debug/pprof/symbol", 200},
                        Case{"POST", "/debug/pprof/cmdline", 404}, Case{"GET", "/debug/pprof", 404},
                        Case{"GET", "/debug/pprof/cmdline/", 404}, Case{"GET", "/debug/pprof/heap", 404},
                        Case{"PUT", "/debug/pprof/symbol", 404}, Case{"GET", "/", 404}}) {
    httplib::Request req;
    req.method = k.method;
    req.path = k.path;
    auto res = c.send(req);
    // Checks only that a response arrived; a 404 is still a response, and its status is compared
    // next.
    ASSERT_TRUE(res) << k.method << " " << k.path;
    EXPECT_EQ(res->status, k.status) << k.method << " " << k.path;
  }
}

// Runs a job that waits until `open` is set, counting how many run at once.
struct Gate {
  // Guards open. The counters are atomic instead, because the test reads them without this lock.
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  std::atomic<int> running{0}, most{0}, done{0};
  // The job captures this, so the Gate must outlive every job handed out.
  std::function<void()> job() {
    return [this] {
      int now = ++running;
      // Raises most to now but does not lower it. A failed exchange reloads m, so if another job
      // has already stored 2, a job with now = 1 sees 1 > 2 fail and stops.
      for (int m = most; now > m && !most.compare_exchange_weak(m, now);) {
      }
      std::unique_lock<std::mutex> l(mu);
      // The predicate handles spurious wakeups and lets a job that starts after release() pass at
      // once.
      cv.wait(l, [this] { return open; });
      --running;
      ++done;
    };
  }
  void release() {
    {
      // Without the lock, open could change between a job's check and its sleep, and that job
      // would miss the notification.
      std::lock_guard<std::mutex> l(mu);
      open = true;
    }
    cv.notify_all();
  }
};

bool waitFor(const std::function<bool()>& cond) {
  // Gives up after 2000 pauses of 5 ms, at least 10 seconds. cond runs many times, so it should
  // only read state.
  for (int i = 0; i < 2000 && !cond(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return cond();
}

// Opens the gate when the test ends, also on a failed assertion, before the pool
// joins its workers.
struct OpenOnExit {
  Gate& gate;
  ~OpenOnExit() { gate.release(); }
};

TEST(OnDemandPool, StartsWorkersOnlyForJobsAndAtMostItsLimit) {
  Gate gate;
  detail::OnDemandPool pool(2);
  OpenOnExit opener{gate};
  EXPECT_EQ(pool.Started(), 0u);

  // One job at a time: one worker does them all.
  for (int i = 0; i < 5; ++i) {
    std::promise<void> ran;
    pool.Enqueue([&] { ran.set_value(); });
    ran.get_future().wait();
    // A finished job does not yet mean an idle worker. Without this wait, the next job could find
    // none idle and start a second worker.
    ASSERT_TRUE(waitFor([&] { return pool.Idle() == 1; }));
  }
  EXPECT_EQ(pool.Started(), 1u);

  // Four blocked jobs: a second worker, never a third; the waiting jobs run later.
  for (int i = 0; i < 4; ++i) pool.Enqueue(gate.job());
  ASSERT_TRUE(waitFor([&] { return gate.running == 2; }));
  // Gives a wrongly started third worker time to show up before the counts are checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(gate.most, 2);
  EXPECT_EQ(pool.Started(), 2u);
  gate.release();
  ASSERT_TRUE(waitFor([&] { return gate.done == 4; }));
  EXPECT_EQ(pool.Started(), 2u);
}

TEST(OnDemandPool, ShutdownRunsTheWaitingJobsThenJoins) {
  Gate gate;
  detail::OnDemandPool pool(1);
  OpenOnExit guard{gate};
  std::atomic<int> after{0};
  pool.Enqueue(gate.job());
  ASSERT_TRUE(waitFor([&] { return gate.running == 1; }));
  for (int i = 0; i < 3; ++i) pool.Enqueue([&] { ++after; });
  // Shutdown blocks this thread until the held job ends, so another thread has to open the gate.
  // The pause makes it likely that Shutdown is already waiting by then.
  std::thread opener([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    gate.release();
  });
  pool.Shutdown();
  opener.join();
  EXPECT_EQ(gate.done, 1);
  EXPECT_EQ(after, 3);

  // A job given after the shutdown still runs, at the latest when the pool goes.
  pool.Enqueue([&] { ++after; });
  // A repeated Shutdown must also run the late job, which takes after from 3 to 4.
  pool.Shutdown();
  EXPECT_EQ(after, 4);
}

}  // namespace
}  // namespace orvo::cmd
