// The worker pool of batch transfers (see task.h).
#include "drive/task.h"

#include <chrono>

#include "drive/file.h"
#include "orvolog/log.h"
#include "tools/gofmt.h"

namespace orvo::drive {

namespace {

// Guards goCount of every pool of the process.
std::mutex downGoCountMutex;

}  // namespace

process::process(Context* ctx, int goCount, int64_t workNum, JobRunner runner)
    : goCount_(goCount),
      ctx_(ctx),
      runner_(std::move(runner)),
      capacity_(static_cast<size_t>(goCount > 0 ? goCount : 1) * 10),
      workNum_(workNum) {
  loop();
}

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
    threads_.emplace_back([this, i] { run(i); });
  }
}

void process::run(int i) {
  auto start = std::chrono::steady_clock::now();
  for (;;) {
    batchUploadInfo job;
    {
      std::unique_lock lk(qmu_);
      notEmpty_.wait(lk, [&] { return stopped_ || closed_ || !queue_.empty(); });
      if (stopped_ || queue_.empty()) break;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    notFull_.notify_one();
    if (Error err = runner_(ctx_, job)) {
      orvolog::Errorv("Src", job.src, "Dst", job.dst, "Error", err);
      orvolog::Errorv(err);
      recordFailure(job, err);
    }
    removeWork();
  }
  int left = remainGoCount();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
  orvolog::Infov("Process", i, "exit.", "Info", "work time:", static_cast<int64_t>(ns), "left process num=", left);
}

void process::recordFailure(const batchUploadInfo& job, const Error& err) {
  std::lock_guard lk(rwLock_);
  ++failed_;
  if (failures_.size() < kNamedFailures) failures_.emplace_back(job.src, err.text());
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
  {
    std::unique_lock lk(qmu_);
    notFull_.wait(lk, [&] { return stopped_ || queue_.size() < capacity_; });
    if (stopped_) return;
    queue_.push_back(batchUploadInfo{src, dst, driveId, f});
  }
  ++pushed_;
  notEmpty_.notify_one();
}

void process::Refuse(const std::string& src, const Error& err) {
  ++pushed_;
  orvolog::Errorv("Src", src, "Error", err);
  recordFailure(batchUploadInfo{src, "", "", nullptr}, err);
  removeWork();
}

Error process::Wait() {
  {
    std::unique_lock lk(rwLock_);
    workDone_.wait(lk, [&] { return workNum_ < 1; });
  }
  cancel();
  Finish();
  return summary();
}

Error process::summary() {
  std::lock_guard lk(rwLock_);
  if (failed_ == 0) return Error();
  std::string names;
  for (const auto& [src, text] : failures_) names += (names.empty() ? "" : ", ") + src;
  if (failed_ > static_cast<int64_t>(failures_.size())) {
    names += tools::GoSprintf(" and %d more", failed_ - static_cast<int64_t>(failures_.size()));
  }
  int64_t total = pushed_ > failed_ ? pushed_ : failed_;
  return Error::New(tools::GoSprintf("%d of %d files failed: %s; first error: %s", failed_, total, names,
                                     failures_.front().second));
}

std::unique_ptr<ProcessInterface> NewProcessWithRunner(Context* ctx, int goCount, int64_t workNum, JobRunner runner) {
  return std::make_unique<process>(ctx, goCount, workNum, std::move(runner));
}

std::unique_ptr<ProcessInterface> NewUpProcess(Context* ctx, int goCount, int64_t workNum) {
  return NewProcessWithRunner(ctx, goCount, workNum, [](Context* c, const batchUploadInfo& job) {
    return job.f->uploadFile(c, job.src, job.dst, job.driveId);
  });
}

std::unique_ptr<ProcessInterface> NewDownProcess(Context* ctx, int goCount, int64_t workNum) {
  return NewProcessWithRunner(ctx, goCount, workNum, [](Context* c, const batchUploadInfo& job) {
    return job.f->downloadFile(c, job.src, job.dst, job.driveId);
  });
}

}  // namespace orvo::drive
