// The texts of a batch's status line and summary line.
#include "drive/progress.h"

#include <gtest/gtest.h>

namespace orvo::drive {
namespace {

using namespace std::chrono_literals;

// Compares the two texts with tables of counts and elapsed times, then checks that a meter told
// not to draw ends silently. Both texts come from static functions that take the elapsed time as
// an argument, so no clock is involved.
TEST(TransferMeter, StatusAndSummaryLines) {
  struct Case {
    int64_t done, files, bytesDone, bytes, failed;
    std::chrono::nanoseconds elapsed;
    const char* status;
    const char* summary;
  } cases[] = {
      {0, 0, 0, 0, 0, 0s, "files 0/0  0B/0B  -  ETA -  failed 0", "0 files, 0B, 0 failed, in 0:00, -"},
      {1, 4, 10 << 20, 40 << 20, 0, 2s, "files 1/4  10M/40M  5M/s  ETA 0:06  failed 0",
       "1 file, 10M, 0 failed, in 0:02, 5M/s"},
      {3, 3, 1536, 1536, 2, 500ms, "files 3/3  1.5K/1.5K  3K/s  ETA 0:00  failed 2",
       "3 files, 1.5K, 2 failed, in 0:00, 3K/s"},
      {0, 1, int64_t{1} << 30, int64_t{4} << 30, 0, 3723s, "files 0/1  1G/4G  281.6K/s  ETA 3:06:09  failed 0",
       "0 files, 1G, 0 failed, in 1:02:03, 281.6K/s"},
  };
  for (const auto& c : cases) {
    // The remaining time is the bytes left over the average speed: 10M in 2 s is 5M/s, so the
    // other 30M need 6 s. Without bytes and time, both show a dash.
    EXPECT_EQ(TransferMeter::StatusLine(c.done, c.files, c.bytesDone, c.bytes, c.failed, c.elapsed), c.status);
    EXPECT_EQ(TransferMeter::SummaryLine(c.done, c.bytesDone, c.failed, c.elapsed), c.summary);
  }
}

TEST(TransferMeter, DrawsNothingWhenNotAskedTo) {
  TransferMeter m(false);
  m.AddFiles(2, 100);
  m.Moved(100);
  m.FileDone(false);
  testing::internal::CaptureStderr();
  m.End();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace orvo::drive
