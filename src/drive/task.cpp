// The worker pool of batch transfers (see task.h).
#include "drive/task.h"

#include <algorithm>
#include <chrono>

#include "client/client.h"
#include "drive/file.h"
#include "orvolog/log.h"
#include "tools/cancel.h"
#include "tools/gofmt.h"

namespace orvo::drive {

namespace {

// Guards goCount of every pool of the process.
std::mutex downGoCountMutex;

// Fits a runner that does the whole job to the starter form: work stays null, so startFront ends
// the job as soon as the runner returns and no units come of it.
JobStarter startOnly(JobRunner runner) {
  return [runner = std::move(runner)](Context* ctx, const batchUploadInfo& job) {
    return JobStart{runner(ctx, job), nullptr};
  };
}

}  // namespace

process::process(Context* ctx, int goCount, int64_t workNum, JobStarter starter, JobObserver observer, int starters)
    : goCount_(goCount),
      workers_(goCount),
      starters_(std::max(0, starters)),
      ctx_(ctx),
      starter_(std::move(starter)),
      observer_(std::move(observer)),
      capacity_(static_cast<size_t>(goCount > 0 ? goCount : 1) * 10),
      workNum_(workNum) {
  loop();
}

process::process(Context* ctx, int goCount, int64_t workNum, JobRunner runner)
    : process(ctx, goCount, workNum, startOnly(std::move(runner))) {}

// Jobs still queued are dropped, but the joins wait for what already runs: stopped_ is checked
// between jobs, and runUnits goes on until Claim gives no more units.
process::~process() {
  cancel();
  Finish();
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
}

void process::loop() {
  for (int i = 0; i < goCount_; ++i) {
    orvolog::Infov("Process Start", "Process Num=", i);
    threads_.emplace_back([this, i] {
      client::ReadsGoAgain again;  // a batch's listings and link requests outlive an idle connection's end
      run(i);
    });
  }
  for (int i = 0; i < starters_; ++i) {
    threads_.emplace_back([this] {
      client::ReadsGoAgain again;
      runStarter();
    });
  }
}

int process::waiting() const {
  int n = 0;
  for (const auto& f : inFlight_) n += f->drained ? 0 : 1;
  return n;
}

void process::runStarter() {
  std::unique_lock lk(qmu_);
  for (;;) {
    // The waiting() test holds a starter back: with 4 workers and 4 files in flight that are not
    // drained, it sleeps although jobs are queued, until one drains and it is woken.
    notEmpty_.wait(lk, [&] {
      return stopped_ || (closed_ && queue_.empty()) || (!queue_.empty() && waiting() < workers_);
    });
    if (stopped_ || queue_.empty()) return;
    startFront(lk);
  }
}

// The job is moved out of the queue before the lock is released, so no other thread can take it,
// and the running job may itself call Spawn, which locks qmu_.
void process::startFront(std::unique_lock<std::mutex>& lk) {
  batchUploadInfo job = std::move(queue_.front());
  queue_.pop_front();
  notFull_.notify_one();
  lk.unlock();
  JobStart st;
  // After a cancellation the queued jobs still pass through here and end as failures, one by one,
  // so workNum_ comes down to 0 and Wait returns.
  if (tools::Cancelled()) {
    st.err = tools::CancelledError();
  } else if (job.walk) {
    st.err = job.walk();
  } else {
    st = starter_(ctx_, job);
  }
  if (!st.work) {
    jobDone(job, st.err, st.err ? Outcome::kFailed : st.outcome);
    lk.lock();
    return;
  }
  lk.lock();
  inFlight_.push_back(std::make_shared<InFlight>(InFlight{std::move(job), std::move(st.work)}));
  notEmpty_.notify_all();  // idle workers may take its units
}

// Called with qmu_ held. A refused Claim marks the file drained, and it is not asked again. If
// units of it still run, the search moves on and the last of them ends the file; if none run, the
// file is taken out here with unit -1, so exactly one thread calls Finish. For example, A runs the
// second of two units when B's claim is refused: running is 1, so B passes on and A ends the file.
bool process::claimUnit(std::shared_ptr<InFlight>& file, int64_t& unit) {
  for (auto it = inFlight_.begin(); it != inFlight_.end();) {
    InFlight& f = **it;
    if (!f.drained && f.work->Claim(unit)) {
      ++f.running;
      file = *it;
      return true;
    }
    f.drained = true;
    if (f.running == 0) {
      // Nothing runs any more: whoever finds that ends the file.
      file = *it;
      inFlight_.erase(it);
      unit = -1;
      return true;
    }
    ++it;
  }
  return false;
}

void process::runUnits(std::unique_lock<std::mutex>& lk) {
  std::shared_ptr<InFlight> file;
  int64_t unit = 0;
  // A file drained makes room for the starters.
  struct Wake {
    process& p;
    ~Wake() {
      if (p.starters_ > 0) p.notEmpty_.notify_all();
    }
  } wake{*this};
  while (claimUnit(file, unit)) {
    lk.unlock();
    if (unit >= 0) file->work->Run(unit);
    lk.lock();
    if (unit >= 0) {
      --file->running;
      if (!file->drained || file->running > 0) continue;
      // The last unit of a drained file has run.
      for (auto it = inFlight_.begin(); it != inFlight_.end(); ++it) {
        if (*it == file) {
          inFlight_.erase(it);
          break;
        }
      }
    }
    lk.unlock();
    Error err = file->work->Finish();
    jobDone(file->job, err, err ? Outcome::kFailed : file->work->Done());
    lk.lock();
  }
}

void process::run(int i) {
  auto start = std::chrono::steady_clock::now();
  std::unique_lock lk(qmu_);
  for (;;) {
    runUnits(lk);
    // A drained file whose last units run on other threads is no reason to wake: nothing of it can
    // be claimed.
    notEmpty_.wait(lk, [&] {
      if (stopped_ || closed_ || !queue_.empty()) return true;
      for (const auto& f : inFlight_) {
        if (!f->drained) return true;
      }
      return false;
    });
    if (stopped_) break;
    if (queue_.empty()) {
      bool more = false;
      for (const auto& f : inFlight_) more = more || !f->drained;
      if (more) continue;
      break;  // closed and nothing left
    }
    startFront(lk);
  }
  lk.unlock();
  int left = remainGoCount();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
  orvolog::Infov("Process", i, "exit.", "Info", "work time:", static_cast<int64_t>(ns), "left process num=", left);
}

// Called without qmu_, since the observer may take its time. removeWork comes last: once the count
// reaches 0, Wait goes on to summary, which must find the failure recorded and the observer told.
void process::jobDone(const batchUploadInfo& job, const Error& err, Outcome outcome) {
  if (err) {
    orvolog::Errorv("Src", job.src, "Dst", job.dst, "Error", err);
    orvolog::Errorv(err);
    // A step of the walk is no file: its caller reports its failure.
    if (!job.walk) recordFailure(job, err);
  }
  if (observer_) observer_(job, err, outcome);
  removeWork();
}

void process::recordFailure(const batchUploadInfo& job, const Error& err) {
  std::lock_guard lk(rwLock_);
  ++failed_;
  if (failures_.size() < kNamedFailures) failures_.emplace_back(job.src, err);
}

void process::removeWork() {
  {
    std::lock_guard lk(rwLock_);
    --workNum_;
  }
  workDone_.notify_all();
}

int process::remainGoCount() {
  std::lock_guard lk(downGoCountMutex);
  return --goCount_;
}

int process::GoCount() {
  std::lock_guard lk(downGoCountMutex);
  return goCount_;
}

void process::cancel() {
  {
    // The flag is set under qmu_, so a thread between testing its condition and going to sleep
    // cannot miss the notification.
    std::lock_guard lk(qmu_);
    stopped_ = true;
  }
  notEmpty_.notify_all();
  notFull_.notify_all();
}

void process::Finish() {
  {
    std::lock_guard lk(qmu_);
    closed_ = true;
  }
  notEmpty_.notify_all();
}

void process::Push(const std::string& src, const std::string& dst, const std::string& driveId, File* f) {
  batchUploadInfo job;
  job.src = src;
  job.dst = dst;
  job.driveId = driveId;
  job.f = f;
  Push(std::move(job));
}

void process::Push(batchUploadInfo job) {
  {
    std::unique_lock lk(qmu_);
    // Spawn ignores the capacity, so the queue may be longer than it: with one worker (capacity
    // 10) and 25 spawned jobs queued, a Push waits until 9 are left.
    notFull_.wait(lk, [&] { return stopped_ || queue_.size() < capacity_; });
    if (stopped_) return;
    queue_.push_back(std::move(job));
  }
  if (!job.walk) {
    std::lock_guard lk(rwLock_);
    ++pushed_;
  }
  notEmpty_.notify_all();  // a starter woken could not take it: every thread looks
}

// The job is already part of the workNum_ given to the pool, so the count is only taken down here;
// Fail, for a job not expected, raises it first.
void process::Refuse(const std::string& src, const Error& err) {
  {
    std::lock_guard lk(rwLock_);
    ++pushed_;
  }
  orvolog::Errorv("Src", src, "Error", err);
  batchUploadInfo job;
  job.src = src;
  recordFailure(job, err);
  if (observer_) observer_(job, err, Outcome::kFailed);
  removeWork();
}

void process::Spawn(std::vector<batchUploadInfo> jobs) {
  if (jobs.empty()) return;
  int64_t files = 0;
  for (const auto& j : jobs) files += j.walk ? 0 : 1;
  {
    std::lock_guard lk(rwLock_);
    // Counted before they are queued: a worker could otherwise end the new jobs first, bring the
    // count to 0 and let Wait return too early.
    workNum_ += static_cast<int64_t>(jobs.size());
    pushed_ += files;
  }
  {
    std::lock_guard lk(qmu_);
    // A stopped pool runs nothing more; the jobs still count as ended.
    if (!stopped_) {
      // With C queued, spawning A and B gives A, B, C. The cleared vector then tells the code
      // below that the jobs were taken.
      queue_.insert(queue_.begin(), std::make_move_iterator(jobs.begin()), std::make_move_iterator(jobs.end()));
      jobs.clear();
    }
  }
  if (jobs.empty()) {
    notEmpty_.notify_all();
    return;
  }
  for (const auto& j : jobs) jobDone(j, tools::CancelledError(), Outcome::kFailed);
}

void process::Fail(const batchUploadInfo& job, const Error& err) {
  {
    std::lock_guard lk(rwLock_);
    ++workNum_;
    ++pushed_;
  }
  jobDone(job, err, Outcome::kFailed);
}

Error process::Wait() {
  {
    std::unique_lock lk(rwLock_);
    // A pool made for 0 jobs, with nothing spawned into it, does not wait at all.
    workDone_.wait(lk, [&] { return workNum_ < 1; });
  }
  cancel();
  Finish();
  return summary();
}

// With 5 failures among 12 files the text reads "5 of 12 files failed: a, b, c and 2 more; first
// error: ...", since failures_ keeps the first three and failed_ counts them all.
Error process::summary() {
  std::lock_guard lk(rwLock_);
  if (failed_ == 0) return Error();
  std::string names;
  for (const auto& [src, err] : failures_) names += (names.empty() ? "" : ", ") + src;
  if (failed_ > static_cast<int64_t>(failures_.size())) {
    names += tools::GoSprintf(" and %d more", failed_ - static_cast<int64_t>(failures_.size()));
  }
  int64_t total = pushed_ > failed_ ? pushed_ : failed_;
  // Of the first error's kind.
  const Error& first = failures_.front().second;
  return Error::Wrap(first, tools::GoSprintf("%d of %d files failed: %s; first error: %s", failed_, total, names,
                                             first.text()));
}

std::unique_ptr<ProcessInterface> NewProcessWithRunner(Context* ctx, int goCount, int64_t workNum, JobRunner runner) {
  return std::make_unique<process>(ctx, goCount, workNum, std::move(runner));
}

std::unique_ptr<ProcessInterface> NewProcessWithStarter(Context* ctx, int goCount, int64_t workNum,
                                                        JobStarter starter, JobObserver observer, int starters) {
  return std::make_unique<process>(ctx, goCount, workNum, std::move(starter), std::move(observer), starters);
}

// The f of a file job must be set; a walk step may leave it null, since startFront runs it without
// the starter.
std::unique_ptr<ProcessInterface> NewUpProcess(Context* ctx, int goCount, int64_t workNum, JobObserver observer) {
  return NewProcessWithStarter(
      ctx, goCount, workNum,
      [](Context* c, const batchUploadInfo& job) { return job.f->uploadJob(c, job); }, std::move(observer));
}

std::unique_ptr<ProcessInterface> NewDownProcess(Context* ctx, int goCount, int64_t workNum, JobObserver observer) {
  return NewProcessWithStarter(
      ctx, goCount, workNum,
      [](Context* c, const batchUploadInfo& job) { return job.f->downloadJob(c, job); }, std::move(observer));
}

}  // namespace orvo::drive
