// The worker pool of batch transfers: every job runs once, Wait returns only
// after the last one, the queue holds at most workers × 10 jobs, and failed
// files are counted and named in the batch's error.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "drive/task.h"

namespace orvo::drive {
namespace {

// A batch of size 0 gets no pushes, so Wait has to come back by itself with an empty Error (false
// in a condition) instead of blocking on jobs that never arrive.
TEST(TaskPool, EmptyBatchWaitsForNothing) {
  Context ctx("cp");
  auto pool = NewProcessWithRunner(&ctx, 8, 0, [](Context*, const batchUploadInfo&) { return Error(); });
  EXPECT_FALSE(pool->Wait());
}

TEST(TaskPool, EveryJobRunsOnceBeforeWaitReturns) {
  for (int workers : {1, 3, 8}) {
    Context ctx("cp");
    std::mutex mu;
    std::multiset<std::string> ran;
    std::atomic<int> busy{0}, maxBusy{0};
    const int jobs = 100;
    auto pool = NewProcessWithRunner(&ctx, workers, jobs, [&](Context* c, const batchUploadInfo& job) {
      EXPECT_EQ(c, &ctx);
      int now = ++busy;
      int seen = maxBusy.load();
      // A failed compare_exchange_weak reloads seen with the stored maximum, so the loop ends once
      // this value is stored or another worker has recorded one at least as high. A plain store
      // could overwrite a higher peak.
      while (now > seen && !maxBusy.compare_exchange_weak(seen, now)) {
      }
      // Yields while busy is still raised, which gives other workers a chance to overlap and show
      // up in maxBusy.
      std::this_thread::yield();
      {
        std::lock_guard lk(mu);
        ran.insert(job.src + ">" + job.dst + "@" + job.driveId);
      }
      --busy;
      return Error();
    });
    for (int i = 0; i < jobs; ++i) pool->Push("s" + std::to_string(i), "d" + std::to_string(i), "1", nullptr);
    EXPECT_FALSE(pool->Wait());
    std::lock_guard lk(mu);
    // The multiset keeps repeats, so a size of 100 together with a count of 1 for each key rules
    // out both lost and doubled jobs.
    ASSERT_EQ(ran.size(), static_cast<size_t>(jobs)) << workers;
    for (int i = 0; i < jobs; ++i) {
      EXPECT_EQ(ran.count("s" + std::to_string(i) + ">d" + std::to_string(i) + "@1"), 1u);
    }
    EXPECT_LE(maxBusy.load(), workers);
  }
}

TEST(TaskPool, FailedFilesAreCountedAndNamed) {
  Context ctx("cp");
  // The single worker takes the jobs in push order, which fixes the error text: b, d, e and g
  // fail, the first three are named, the fourth becomes "and 1 more", and the quoted error is that
  // of b.
  auto pool = NewProcessWithRunner(&ctx, 1, 7, [](Context*, const batchUploadInfo& job) {
    if (job.src == "b" || job.src == "d" || job.src == "e" || job.src == "g") return Error::New("broken " + job.src);
    return Error();
  });
  for (const char* s : {"a", "b", "c", "d", "e", "f", "g"}) pool->Push(s, "x", "1", nullptr);
  Error err = pool->Wait();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.text(), "4 of 7 files failed: b, d, e and 1 more; first error: broken b");
}

TEST(TaskPool, RefusedEntriesCountAsFailedFiles) {
  Context ctx("cp");
  std::atomic<int> ran{0};
  // The batch size of 3 includes the refused entry: two pushes and one Refuse. The runner sees
  // just the two pushed jobs, yet the error counts 1 of 3.
  auto pool = NewProcessWithRunner(&ctx, 2, 3, [&](Context*, const batchUploadInfo&) {
    ++ran;
    return Error();
  });
  pool->Push("/a", "x", "1", nullptr);
  pool->Refuse("/../x", Error::New("refused"));
  pool->Push("/b", "y", "1", nullptr);
  Error err = pool->Wait();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.text(), "1 of 3 files failed: /../x; first error: refused");
  EXPECT_EQ(ran.load(), 2);
}

// With one worker held on its first job, the pusher gets at most 10 more
// jobs into the queue; it goes on once the worker is released.
TEST(TaskPool, QueueHoldsWorkersTimesTenJobs) {
  Context ctx("cp");
  std::mutex mu;
  std::condition_variable cv;
  bool started = false, release = false;
  auto pool = NewProcessWithRunner(&ctx, 1, 30, [&](Context*, const batchUploadInfo&) {
    std::unique_lock lk(mu);
    started = true;
    cv.notify_all();
    // The wait gives up mu while the job is held. Once release is true the predicate passes at
    // once, so the remaining 29 jobs run straight through.
    cv.wait(lk, [&] { return release; });
    return Error();
  });
  std::atomic<int> pushed{0};
  std::thread pusher([&] {
    for (int i = 0; i < 30; ++i) {
      pool->Push(std::to_string(i), "d", "1", nullptr);
      ++pushed;
    }
  });
  {
    // Until the worker has taken the first job off the queue, the count below would not describe
    // one job held plus a full queue.
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return started; });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // One job held and 10 queued make 11. The counter rises after Push returns, so the push that
  // blocks is not counted. This is only an upper bound, so a slow pusher cannot make the test
  // fail.
  EXPECT_LE(pushed.load(), 11);
  {
    std::lock_guard lk(mu);
    // Changed under mu so that the worker cannot test the predicate, miss the notification and
    // then sleep for good.
    release = true;
  }
  cv.notify_all();
  pusher.join();
  EXPECT_EQ(pushed.load(), 30);
  EXPECT_FALSE(pool->Wait());
}

