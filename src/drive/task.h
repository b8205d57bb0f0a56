// The worker pool of a batch transfer: a fixed number of worker threads fed
// through a bounded queue (worker count × 10 jobs). The command's thread
// pushes one job per file and then waits until every job has run; each
// worker runs one single-file transfer (upload or download) at a time.
//
// Thread safety: Push, Wait and Finish are called by the one thread that
// owns the pool; the workers share the pool's queue (guarded by qmu_), the
// unfinished-job count and the failure record (guarded by rwLock_), and the
// process-wide downGoCountMutex guards goCount of every pool. A pool is
// used for one batch only; destroying it stops the workers and joins them.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "drive/context.h"
#include "tools/error.h"

namespace orvo::drive {

class File;

// One file to transfer. Upload and download jobs have the same fields.
struct batchUploadInfo {
  std::string src;      // source path
  std::string dst;      // destination path
  std::string driveId;  // the remote drive
  File* f = nullptr;    // whose operations run the job
};
using batchDownloadInfo = batchUploadInfo;

// How many failed files a batch error names.
inline constexpr size_t kNamedFailures = 3;

class ProcessInterface {
 public:
  virtual ~ProcessInterface() = default;
  // Closes the queue: workers leave once it is empty.
  virtual void Finish() = 0;
  // Puts one job on the queue; blocks while the queue is full.
  virtual void Push(const std::string& src, const std::string& dst, const std::string& driveId, File* f) = 0;
  // Counts one job as a failed file without running it (an entry the walk
  // refused); it is one of the expected jobs.
  virtual void Refuse(const std::string& src, const Error& err) = 0;
  // Returns e unchanged.
  virtual Error RetError(Error e) = 0;
  // Returns when every job has finished, then stops the pool and closes the
  // queue (it does not wait for the workers to leave). The result is empty
  // when every job succeeded, otherwise "<n> of <m> files failed: <first
  // few sources>; first error: <text>".
  virtual Error Wait() = 0;
};

// What a worker does with one job (the single-file transfer).
using JobRunner = std::function<Error(Context* ctx, const batchUploadInfo& job)>;

// A pool of goCount workers (callers pass at least 1) expecting workNum jobs.
std::unique_ptr<ProcessInterface> NewUpProcess(Context* ctx, int goCount, int64_t workNum);
std::unique_ptr<ProcessInterface> NewDownProcess(Context* ctx, int goCount, int64_t workNum);
// The same with any job runner (the two above run File::uploadFile and File::downloadFile).
std::unique_ptr<ProcessInterface> NewProcessWithRunner(Context* ctx, int goCount, int64_t workNum, JobRunner runner);

class process : public ProcessInterface {
 public:
  process(Context* ctx, int goCount, int64_t workNum, JobRunner runner);
  ~process() override;
  process(const process&) = delete;
  process& operator=(const process&) = delete;

  void Finish() override;
  void Push(const std::string& src, const std::string& dst, const std::string& driveId, File* f) override;
  void Refuse(const std::string& src, const Error& err) override;
  Error RetError(Error e) override { return e; }
  Error Wait() override;

  // Workers still running (read under downGoCountMutex).
  int GoCount();

 private:
  void loop();
  void run(int i);
  void removeWork();
  int remainGoCount();
  void cancel();
  void recordFailure(const batchUploadInfo& job, const Error& err);
  Error summary();

  int goCount_;  // guarded by downGoCountMutex
  Context* ctx_;
  JobRunner runner_;
  size_t capacity_;

  std::mutex qmu_;  // guards queue_, closed_, stopped_
  std::condition_variable notEmpty_, notFull_;
  std::deque<batchUploadInfo> queue_;
  bool closed_ = false;
  bool stopped_ = false;  // the pool's stop signal

  std::mutex rwLock_;  // guards workNum_, failures_, failed_
  std::condition_variable workDone_;
  int64_t workNum_;
  int64_t pushed_ = 0;  // jobs pushed; owner thread only
  int64_t failed_ = 0;
  std::vector<std::pair<std::string, std::string>> failures_;  // first few (source, error text)

  std::vector<std::thread> threads_;
};

}  // namespace orvo::drive
