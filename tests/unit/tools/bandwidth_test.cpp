// The bandwidth limit: rate texts, timetables and the entry in force at a
// time of day, and the token bucket on a fake clock (the bytes it grants
// over time, shared by several takers, its burst, a timetable's changes
// while it runs, a stop while a taker waits).
#include "tools/bandwidth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tools/cancel.h"

namespace orvo::tools {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int64_t kKi = 1024, kMi = 1024 * 1024;

int At(int hour, int minute, int second = 0) { return hour * 3600 + minute * 60 + second; }

// A clock that moves only when told; the time of day moves with it.
class FakeClock final : public LimitClock {
 public:
  explicit FakeClock(int secondOfDay = 0) : day0_(secondOfDay) {}
  Clock::time_point Now() const override { return t_; }
  int SecondOfDay() const override {
    auto s = std::chrono::duration_cast<std::chrono::seconds>(t_ - Clock::time_point{}).count();
    return static_cast<int>((day0_ + s) % 86400);
  }
  void Advance(Clock::duration d) { t_ += d; }
  void AdvanceTo(Clock::time_point t) { t_ = std::max(t_, t); }

 private:
  int day0_;
  Clock::time_point t_{};
};

TEST(ParseRate, TextsToRatesOrErrors) {
  const std::string shape =
      "a rate is a number and its unit, as 512k, 4M or 1.5M (k, M, G: powers of 1024; B: bytes), or off";
  struct Case {
    const char* text;
    int64_t rate;
    std::string err;  // "" for none
  } cases[] = {
      {"512k", 512 * kKi, ""},
      {"512K", 512 * kKi, ""},
      {"512kB", 512 * kKi, ""},
      {"512KiB", 512 * kKi, ""},
      {"512ki", 512 * kKi, ""},
      {"4M", 4 * kMi, ""},
      {"4m", 4 * kMi, ""},
      {"4MB", 4 * kMi, ""},
      {"4mib", 4 * kMi, ""},
      {"1.5M", 3 * kMi / 2, ""},
      {"0.25G", 256 * kMi, ""},
      {"1G", 1024 * kMi, ""},
      {"1024G", int64_t{1} << 40, ""},
      {"1.1k", 1126, ""},  // whole bytes, rounded down
      {"2048B", 2048, ""},
      {"2048b", 2048, ""},
      {"off", 0, ""},
      {"OFF", 0, ""},
      {"Off", 0, ""},
      {"1k", 1024, ""},
      {"512", 0, "a rate needs its unit: k, M or G (powers of 1024) or B (bytes), as 512k"},
      {"1.5", 0, "a rate needs its unit: k, M or G (powers of 1024) or B (bytes), as 1.5k"},
      {"", 0, shape},
      {"M", 0, shape},
      {"5x", 0, shape},
      {"1T", 0, shape},
      {"4MM", 0, shape},
      {"4Mbit", 0, shape},
      {"4Bi", 0, shape},
      {"-1M", 0, shape},
      {"+1M", 0, shape},
      {" 1M", 0, shape},
      {"1M ", 0, shape},
      {"1 M", 0, shape},
      {"1e3k", 0, shape},
      {".5M", 0, shape},
      {"1.M", 0, shape},
      {"1.5.2M", 0, shape},
      {"0x10k", 0, shape},
      {"0k", 0, "the least rate is 1k (1024 bytes a second)"},
      {"0.9k", 0, "the least rate is 1k (1024 bytes a second)"},
      {"1023B", 0, "the least rate is 1k (1024 bytes a second)"},
      {"1025G", 0, "the greatest rate is 1024G"},
      {"99999999999999999999G", 0, "the greatest rate is 1024G"},
  };
  for (const auto& c : cases) {
    auto [rate, err] = ParseRate(c.text);
    EXPECT_EQ(err.text(), c.err) << c.text;
    if (c.err.empty()) {
      EXPECT_EQ(rate, c.rate) << c.text;
    }
  }
}

TEST(RateTable, TextsToEntriesOrErrors) {
  using Entries = std::vector<std::pair<int, int64_t>>;
  struct Case {
    const char* text;
    Entries entries;  // minute, rate
    bool timed;
    std::string err;
  } cases[] = {
      {"4M", {{0, 4 * kMi}}, false, ""},
      {"off", {{0, 0}}, false, ""},
      {"08:00,512k 19:00,off", {{480, 512 * kKi}, {1140, 0}}, true, ""},
      // Any order, blanks or ";" between, H:MM.
      {"19:00,off;8:00,512k", {{480, 512 * kKi}, {1140, 0}}, true, ""},
      {"  23:59,1M\t00:00,2M  ", {{0, 2 * kMi}, {1439, kMi}}, true, ""},
      {"12:30,1.5M", {{750, 3 * kMi / 2}}, true, ""},
      {"08:00", {}, false, "timetable entry \"08:00\": an entry is HH:MM,RATE, as 08:00,512k"},
      {"1M 2M", {}, false, "timetable entry \"1M\": an entry is HH:MM,RATE, as 08:00,512k"},
      {"08:00,1M 19:00", {}, false, "timetable entry \"19:00\": an entry is HH:MM,RATE, as 08:00,512k"},
      {"24:00,1M", {}, false, "timetable entry \"24:00,1M\": the time is HH:MM, from 00:00 to 23:59"},
      {"08:60,1M", {}, false, "timetable entry \"08:60,1M\": the time is HH:MM, from 00:00 to 23:59"},
      {"8:5,1M", {}, false, "timetable entry \"8:5,1M\": the time is HH:MM, from 00:00 to 23:59"},
      {"008:00,1M", {}, false, "timetable entry \"008:00,1M\": the time is HH:MM, from 00:00 to 23:59"},
      {"Mon-08:00,1M", {}, false, "timetable entry \"Mon-08:00,1M\": the time is HH:MM, from 00:00 to 23:59"},
      {"08:00,1M:2M", {}, false,
       "timetable entry \"08:00,1M:2M\": a rate is a number and its unit, as 512k, 4M or 1.5M (k, M, G: powers of "
       "1024; B: bytes), or off"},
      {"08:00,512", {}, false,
       "timetable entry \"08:00,512\": a rate needs its unit: k, M or G (powers of 1024) or B (bytes), as 512k"},
      {"08:00,1M 8:00,2M", {}, false, "timetable entry \"8:00,2M\": its time is given twice"},
      {"   ", {}, false,
       "a rate is a number and its unit, as 512k, 4M or 1.5M (k, M, G: powers of 1024; B: bytes), or off"},
  };
  for (const auto& c : cases) {
    auto [table, err] = RateTable::Parse(c.text);
    EXPECT_EQ(err.text(), c.err) << c.text;
    if (!c.err.empty()) continue;
    Entries got;
    for (const auto& e : table.Entries()) got.emplace_back(e.minute, e.rate);
    EXPECT_EQ(got, c.entries) << c.text;
    EXPECT_EQ(table.Timed(), c.timed) << c.text;
  }
}

TEST(RateTable, TheEntryInForceIsTheLastPassedToday) {
  struct Case {
    const char* text;
    std::map<int, int64_t> at;  // second of the day -> rate in force
  } cases[] = {
      {"08:00,512k 19:00,off",
       {{0, 0},  // yesterday's 19:00 entry, until today's first time
        {At(7, 59, 59), 0},
        {At(8, 0), 512 * kKi},
        {At(12, 0), 512 * kKi},
        {At(18, 59, 59), 512 * kKi},
        {At(19, 0), 0},
        {At(23, 59, 59), 0}}},
      {"19:00,1M 08:00,2M 12:30,off",
       {{At(1, 0), kMi}, {At(8, 0), 2 * kMi}, {At(12, 29, 59), 2 * kMi}, {At(12, 30), 0}, {At(19, 0, 1), kMi}}},
      {"12:00,1M", {{0, kMi}, {At(12, 0), kMi}, {At(23, 0), kMi}}},
      {"00:00,1M 23:59,2M", {{0, kMi}, {At(23, 58, 59), kMi}, {At(23, 59), 2 * kMi}}},
      {"3M", {{0, 3 * kMi}, {At(13, 0), 3 * kMi}}},
  };
  for (const auto& c : cases) {
    auto [table, err] = RateTable::Parse(c.text);
    ASSERT_FALSE(err) << c.text;
    for (const auto& [second, rate] : c.at) EXPECT_EQ(table.RateAt(second), rate) << c.text << " at " << second;
  }
  EXPECT_TRUE(RateTable::Parse("off").value.Off());
  EXPECT_TRUE(RateTable::Parse("08:00,off 19:00,off").value.Off());
  EXPECT_FALSE(RateTable::Parse("08:00,off 19:00,1M").value.Off());
}

TEST(BandwidthLimit, StepAndBurstFollowTheRate) {
  EXPECT_EQ(BandwidthLimit::StepOf(kMi), size_t{16 * 1024});
  EXPECT_EQ(BandwidthLimit::BurstOf(kMi), 256 * kKi);
  EXPECT_EQ(BandwidthLimit::StepOf(4 * kMi), size_t{64 * 1024});
  EXPECT_EQ(BandwidthLimit::StepOf(1024), size_t{256});
  EXPECT_EQ(BandwidthLimit::BurstOf(1024), 1024);
  EXPECT_EQ(BandwidthLimit::StepOf(int64_t{1} << 40), size_t{1} << 20);
  FakeClock clock;
  BandwidthLimit off(RateTable(0), clock);
  EXPECT_EQ(off.Step(), 0u);
  EXPECT_EQ(off.Reserve(size_t{1} << 30), 0ns);
  BandwidthLimit one(RateTable(kMi), clock);
  EXPECT_EQ(one.Step(), size_t{16 * 1024});
  EXPECT_EQ(one.Rate(), kMi);
}

// The bucket starts empty; idle, it fills up to its burst and no further,
// which it hands out at once; then it is paid at the rate, and a request
// larger than the burst waits for the rest.
TEST(BandwidthLimit, TheBurstIsBoundAndDebtIsPaidAtTheRate) {
  FakeClock clock;
  BandwidthLimit limit(RateTable(kMi), clock);
  const int64_t burst = BandwidthLimit::BurstOf(kMi);
  EXPECT_EQ(limit.Reserve(1024), std::chrono::nanoseconds(976563)) << "1024 bytes at 1M: 1/1024 s";
  clock.Advance(1h);
  int64_t free = 0;
  while (limit.Reserve(1000) == 0ns) free += 1000;
  EXPECT_LE(free, burst);
  EXPECT_GT(free, burst - 1000);
  // Idle for a long time again: full, and not fuller.
  clock.Advance(1h);
  std::chrono::nanoseconds wait = limit.Reserve(static_cast<size_t>(burst + kMi));
  EXPECT_GE(wait, 999ms);
  EXPECT_LE(wait, 1001ms);
  // The next caller waits behind that debt.
  EXPECT_GE(limit.Reserve(1024), 1000ms);
}

// Eight takers, each moving a step and taking the next when its wait is over,
// over 30 s: the bytes moved by any time stay within burst + rate x time, the
// total is the rate within 1 %, the takers share alike, and none waits longer
// between steps than the steps of all of them take at the rate.
TEST(BandwidthLimit, TakersShareTheRateAndStayWithinIt) {
  const int64_t rate = kMi;
  FakeClock clock;
  BandwidthLimit limit(RateTable(rate), clock);
  const int64_t burst = BandwidthLimit::BurstOf(rate);
  constexpr int kTakers = 8;
  // Steps of different sizes, as part ends and reads give.
  std::vector<size_t> sizes(kTakers);
  for (int i = 0; i < kTakers; ++i) sizes[i] = limit.Step() - static_cast<size_t>(i) * 100;
  std::vector<Clock::time_point> ready(kTakers, clock.Now()), last(kTakers, clock.Now());
  std::vector<int64_t> moved(kTakers, 0);
  std::vector<Clock::duration> longestGap(kTakers, Clock::duration{0});
  const Clock::time_point start = clock.Now(), end = start + 30s;
  int64_t total = 0;
  for (;;) {
    int i = static_cast<int>(std::min_element(ready.begin(), ready.end()) - ready.begin());
    if (ready[i] >= end) break;
    clock.AdvanceTo(ready[i]);
    auto wait = limit.Reserve(sizes[i]);
    Clock::time_point movesAt = clock.Now() + wait;
    if (movesAt > end) break;
    longestGap[i] = std::max(longestGap[i], movesAt - last[i]);
    last[i] = movesAt;
    moved[i] += static_cast<int64_t>(sizes[i]);
    total += static_cast<int64_t>(sizes[i]);
    double elapsed = std::chrono::duration<double>(movesAt - start).count();
    ASSERT_LE(static_cast<double>(total), static_cast<double>(burst) + static_cast<double>(rate) * elapsed + 1)
        << "at " << elapsed << " s";
    ready[i] = movesAt;
  }
  EXPECT_GE(static_cast<double>(total), 0.99 * 30 * static_cast<double>(rate));
  EXPECT_LE(static_cast<double>(total), 30 * static_cast<double>(rate) + static_cast<double>(burst));
  const double share = static_cast<double>(total) / kTakers;
  const auto allSteps = std::chrono::duration<double>(kTakers * static_cast<double>(limit.Step()) / rate);
  for (int i = 0; i < kTakers; ++i) {
    EXPECT_GT(static_cast<double>(moved[i]), 0.8 * share) << i;
    EXPECT_LT(static_cast<double>(moved[i]), 1.2 * share) << i;
    EXPECT_LE(std::chrono::duration<double>(longestGap[i]).count(), allSteps.count() + 0.01) << i;
  }
}

// The rate changes when a boundary of the timetable passes while the bucket
// is in use: off until 08:00, 1M until 19:00, off again.
TEST(BandwidthLimit, ATimetableChangesTheRateWhileItRuns) {
  FakeClock clock(At(7, 59, 58));
  BandwidthLimit limit(RateTable::Parse("08:00,1M 19:00,off").value, clock);
  EXPECT_EQ(limit.Step(), 0u);
  EXPECT_EQ(limit.Reserve(size_t{1} << 30), 0ns);
  clock.Advance(1500ms);
  EXPECT_EQ(limit.Reserve(size_t{1} << 30), 0ns) << "07:59:59.5 is still off";
  clock.Advance(1s);  // 08:00:00.5
  EXPECT_EQ(limit.Rate(), kMi);
  EXPECT_EQ(limit.Step(), size_t{16 * 1024});
  // A fresh bucket is empty: 2M take 2 s.
  auto wait = limit.Reserve(static_cast<size_t>(2 * kMi));
  EXPECT_GE(wait, 1999ms);
  EXPECT_LE(wait, 2001ms);
  clock.Advance(std::chrono::seconds(At(19, 0) - At(8, 0, 0)));  // 19:00:00.5
  EXPECT_EQ(limit.Reserve(size_t{1} << 30), 0ns);
  EXPECT_EQ(limit.Step(), 0u);
}

// From one rate to a lower one: what the first earned is kept, a debt is
// paid at the new rate.
TEST(BandwidthLimit, ADebtIsPaidAtTheNewRate) {
  FakeClock clock(At(11, 59, 59));
  BandwidthLimit limit(RateTable::Parse("00:00,2M 12:00,1M").value, clock);
  EXPECT_EQ(limit.Reserve(2 * kMi), 1s);  // paid by 12:00:00 at 2M
  clock.Advance(1500ms);                           // 12:00:00.5: 1M, nothing owed, 0.5 s earned
  EXPECT_EQ(limit.Rate(), kMi);
  auto wait = limit.Reserve(2 * kMi);
  // Half a second at 1M is in the bucket (its burst is 256k, so 256k of it).
  EXPECT_GE(wait, std::chrono::nanoseconds(static_cast<int64_t>((2.0 * kMi - 256 * kKi) / kMi * 1e9) - 1000));
  EXPECT_LE(wait, std::chrono::nanoseconds(static_cast<int64_t>((2.0 * kMi - 256 * kKi) / kMi * 1e9) + 1000));
}

// Takers on several threads at once: every byte is counted once.
TEST(BandwidthLimit, ConcurrentTakersAreEachCounted) {
  FakeClock clock;
  BandwidthLimit limit(RateTable(kMi), clock);
  constexpr int kThreads = 8, kEach = 200;
  constexpr size_t kSize = 4096;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) (void)limit.Reserve(kSize);
    });
  }
  for (auto& t : threads) t.join();
  // All of it owed at one instant: the next byte waits for all of it.
  const double owed = kThreads * kEach * static_cast<double>(kSize);
  auto wait = limit.Reserve(1);
  EXPECT_NEAR(std::chrono::duration<double>(wait).count(), (owed + 1) / kMi, 1e-6);
}

// A stop asked for while a taker owes bytes ends its wait at once.
TEST(BandwidthLimit, AStopEndsATakersWait) {
  FakeClock clock;
  BandwidthLimit limit(RateTable(kMi), clock);
  clock.Advance(1s);
  ASSERT_TRUE(limit.Take(1000));  // within what the bucket holds: no wait
  RequestCancel(SIGINT);
  EXPECT_FALSE(limit.Take(size_t{1} << 30));  // 17 minutes at 1M
  ResetCancel();
}

}  // namespace
}  // namespace orvo::tools
