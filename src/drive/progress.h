// The counters of one batch transfer and, while it runs on a terminal, its
// status line: one line on standard error, redrawn at most four times a
// second, with files done / total, bytes done / total, rate, time left and
// failures so far; cleared at the end and followed by one summary line on
// standard error. Nothing is drawn when standard error is not a terminal or
// when ORVO_PROGRESS is "0"; standard output is never touched.
//
// Bytes count as they move (each part and range as it travels), so one large
// file shows progress too; bytes of an attempt that failed are taken back
// when it is tried again.
//
// The meter also carries the batch's bandwidth limit to every storage
// exchange of the batch, beside the counters those exchanges feed.
//
// Safe to share between the threads of a batch: the counters are atomic and
// the drawing is serialised with writeOut's lines (see WriteStdout).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace orvo::tools {
class BandwidthLimit;
}

namespace orvo::drive {

class TransferMeter {
 public:
  // draw: whether to draw at all (see ShouldDraw); limit: what paces the
  // batch's storage exchanges (nullptr: nothing), owned by the caller.
  explicit TransferMeter(bool draw, tools::BandwidthLimit* limit = nullptr);
  ~TransferMeter();
  TransferMeter(const TransferMeter&) = delete;
  TransferMeter& operator=(const TransferMeter&) = delete;

  // Whether a batch's status line is wanted: standard error is a terminal
  // and ORVO_PROGRESS is not "0".
  static bool ShouldDraw();

  // More files found to transfer, with their bytes.
  void AddFiles(int64_t files, int64_t bytes);
  // Bytes moved (negative: an attempt's bytes taken back).
  void Moved(int64_t bytes) { moved_.fetch_add(bytes, std::memory_order_relaxed); }
  // One file ended.
  void FileDone(bool failed);
  // Steps of the walk added (positive) or ended (negative): while any is
  // left, the totals may still grow and are shown with a "+".
  void Walking(int64_t steps) { walking_.fetch_add(steps, std::memory_order_relaxed); }
  // What paces the batch's storage exchanges; nullptr: no limit.
  tools::BandwidthLimit* Limit() const { return limit_; }
  // True the first time only: a batch names one file of a kind it reports once.
  bool FirstUnverified() { return !unverified_.exchange(true); }
  // Stops drawing, clears the line and prints the summary line.
  void End();

  // The status line for the given counters (what is drawn; for tests).
  // walking: the walk still finds files (the totals are shown with a "+",
  // and no time left).
  static std::string StatusLine(int64_t filesDone, int64_t files, int64_t bytesDone, int64_t bytes,
                                int64_t failed, std::chrono::nanoseconds elapsed, bool walking = false);
  static std::string SummaryLine(int64_t files, int64_t bytes, int64_t failed, std::chrono::nanoseconds elapsed);

  // Writes text to standard output at once (writeOut): the status line of
  // the meter drawing now, if any, is cleared first so the two do not mix,
  // and redrawn on its next tick.
  static void WriteStdout(const std::string& text);

 private:
  void drawLoop();
  void draw();    // under drawMu_
  void clear();   // under drawMu_

  bool draw_;
  tools::BandwidthLimit* limit_;
  std::chrono::steady_clock::time_point start_;
  std::atomic<int64_t> files_{0}, bytes_{0}, filesDone_{0}, failed_{0}, moved_{0}, walking_{0};
  std::atomic<bool> unverified_{false};

  std::mutex drawMu_;  // guards drawn_, ended_ and writes to standard error
  std::condition_variable wake_;
  bool drawn_ = false;
  bool ended_ = false;
  std::thread drawer_;
};

}  // namespace orvo::drive
