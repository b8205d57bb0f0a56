// The worker pool of a batch transfer: a fixed number of worker threads fed
// through a bounded queue (worker count × 10 jobs). The command's thread
// pushes jobs and then waits until every job has run.
//
// A job is a file to transfer or a step of the batch's walk (listing one
// folder and planning its entries). A running job may add further jobs
// (Spawn): they go to the front of the queue, in their order, so one
// worker runs a walk depth first, exactly in the walk's order, and files
// start moving while the walk goes on.
//
// A job may split its file into units (the parts of an upload, the ranges of
// a download): its starter returns a FileWork, and from then on every worker
// that is free takes the next unit of the oldest file in flight before it
// takes a new job, so one large file moves as many units at once as there
// are workers. The file ends (FileWork::Finish) once every unit has run.
// With one worker, jobs and their units run strictly in order.
//
// Thread safety: Push, Refuse, Wait and Finish are called by the one thread
// that owns the pool; the workers share the queue and the files in flight
// (guarded by qmu_), the unfinished-job count and the failure record
// (guarded by rwLock_), and the process-wide downGoCountMutex guards goCount
// of every pool. A pool is used for one batch only; destroying it stops the
// workers and joins them.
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

#include "client/models.h"
#include "drive/context.h"
#include "tools/error.h"

namespace orvo::drive {

class File;
class LocalDir;
class TransferMeter;
struct Entry;

// What a batch does with one file, as its plan decided (batch_plan.h).
enum class FileAction : uint8_t {
  kCopy,     // bring it to the destination (an upload finds, resumes or creates its record)
  kReplace,  // the destination holds another content under its name: replace it safely
  kCompare,  // same size on both sides: compare the contents' SHA-1, replace when they differ
};

// How a file's job ended.
enum class Outcome : uint8_t {
  kCopied,     // the content went to the destination
  kReplaced,   // the content replaced another one at the destination
  kSkipped,    // the destination held it already ("exist or completed already"), left alone
  kUnchanged,  // the destination holds the same content, left alone
  kFailed,
  kDeleted,    // a destination entry the source no longer has was removed (reported only)
};

// One file to transfer, or one step of a walk. Upload and download jobs
// have the same fields.
struct batchUploadInfo {
  std::string src;      // source path
  std::string dst;      // destination path
  std::string driveId;  // the remote drive
  File* f = nullptr;    // whose operations run the job
  // The remote record of the file (the download's source, the upload's
  // target), when a lookup found it; else the compact entry a walk's
  // listing gave (in the folder parentId), or neither (a lone upload).
  std::shared_ptr<const client::BaseFileResponse> rec;
  std::shared_ptr<const Entry> entry;
  int64_t size = -1;  // the local size the upload walk saw; -1 when unknown
  TransferMeter* meter = nullptr;  // the batch's counters; may be nullptr
  // The remote folder of the file: the one its entry was listed in, or
  // (an upload without one) the one to create the target record in, by
  // the last name of dst; empty: the target is found by its path.
  std::string parentId;
  FileAction action = FileAction::kCopy;
  // kCompare: the local file is read for its hash even when the hash cache
  // knows it.
  bool rehash = false;
  // kReplace of an upload: the open upload an earlier, cut replacement left
  // under the replacement name (nullptr: none), and the name a new
  // replacement upload takes ("": the plain replacement name of dst).
  std::shared_ptr<const Entry> temp;
  std::string tempName;
  // A download in a walk: the open local folder of dst and dst's name in
  // it (nullptr: dst is a path, its folder opened by that path).
  std::shared_ptr<LocalDir> dir;
  std::string name;
  // A failed entry whose line was printed already.
  bool told = false;
  // A step of the walk instead of a file: run by a worker; its error is a
  // failure of the walk, not of a file.
  std::function<Error()> walk;
};
using batchDownloadInfo = batchUploadInfo;

// How many failed files a batch error names.
inline constexpr size_t kNamedFailures = 3;

// A file split into units that any worker may run. Claim and Run are called
// by the pool only: Claim under the pool's lock (it must not block), Run and
// Finish outside it. Every claimed unit is run exactly once; Finish is called
// once, after Claim said there is nothing more and every claimed unit has run.
class FileWork {
 public:
  virtual ~FileWork() = default;
  // The next unit to run, or false when there is none (all claimed, or the
  // file has failed and should stop).
  virtual bool Claim(int64_t& unit) = 0;
  virtual void Run(int64_t unit) = 0;
  // The file's result, once its units have all run.
  virtual Error Finish() = 0;
  // How the file ended when Finish gave no error.
  virtual Outcome Done() const { return Outcome::kCopied; }
};

// What a job's start gives: its result when it is done at once, or the file
// whose units are to run.
struct JobStart {
  Error err;
  std::shared_ptr<FileWork> work;
  Outcome outcome = Outcome::kCopied;  // when done at once without error
};

class ProcessInterface {
 public:
  virtual ~ProcessInterface() = default;
  // Closes the queue: workers leave once it is empty.
  virtual void Finish() = 0;
  // Puts one job on the queue; blocks while the queue is full.
  virtual void Push(const std::string& src, const std::string& dst, const std::string& driveId, File* f) = 0;
  virtual void Push(batchUploadInfo job) = 0;
  // Counts one job as a failed file without running it (an entry the walk
  // refused); it is one of the expected jobs.
  virtual void Refuse(const std::string& src, const Error& err) = 0;
  // Adds jobs ahead of every job queued, in their order, and expects them
  // too. Never blocks; safe to call from a running job.
  virtual void Spawn(std::vector<batchUploadInfo> jobs) = 0;
  // Counts one more file as failed without running it (an entry the walk
  // refused). Safe to call from a running job.
  virtual void Fail(const batchUploadInfo& job, const Error& err) = 0;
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
// How a worker starts one job that may split into units.
using JobStarter = std::function<JobStart(Context* ctx, const batchUploadInfo& job)>;
// Told of every job that ended (files and walk steps): its result and, for
// a file, how it ended. Called on a worker thread (or the one that failed it).
using JobObserver = std::function<void(const batchUploadInfo& job, const Error& err, Outcome outcome)>;

// A pool of goCount workers (callers pass at least 1) expecting workNum jobs.
std::unique_ptr<ProcessInterface> NewUpProcess(Context* ctx, int goCount, int64_t workNum,
                                               JobObserver observer = nullptr);
std::unique_ptr<ProcessInterface> NewDownProcess(Context* ctx, int goCount, int64_t workNum,
                                                 JobObserver observer = nullptr);
// The same with any job runner or starter (the two above start
// File::uploadJob and File::downloadJob).
std::unique_ptr<ProcessInterface> NewProcessWithRunner(Context* ctx, int goCount, int64_t workNum, JobRunner runner);
// starters: threads beside the workers that only start jobs (a job's start
// is its calls to the service before its units: a folder's listing, a
// file's record and links), never run units, and keep at most goCount
// started files waiting for a worker. So a service far away costs the
// workers the storage round trips only; at most goCount units still run at
// once. 0: none, every job is started by the worker that runs it.
std::unique_ptr<ProcessInterface> NewProcessWithStarter(Context* ctx, int goCount, int64_t workNum,
                                                        JobStarter starter, JobObserver observer = nullptr,
                                                        int starters = 0);

class process : public ProcessInterface {
 public:
  process(Context* ctx, int goCount, int64_t workNum, JobStarter starter, JobObserver observer = nullptr,
          int starters = 0);
  process(Context* ctx, int goCount, int64_t workNum, JobRunner runner);
  ~process() override;
  process(const process&) = delete;
  process& operator=(const process&) = delete;

