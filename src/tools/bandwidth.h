// A limit on the bytes a second the storage transfers of a batch move: the
// rate texts of --bwlimit, a timetable of rates by the local time of day,
// and the one token bucket that every storage exchange of the batch, up and
// down, draws its body bytes from (API calls are not limited).
//
// How an exchange is paced (tools/transport.h): while a limit is in force,
// its body moves in steps of StepOf(rate) bytes (rate / 64, 256 B to 1 MiB),
// and before each step its libcurl read or write callback waits for the
// step's bytes in the bucket. The wait is a sleep inside the callback, not a
// pause of the transfer: libcurl resumes a paused transfer only at its next
// progress call (about once a second), far coarser than a step, and a sleep
// keeps the exchange's own thread, so a stop request (tools/cancel.h) still
// ends it within 50 ms. While a callback waits, libcurl makes no progress
// call, so the stall check (tools/net_limits.h) never takes a throttled
// transfer for a stalled one; a transfer that really stalls (the other side
// stops reading or sending) is still caught, as no callback then runs. The
// bucket serves waiting steps in the order they came, so each of W exchanges
// sharing it moves a step at least every W × step / rate seconds (W / 64 s):
// no connection falls silent long enough for a server to drop it.
//
// The bucket holds at most BurstOf(rate) bytes (a quarter of a second of the
// rate, at least 4 steps), so over any span T the bytes granted are at most
// BurstOf(rate) + rate × T, however many exchanges share it: eight workers
// at 1 MiB/s do not each send a part at once and then stand still. It starts
// empty when a limit comes into force, so a run's first second moves the
// rate; it fills only while its exchanges move less than the rate.
//
// BandwidthLimit is safe to share between threads. Without a limit an
// exchange is given no BandwidthLimit at all (nullptr), so "off" costs no
// lock and no clock read; a timetable in an hour of "off" costs a clock read
// per callback and no lock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "tools/error.h"

namespace orvo::tools {

// The least and the greatest rate a text may give, in bytes a second.
inline constexpr int64_t kMinRate = 1024;
inline constexpr int64_t kMaxRate = int64_t{1} << 40;

// A rate text: a number (digits, with a fraction or not) and its unit, k, M
// or G (powers of 1024: 1k is 1024 bytes a second; upper or lower case, and
// "i" and a final "B" may follow: 4M, 4m, 4MB, 4MiB are all 4194304), or B
// alone for bytes ("2048B"); from 1k to 1024G. "off" (any case) is 0: no
// limit. A number without a unit is refused (rclone reads it as KiB, others
// as bytes). The error says what is wrong, for the flag's message.
Result<int64_t> ParseRate(std::string_view text);

// A constant rate, or a timetable: entries "HH:MM,RATE" separated by blanks
// or ";" ("08:00,512k 19:00,off"), in any order, each time once. The entry
// in force at a time of day is the last one whose time has passed today;
// before the first time of the day, the day's last entry (from yesterday).
class RateTable {
 public:
  struct Entry {
    int minute = 0;    // of the day, 0 to 1439
    int64_t rate = 0;  // bytes a second; 0: off
  };

  // A table of one rate at every time of day.
  explicit RateTable(int64_t rate = 0) : entries_{{0, rate}} {}

  // The text of a --bwlimit flag; the error names the entry at fault.
  static Result<RateTable> Parse(std::string_view text);

  // The rate in force at a second of the local day (0 to 86399).
  int64_t RateAt(int secondOfDay) const;
  // Whether the rate changes with the time of day.
  bool Timed() const { return timed_; }
  // Whether no entry limits anything.
  bool Off() const;
  // By time of day.
  const std::vector<Entry>& Entries() const { return entries_; }

 private:
  std::vector<Entry> entries_;
  bool timed_ = false;
};

// Where a limit reads the time: the steady clock for the bucket and the
// local time of day for the timetable. Fakes stand in for it in tests.
class LimitClock {
 public:
  virtual ~LimitClock() = default;
  virtual std::chrono::steady_clock::time_point Now() const = 0;
  // The second of the local day (0 to 86399).
  virtual int SecondOfDay() const = 0;
  // The system's clocks.
  static const LimitClock& System();
};

class BandwidthLimit {
 public:
  // clock must outlive the limit.
  explicit BandwidthLimit(RateTable table, const LimitClock& clock = LimitClock::System());
  BandwidthLimit(const BandwidthLimit&) = delete;
  BandwidthLimit& operator=(const BandwidthLimit&) = delete;

  // The most bytes an exchange moves at one go now; 0 while no limit is in
  // force. A timetable is looked at again once a second.
  size_t Step();
  // The rate in force now, bytes a second (0: none).
  int64_t Rate();
  // Takes n bytes from the bucket (it may go into debt): how long the
  // caller waits before it moves them. 0 while no limit is in force.
  std::chrono::nanoseconds Reserve(size_t n);
  // Reserve(n), then that wait; false when a stop was asked for meanwhile.
  bool Take(size_t n);

  static size_t StepOf(int64_t rate);
  static int64_t BurstOf(int64_t rate);

 private:
  // Looks at the timetable when it is due (the clock's now given).
  void refresh(std::chrono::steady_clock::time_point now);
  // Under mu_: the new rate from now on; the tokens earned up to now.
  void setRate(int64_t rate, std::chrono::steady_clock::time_point now);
  void earn(std::chrono::steady_clock::time_point now);

  const RateTable table_;
  const LimitClock& clock_;
  std::atomic<int64_t> rate_{0};       // mirrors rate of the bucket for lock-free reads
  std::atomic<size_t> step_{0};
  std::atomic<int64_t> nextLookNs_{0};  // steady time of the timetable's next look (Timed only)

  std::mutex mu_;
  double tokens_ = 0;  // GUARDED_BY(mu_); below 0: owed by callers still waiting
  double burst_ = 0;   // GUARDED_BY(mu_)
  int64_t rateNow_ = 0;  // GUARDED_BY(mu_)
  std::chrono::steady_clock::time_point last_{};  // GUARDED_BY(mu_): tokens_ counted up to here
};

}  // namespace orvo::tools
