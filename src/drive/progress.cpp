/*
 * Gathers transfer counts in atomics and shows them as one status line on standard error, redrawn
 * by a thread of its own until End joins it and prints the summary. drawMu_ guards the line on
 * screen and the end flag, gActiveMu the meter that WriteStdout clears before it prints.
 * WriteStdout takes gActiveMu and then drawMu_; End never holds both, so the two cannot deadlock.
 */
#include "drive/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "tools/gofmt.h"
#include "tools/tools.h"

namespace orvo::drive {

namespace {

// The meter that draws now (one batch at a time), for writeOut.
std::mutex gActiveMu;
TransferMeter* gActive = nullptr;  // guarded by gActiveMu

// A byte count in the largest unit it reaches, one decimal at most: "0B",
// "512B", "1.5K", "1G".
std::string bytesText(int64_t n) {
  static const char* const kUnits[] = {"B", "K", "M", "G", "T", "P"};
  if (n <= 0) return "0B";
  double v = static_cast<double>(n);
  size_t u = 0;
  // The unit index stops at the last entry, so larger values stay in P. 1536 is divided once and
  // gives "1.5K".
  while (v >= 1024 && u + 1 < std::size(kUnits)) {
    v /= 1024;
    ++u;
  }
  return tools::GoFloat(tools::FormatFloat(v, 1)) + kUnits[u];
}

std::string clockText(int64_t seconds) {
  // 3725 seconds give "1:02:05", 65 give "1:05".
  int64_t h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
  if (h > 0) return tools::GoSprintf("%d:%02d:%02d", h, m, s);
  return tools::GoSprintf("%d:%02d", m, s);
}

std::string rateText(int64_t bytes, std::chrono::nanoseconds elapsed) {
  double secs = std::chrono::duration<double>(elapsed).count();
  if (secs <= 0) return "-";
  return bytesText(static_cast<int64_t>(static_cast<double>(bytes) / secs)) + "/s";
}

int terminalWidth() {
  struct winsize ws {};
  // A terminal may report 0 columns; that counts as unknown, like a failed call.
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

void writeErr(const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

TransferMeter::TransferMeter(bool draw, tools::BandwidthLimit* limit)
    : draw_(draw), limit_(limit), start_(std::chrono::steady_clock::now()) {
  if (!draw_) return;
  {
    std::lock_guard lk(gActiveMu);
    // The first drawing meter keeps the slot; one started meanwhile does not replace it.
    if (gActive == nullptr) gActive = this;
  }
  drawer_ = std::thread([this] { drawLoop(); });
}

TransferMeter::~TransferMeter() { End(); }

bool TransferMeter::ShouldDraw() {
  const char* v = std::getenv("ORVO_PROGRESS");
  if (v != nullptr && std::strcmp(v, "0") == 0) return false;
  return ::isatty(STDERR_FILENO) == 1;
}

void TransferMeter::AddFiles(int64_t files, int64_t bytes) {
  // Relaxed order is enough for independent counters, though one drawn line may mix values from
  // slightly different moments.
  files_.fetch_add(files, std::memory_order_relaxed);
  bytes_.fetch_add(bytes, std::memory_order_relaxed);
}

void TransferMeter::FileDone(bool failed) {
  filesDone_.fetch_add(1, std::memory_order_relaxed);
  if (failed) failed_.fetch_add(1, std::memory_order_relaxed);
}

std::string TransferMeter::StatusLine(int64_t filesDone, int64_t files, int64_t bytesDone, int64_t bytes,
                                      int64_t failed, std::chrono::nanoseconds elapsed, bool walking) {
  std::string eta = "-";
  double secs = std::chrono::duration<double>(elapsed).count();
  // No estimate while the total may still grow, before the first byte, or when more bytes have
  // moved than were announced. With 50 of 200 bytes after 10 seconds the rate is 5 a second, and
  // the remaining 150 take "0:30".
  if (!walking && bytesDone > 0 && secs > 0 && bytes >= bytesDone) {
    double rate = static_cast<double>(bytesDone) / secs;
    eta = clockText(static_cast<int64_t>(static_cast<double>(bytes - bytesDone) / rate + 0.5));
  }
  const char* more = walking ? "+" : "";
  return tools::GoSprintf("files %d/%d%s  %s/%s%s  %s  ETA %s  failed %d", filesDone, files, more,
                          bytesText(bytesDone), bytesText(bytes), more, rateText(bytesDone, elapsed), eta, failed);
}

std::string TransferMeter::SummaryLine(int64_t files, int64_t bytes, int64_t failed,
                                       std::chrono::nanoseconds elapsed) {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
  return tools::GoSprintf("%d %s, %s, %d failed, in %s, %s", files, files == 1 ? "file" : "files", bytesText(bytes),
                          failed, clockText(secs), rateText(bytes, elapsed));
}

void TransferMeter::drawLoop() {
  std::unique_lock lk(drawMu_);
  while (!ended_) {
    draw();
    // The wait releases drawMu_, which lets WriteStdout and End in between draws. The predicate is
    // tested first, so an end set before the wait is not missed.
    wake_.wait_for(lk, std::chrono::milliseconds(250), [&] { return ended_; });
  }
}

void TransferMeter::draw() {
  std::string line = StatusLine(filesDone_.load(), files_.load(), moved_.load(), bytes_.load(), failed_.load(),
                                std::chrono::steady_clock::now() - start_, walking_.load() > 0);
  auto width = static_cast<size_t>(terminalWidth());
  // One column stays free so the line does not wrap; a carriage return could not go back over a
  // wrapped row.
  if (width > 1 && line.size() >= width) line.resize(width - 1);
  writeErr("\r\x1b[K" + line);
  drawn_ = true;
}

void TransferMeter::clear() {
  if (!drawn_) return;
  writeErr("\r\x1b[K");
  drawn_ = false;
}

void TransferMeter::End() {
  if (!draw_) return;
  {
    std::lock_guard lk(drawMu_);
    // The destructor calls End again after an explicit call; this keeps the summary to one.
    if (ended_) return;
    ended_ = true;
  }
  wake_.notify_all();
  // Joined without drawMu_, which the thread needs in order to see ended_ and leave.
  if (drawer_.joinable()) drawer_.join();
  {
    // Once the slot is cleared, WriteStdout can no longer reach this meter, which may be destroyed
    // next.
    std::lock_guard lk(gActiveMu);
    if (gActive == this) gActive = nullptr;
  }
  std::lock_guard lk(drawMu_);
  clear();
  writeErr(SummaryLine(filesDone_.load(), moved_.load(), failed_.load(), std::chrono::steady_clock::now() - start_) +
           "\n");
}

void TransferMeter::WriteStdout(const std::string& text) {
  // Held through the whole write, so the active meter cannot finish End and vanish while its lock
  // is in use. The status line returns with the next draw.
  std::lock_guard active(gActiveMu);
  std::unique_lock<std::mutex> drawing;
  if (gActive != nullptr) {
    drawing = std::unique_lock(gActive->drawMu_);
    gActive->clear();
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace orvo::drive