  void Finish() override;
  void Push(const std::string& src, const std::string& dst, const std::string& driveId, File* f) override;
  void Push(batchUploadInfo job) override;
  void Refuse(const std::string& src, const Error& err) override;
  void Spawn(std::vector<batchUploadInfo> jobs) override;
  void Fail(const batchUploadInfo& job, const Error& err) override;
  Error RetError(Error e) override { return e; }
  Error Wait() override;

  // Workers still running (read under downGoCountMutex).
  int GoCount();

 private:
  // A file whose units are being run.
  struct InFlight {
    batchUploadInfo job;
    std::shared_ptr<FileWork> work;
    bool drained = false;  // Claim said there is nothing more
    int running = 0;       // claimed units not yet run
  };

  void loop();
  void run(int i);
  // A starter thread's loop (see NewProcessWithStarter).
  void runStarter();
  // Takes the job at the queue's front (qmu_ held on entry and on return,
  // released meanwhile), starts it and puts a file with units in flight.
  void startFront(std::unique_lock<std::mutex>& lk);
  // Files in flight with units left to claim.
  int waiting() const;
  // Runs units of files in flight until none is left to claim; qmu_ held on
  // entry and on return.
  void runUnits(std::unique_lock<std::mutex>& lk);
  // The oldest file in flight with a unit to claim, and that unit.
  bool claimUnit(std::shared_ptr<InFlight>& file, int64_t& unit);
  void jobDone(const batchUploadInfo& job, const Error& err, Outcome outcome);
  void removeWork();
  int remainGoCount();
  void cancel();
  void recordFailure(const batchUploadInfo& job, const Error& err);
  Error summary();

  int goCount_;  // guarded by downGoCountMutex
  const int workers_;
  const int starters_;
  Context* ctx_;
  JobStarter starter_;
  JobObserver observer_;
  size_t capacity_;

  std::mutex qmu_;  // guards queue_, inFlight_, closed_, stopped_
  std::condition_variable notEmpty_, notFull_;
  std::deque<batchUploadInfo> queue_;
  std::deque<std::shared_ptr<InFlight>> inFlight_;  // oldest first
  bool closed_ = false;
  bool stopped_ = false;  // the pool's stop signal

  std::mutex rwLock_;  // guards workNum_, pushed_, failures_, failed_
  std::condition_variable workDone_;
  int64_t workNum_;
  int64_t pushed_ = 0;  // files pushed, spawned or refused
  int64_t failed_ = 0;
  std::vector<std::pair<std::string, Error>> failures_;  // first few (source, error)

  std::vector<std::thread> threads_;
};

}  // namespace orvo::drive