TEST(TaskPool, WorkersLeaveAfterWait) {
  Context ctx("cp");
  auto pool = std::make_unique<process>(&ctx, 8, 3, [](Context*, const batchUploadInfo&) { return Error(); });
  // All 8 workers are counted straight after construction, although the batch has only 3 jobs.
  EXPECT_EQ(pool->GoCount(), 8);
  for (int i = 0; i < 3; ++i) pool->Push("s", "d", "1", nullptr);
  EXPECT_FALSE(pool->Wait());
  // The stop signal lets every worker leave; each lowers goCount as it goes.
  for (int i = 0; i < 10000 && pool->GoCount() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Workers may still be on their way out when Wait returns, hence the polling above, which gives
  // up after roughly ten seconds.
  EXPECT_EQ(pool->GoCount(), 0);
}

// A file split into units: every unit runs once, units of one file run on
// several workers at once, Finish comes once after the last unit, and a
// failed unit stops the file's further claims.
class CountingWork : public FileWork {
 public:
  // Units are numbered from 0, so a failAt of -1 never matches. busy and most are shared by both
  // files of a case and must outlive the work; the peak is therefore taken over the whole pool.
  CountingWork(int units, int failAt, std::atomic<int>& busy, std::atomic<int>& most)
      : units_(units), failAt_(failAt), busy_(busy), most_(most) {}
  bool Claim(int64_t& unit) override {
    if (failed_ || next_ >= units_) return false;
    unit = next_++;
    return true;
  }
  void Run(int64_t unit) override {
    int now = ++busy_;
    for (int seen = most_.load(); now > seen && !most_.compare_exchange_weak(seen, now);) {
    }
    // Sleeps with busy_ raised so that units overlap; the check for a peak of at least 2 depends
    // on it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    {
      std::lock_guard lk(mu_);
      order_.push_back(unit);
      // The failing unit is recorded before it stops further claims, so failAt 2 leaves 0, 1, 2 in
      // the list.
      if (unit == failAt_) failed_ = true;
    }
    --busy_;
  }
  // Counts its calls so the test can tell a missing Finish from a repeated one. The error returned
  // here is the one the pool reports for the file.
  Error Finish() override {
    ++finished_;
    return failed_ ? Error::New("unit failed") : Error();
  }
  std::vector<int64_t> order() {
    std::lock_guard lk(mu_);
    return order_;
  }
  std::atomic<int> finished_{0};

 private:
  int units_, failAt_;
  std::atomic<int>& busy_;
  std::atomic<int>& most_;
  std::atomic<bool> failed_{false};
  int64_t next_ = 0;  // claimed under the pool's lock
  std::mutex mu_;
  std::vector<int64_t> order_;
};

TEST(TaskPool, UnitsOfOneFileSpreadOverTheWorkers) {
  // inOrder is set only where a single worker or at most one unit makes the order certain. The
  // case with 0 units checks that Finish still comes once for a file with nothing to claim.
  struct Case {
    int workers, units, failAt;
    bool inOrder;
  } cases[] = {{4, 8, -1, false}, {1, 5, -1, true}, {3, 1, -1, true}, {2, 0, -1, true}, {1, 6, 2, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.workers << " workers, " << c.units << " units");
    Context ctx("cp");
    std::atomic<int> busy{0}, most{0};
    std::vector<std::shared_ptr<CountingWork>> works;
    std::mutex mu;
    auto pool = NewProcessWithStarter(&ctx, c.workers, 2, [&](Context*, const batchUploadInfo&) {
      auto w = std::make_shared<CountingWork>(c.units, c.failAt, busy, most);
      std::lock_guard lk(mu);
      // A second owner besides the pool, so the counters can still be read after Wait.
      works.push_back(w);
      return JobStart{Error(), w};
    });
    pool->Push("a", "x", "1", nullptr);
    pool->Push("b", "y", "1", nullptr);
    Error err = pool->Wait();
    ASSERT_EQ(works.size(), 2u);
    for (const auto& w : works) {
      EXPECT_EQ(w->finished_.load(), 1);
      auto order = w->order();
      if (c.failAt >= 0) {
        EXPECT_EQ(order, (std::vector<int64_t>{0, 1, 2}));  // nothing claimed after the failure
      } else {
        EXPECT_EQ(order.size(), static_cast<size_t>(c.units));
      }
      if (c.inOrder) {
        EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
      }
    }
    if (c.failAt >= 0) {
      ASSERT_TRUE(err);
      // Each file has its own failed_ flag, so the failure in a does not stop b, and both end up
      // in the error.
      EXPECT_EQ(err.text(), "2 of 2 files failed: a, b; first error: unit failed");
    } else {
      EXPECT_FALSE(err);
    }
    EXPECT_LE(most.load(), c.workers);
    // Only the case with 4 workers and 8 units qualifies; the others have one worker or too few
    // units to demand overlap.
    if (c.workers > 1 && c.units >= c.workers) {
      EXPECT_GE(most.load(), 2);
    }
  }
}

}  // namespace
}  // namespace orvo::drive
