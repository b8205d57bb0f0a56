/*
 * Parses bandwidth limits, either one constant rate or a timetable by time of day, and holds
 * callers to them with a token bucket. The parsed table gives the rate for a second of the day,
 * and the limiter looks that up again about once a second when the table is timed. Callers book
 * bytes first and wait afterwards, so the bucket may go negative and its debt sets the wait.
 * Bucket state changes under one mutex, while the current rate and step are mirrored in atomics
 * for reads without it. A rate of 0 means no limit throughout.
 */
#include "tools/bandwidth.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ctime>

#include "tools/retry_policy.h"

namespace orvo::tools {

namespace {

constexpr const char* kRateShape =
    "a rate is a number and its unit, as 512k, 4M or 1.5M (k, M, G: powers of 1024; B: bytes), or off";

bool digit(char c) { return c >= '0' && c <= '9'; }

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

// The multiplier of a unit text (already in lower case), 0 for none known.
int64_t unitOf(const std::string& unit) {
  if (unit == "b") return 1;
  if (unit.empty()) return 0;
  int64_t mult = 0;
  switch (unit[0]) {
    case 'k': mult = int64_t{1} << 10; break;
    case 'm': mult = int64_t{1} << 20; break;
    case 'g': mult = int64_t{1} << 30; break;
    default: return 0;
  }
  // "k", "kb", "ki" and "kib" all mean 1024.
  std::string_view rest = std::string_view(unit).substr(1);
  if (rest.empty() || rest == "b" || rest == "i" || rest == "ib") return mult;
  return 0;
}

// "HH:MM" or "H:MM" as a minute of the day, -1 when it is none.
int minuteOf(std::string_view t) {
  size_t colon = t.find(':');
  // Exactly two characters must follow the colon, which keeps the fixed reads of the minute digits
  // below in bounds.
  if (colon == std::string_view::npos || colon == 0 || colon > 2 || t.size() != colon + 3) return -1;
  for (size_t i = 0; i < t.size(); ++i) {
    if (i != colon && !digit(t[i])) return -1;
  }
  int hour = 0;
  for (size_t i = 0; i < colon; ++i) hour = hour * 10 + (t[i] - '0');
  int minute = (t[colon + 1] - '0') * 10 + (t[colon + 2] - '0');
  if (hour > 23 || minute > 59) return -1;
  return hour * 60 + minute;
}

class SystemClock final : public LimitClock {
 public:
  std::chrono::steady_clock::time_point Now() const override { return std::chrono::steady_clock::now(); }
  int SecondOfDay() const override {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // A leap second can read as 60; capped at 59, the result stays within 0 to 86399.
    return local.tm_hour * 3600 + local.tm_min * 60 + std::min(local.tm_sec, 59);
  }
};

}  // namespace

Result<int64_t> ParseRate(std::string_view text) {
  if (lowered(text) == "off") return {0, Error()};
  size_t i = 0;
  while (i < text.size() && digit(text[i])) ++i;
  size_t whole = i;
  if (whole == 0) return {0, Error::New(kRateShape)};
  if (i < text.size() && text[i] == '.') {
    ++i;
    size_t frac = i;
    while (i < text.size() && digit(text[i])) ++i;
    if (i == frac) return {0, Error::New(kRateShape)};
  }
  std::string unit = lowered(text.substr(i));
  if (unit.empty()) {
    return {0, Error::New("a rate needs its unit: k, M or G (powers of 1024) or B (bytes), as " +
                          std::string(text) + "k")};
  }
  int64_t mult = unitOf(unit);
  if (mult == 0) return {0, Error::New(kRateShape)};
  // Digits and one point only, read without the locale's say.
  double number = 0;
  // Reading stops at i, before the unit. For "1.5M" this gives 1.5, times 1048576 is 1572864.
  std::from_chars(text.data(), text.data() + i, number);
  double value = number * static_cast<double>(mult);
  // Compared while still a double, because converting one too large for int64_t is undefined.
  if (value > static_cast<double>(kMaxRate)) return {0, Error::New("the greatest rate is 1024G")};
  auto rate = static_cast<int64_t>(std::floor(value));
  if (rate < kMinRate) return {0, Error::New("the least rate is 1k (1024 bytes a second)")};
  return {rate, Error()};
}

Result<RateTable> RateTable::Parse(std::string_view text) {
  std::vector<std::string_view> words;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find_first_of(" \t;", at);
    if (end == std::string_view::npos) end = text.size();
    if (end > at) words.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  // A lone word with a comma or colon goes on to the timetable branch, so "08:00,512k" is a
  // timetable of one entry, in force all day.
  if (words.size() == 1 && words[0].find_first_of(",:") == std::string_view::npos) {
    auto [rate, err] = ParseRate(words[0]);
    if (err) return {RateTable(), err};
    return {RateTable(rate), Error()};
  }
  if (words.empty()) return {RateTable(), Error::New(kRateShape)};
  RateTable table;
  table.entries_.clear();
  table.timed_ = true;
  for (std::string_view w : words) {
    auto entryError = [&](const std::string& why) {
      return Result<RateTable>{RateTable(), Error::New("timetable entry \"" + std::string(w) + "\": " + why)};
    };
    size_t comma = w.find(',');
    if (comma == std::string_view::npos) return entryError("an entry is HH:MM,RATE, as 08:00,512k");
    int minute = minuteOf(w.substr(0, comma));
    if (minute < 0) return entryError("the time is HH:MM, from 00:00 to 23:59");
    auto [rate, err] = ParseRate(w.substr(comma + 1));
    if (err) return entryError(err.text());
    // Minutes are compared, not text, so "8:00" and "08:00" clash, both being 480.
    for (const Entry& e : table.entries_) {
      if (e.minute == minute) return entryError("its time is given twice");
    }
    table.entries_.push_back({minute, rate});
  }
  // RateAt stops at the first later entry, so it relies on this order.
  std::sort(table.entries_.begin(), table.entries_.end(),
            [](const Entry& a, const Entry& b) { return a.minute < b.minute; });
  return {std::move(table), Error()};
}

// Needs at least one entry. With 08:00,512k and 18:00,off, second 25200 (07:00) comes before
// 28800, so the 18:00 entry still holds and the result is 0; at 28800 exactly, 512k begins.
int64_t RateTable::RateAt(int secondOfDay) const {
  // Yesterday's last entry holds until today's first time.
  int64_t rate = entries_.back().rate;
  for (const Entry& e : entries_) {
    if (e.minute * 60 > secondOfDay) break;
    rate = e.rate;
  }
  return rate;
}

bool RateTable::Off() const {
  return std::all_of(entries_.begin(), entries_.end(), [](const Entry& e) { return e.rate == 0; });
}

const LimitClock& LimitClock::System() {
  static const SystemClock* clock = new SystemClock();  // process-wide, never freed
  return *clock;
}

// A 64th of a second's bytes, kept between 256 bytes and 1 MiB: 512k gives 8192, while 1k would
// give 16 and is raised to 256.
size_t BandwidthLimit::StepOf(int64_t rate) {
  return static_cast<size_t>(std::clamp<int64_t>(rate / 64, 256, int64_t{1} << 20));
}

// A quarter second's bytes, but at least four steps. 512k gives 131072; 1k gives 1024 instead of
// 256.
int64_t BandwidthLimit::BurstOf(int64_t rate) {
  return std::max<int64_t>(rate / 4, 4 * static_cast<int64_t>(StepOf(rate)));
}

BandwidthLimit::BandwidthLimit(RateTable table, const LimitClock& clock) : table_(std::move(table)), clock_(clock) {
  auto now = clock_.Now();
  std::lock_guard l(mu_);
  // Set before setRate, which may call earn and measure from it.
  last_ = now;
  setRate(table_.RateAt(table_.Timed() ? clock_.SecondOfDay() : 0), now);
  nextLookNs_.store((now + std::chrono::seconds(1)).time_since_epoch().count(), std::memory_order_relaxed);
}

// Call with mu_ held. A caller may have read the clock before another that got the lock first; its
// older time is ignored, since it would take tokens away and move last_ back.
void BandwidthLimit::earn(std::chrono::steady_clock::time_point now) {
  if (now <= last_) return;
  const double seconds = std::chrono::duration<double>(now - last_).count();
  tokens_ = std::min(burst_, tokens_ + static_cast<double>(rateNow_) * seconds);
  last_ = now;
}

void BandwidthLimit::setRate(int64_t rate, std::chrono::steady_clock::time_point now) {
  if (rate == rateNow_) return;
  // What the old rate earned up to now stays, and so does a debt.
  earn(now);
  // A limit that comes into force starts with an empty bucket: the first
  // second moves the rate, not the rate and a burst.
  bool fresh = rateNow_ == 0;
  rateNow_ = rate;
  burst_ = rate > 0 ? static_cast<double>(BurstOf(rate)) : 0;
  // Savings are trimmed to the new burst, while a negative balance passes through min unchanged.
  // After a spell without a limit, fresh drops any old debt too.
  tokens_ = fresh ? 0 : std::min(tokens_, burst_);
  rate_.store(rate, std::memory_order_relaxed);
  step_.store(rate > 0 ? StepOf(rate) : 0, std::memory_order_relaxed);
}

// The first check spares most calls the lock; the second stops threads that waited for it from
// repeating the look-up just done.
void BandwidthLimit::refresh(std::chrono::steady_clock::time_point now) {
  if (!table_.Timed() || now.time_since_epoch().count() < nextLookNs_.load(std::memory_order_relaxed)) return;
  std::lock_guard l(mu_);
  if (now.time_since_epoch().count() < nextLookNs_.load(std::memory_order_relaxed)) return;
  setRate(table_.RateAt(clock_.SecondOfDay()), now);
  nextLookNs_.store((now + std::chrono::seconds(1)).time_since_epoch().count(), std::memory_order_relaxed);
}

size_t BandwidthLimit::Step() {
  if (table_.Timed()) refresh(clock_.Now());
  return step_.load(std::memory_order_relaxed);
}

int64_t BandwidthLimit::Rate() {
  if (table_.Timed()) refresh(clock_.Now());
  return rate_.load(std::memory_order_relaxed);
}

// Books n bytes at once and returns the wait without sleeping. At 512k with an empty bucket,
// booking 524288 bytes returns one second; a second such call at the same moment returns two.
std::chrono::nanoseconds BandwidthLimit::Reserve(size_t n) {
  auto now = clock_.Now();
  refresh(now);
  if (rate_.load(std::memory_order_relaxed) == 0) return std::chrono::nanoseconds(0);
  std::lock_guard l(mu_);
  // Checked again under the lock, as the rate may have gone to 0 since; the division below needs
  // it above 0.
  if (rateNow_ == 0) return std::chrono::nanoseconds(0);
  earn(now);
  tokens_ -= static_cast<double>(n);
  if (tokens_ >= 0) return std::chrono::nanoseconds(0);
  // The debt is paid at the rate; later callers wait behind it.
  return std::chrono::nanoseconds(static_cast<int64_t>(std::ceil(-tokens_ / static_cast<double>(rateNow_) * 1e9)));
}

bool BandwidthLimit::Take(size_t n) {
  std::chrono::nanoseconds wait = Reserve(n);
  if (wait.count() <= 0) return true;
  // Rounded up to whole milliseconds so that the sleep asked for is never shorter than the debt.
  // The booked bytes are not given back, whatever the sleep returns.
  return SleepUnlessCancelled(std::chrono::ceil<std::chrono::milliseconds>(wait));
}

}  // namespace orvo::tools
