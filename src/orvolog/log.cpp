#include "orvolog/log.h"

#include <cxxabi.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <sstream>
#include <vector>

#include "orvolog/rotate.h"
#include "tools/tools.h"

namespace orvo::orvolog {

namespace {

// Reusable line buffers: a record takes one, assembles its line and gives it back.
class BufferPool {
 public:
  // Hands out the buffer returned last, already emptied by Put. The lock ends before a new buffer
  // is allocated, so an empty pool does not make other threads wait for the allocation.
  std::unique_ptr<std::string> Get() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (!free_.empty()) {
        auto b = std::move(free_.back());
        free_.pop_back();
        return b;
      }
    }
    auto b = std::make_unique<std::string>();
    b->reserve(1024);
    return b;
  }
  // Takes ownership of b, which must not be null. When the pool is full, b is simply freed on
  // return.
  void Put(std::unique_ptr<std::string> b) {
    if (b->capacity() > kMaxKeptCapacity) return;  // an outsized line is not kept around
    b->clear();
    std::lock_guard<std::mutex> lock(mu_);
    if (free_.size() < kMaxKept) free_.push_back(std::move(b));
  }

 private:
  // With kMaxKept this bounds the idle memory: 64 buffers of at most 64 KiB, about 4 MiB.
  static constexpr size_t kMaxKeptCapacity = 64 * 1024;
  static constexpr size_t kMaxKept = 64;
  std::mutex mu_;
  std::vector<std::unique_ptr<std::string>> free_;
};

BufferPool& pool() {
  // A plain static object would be destroyed at exit, while other threads or static destructors
  // may still log.
  static BufferPool* p = new BufferPool();  // process-wide, never freed
  return *p;
}

// The main logger: the file writer, or none when the log file cannot be
// written (its records are then dropped). Null until InitLogger.
struct MainLogger {
  explicit MainLogger(const std::string& path, int64_t maxSize, int maxBackups, int maxAge)
      : writer(std::make_unique<RotatingWriter>(path, maxSize, maxBackups, maxAge)) {}
  MainLogger() = default;
  std::unique_ptr<RotatingWriter> writer;
  std::atomic<bool> warned{false};  // the one warning that the file cannot be written was given
};

// The one warning of a logger whose file cannot be written.
void warnOnce(MainLogger* logger, const std::string& reason) {
  if (logger->warned.exchange(true)) return;
  std::string line =
      "Warning: the log file cannot be written (" + reason + "); its records are not kept\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// Exchanged with release and loaded with acquire, so a thread that sees the pointer also sees the
// fully built logger behind it.
std::atomic<MainLogger*> g_logger{nullptr};

// A logger that a later InitLogger (or a test's reset) replaced. It stays alive, as
// every opened logger does, and stays reachable here instead of being dropped.
void retire(MainLogger* old) {
  if (old == nullptr) return;
  static std::mutex mu;
  static auto* retired = new std::vector<MainLogger*>();  // process-wide, never freed
  std::lock_guard<std::mutex> lock(mu);
  retired->push_back(old);
}

std::atomic<int> g_level{static_cast<int>(Level::Info)};
std::atomic<bool> g_consoleErr{false};

// Whether a record of this level is written while `logger` is the open log
// (none yet: every level).
bool levelWritten(const MainLogger* logger, Level level) {
  // Relaxed is enough, as the level guards no other data.
  return logger == nullptr || static_cast<int>(level) >= g_level.load(std::memory_order_relaxed);
}

void appendTimePrefix(std::string& out, std::chrono::system_clock::time_point t) {
  // Rounding down keeps the microseconds within 0 to 999999 even before 1970: -0.25 s becomes
  // second -1 plus 750000 µs.
  auto secs = std::chrono::floor<std::chrono::seconds>(t);
  int us = static_cast<int>(std::chrono::duration_cast<std::chrono::microseconds>(t - secs).count());
  time_t tt = static_cast<time_t>(secs.time_since_epoch().count());
  struct tm tm {};
  localtime_r(&tt, &tm);
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "[%04d-%02d-%02d %02d:%02d:%02d.%06d]", tm.tm_year + 1900, tm.tm_mon + 1,
                        tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, us);
  out.append(buf, static_cast<size_t>(n));
}

void appendNumber(std::string& out, long long v) {
  // The longest 64-bit number takes 20 characters with its sign, so the conversion cannot run out
  // of room and its error code is not checked.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void writeRecord(MainLogger* logger, Level level, const std::source_location& loc, std::string_view message) {
  auto buf = pool().Get();
  std::string& line = *buf;
  appendTimePrefix(line, std::chrono::system_clock::now());
  line += "\t[";
  line += LevelName(level);
  line += "]\t[";
  appendNumber(line, static_cast<long long>(getpid()));
  line += "]\t[";
  line += loc.file_name();
  line += ':';
  appendNumber(line, static_cast<long long>(loc.line()));
  line += "]\t";
  line += message;
  line += '\n';
  // A record the file does not take is dropped: the one warning says so.
  // Standard output is the command's, and on standard error the records of
  // a good run (its start, its workers, a folder made because it was
  // missing) would bury the warning in a cron mail; what failed is printed
  // by the command itself.
  if (logger->writer) {
    if (Error err = logger->writer->Write(line)) warnOnce(logger, err.text());
  }
  pool().Put(std::move(buf));
}

}  // namespace

const char* LevelName(Level l) {
  switch (l) {
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warn: return "WARN";
    case Level::Error: return "ERROR";
  }
  return "DEBUG";
}

// A borrowed text is copied as a view only, so the copy must not outlive the original text either.
LogValue& LogValue::operator=(const LogValue& o) {
  if (this == &o) return *this;
  kind_ = o.kind_;
  view_ = o.view_;
  owned_ = o.owned_;
  std::copy(std::begin(o.small_), std::end(o.small_), std::begin(small_));
  smallLen_ = o.smallLen_;
  return *this;
}

// The view is built from the kind at each call, not stored, so a copied item points into its own
// buffer and not into its source's. It holds only while this item lives unchanged.
std::string_view LogValue::text() const {
  switch (kind_) {
    case Kind::Small: return std::string_view(small_, smallLen_);
    case Kind::Owned: return owned_;
    default: return view_;
  }
}

void LogValue::setInt(long long v) {
  auto r = std::to_chars(small_, small_ + sizeof small_, v);
  smallLen_ = static_cast<unsigned char>(r.ptr - small_);
  kind_ = Kind::Small;
}

void LogValue::setUint(unsigned long long v) {
  auto r = std::to_chars(small_, small_ + sizeof small_, v);
  smallLen_ = static_cast<unsigned char>(r.ptr - small_);
  kind_ = Kind::Small;
}

void LogValue::setFloat(double v) {
  // Room for the largest double, whose 309 digits, sign and ".000" make 314 characters. Short
  // results go inline: 1e18 gives 23 characters and fits, 1e19 gives 24 and becomes an owned text.
  char buf[400];
  int n = std::snprintf(buf, sizeof buf, "%.3f", v);
  if (n > 0 && static_cast<size_t>(n) < sizeof small_) {
    std::copy(buf, buf + n, small_);
    smallLen_ = static_cast<unsigned char>(n);
    kind_ = Kind::Small;
  } else {
    setOwned(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0));
  }
}

void LogValue::setTime(std::chrono::system_clock::time_point t) {
  time_t tt = static_cast<time_t>(std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count());
  struct tm tm {};
  localtime_r(&tt, &tm);
  long off = tm.tm_gmtoff;
  // The sign is taken before the offset is made positive, so less than an hour west still shows
  // "-": -1800 s gives "-0030", and -12600 s gives "-0330".
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld%02ld", tm.tm_year + 1900,
                        tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, sign, off / 3600,
                        (off / 60) % 60);
  // A four-digit year makes exactly 24 characters, the whole of small_. That fits because the
  // length is kept apart and no terminator is stored.
  if (n > 0 && static_cast<size_t>(n) <= sizeof small_) {
    std::copy(buf, buf + n, small_);
    smallLen_ = static_cast<unsigned char>(n);
    kind_ = Kind::Small;
  } else {
    setOwned(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0));
  }
}

namespace detail {

std::string streamText(const void* v, void (*put)(std::ostream&, const void*)) {
  std::ostringstream os;
  put(os, v);
  return os.str();
}

std::string typeText(const std::type_info& t) {
  int status = 0;
  // The returned name is allocated with malloc and has to be freed here; on failure it is null,
  // which free accepts, and the raw name is used.
  char* name = abi::__cxa_demangle(t.name(), nullptr, nullptr, &status);
  std::string out = "<" + std::string(status == 0 && name ? name : t.name()) + ">";
  std::free(name);
  return out;
}

bool enabled(Level level) { return levelWritten(g_logger.load(std::memory_order_acquire), level); }

void emit(Level level, const std::source_location& loc, const LogValue* items, size_t n) {
  // The logger is read once, so the level test and the write agree on it.
  MainLogger* logger = g_logger.load(std::memory_order_acquire);
  if (!levelWritten(logger, level)) return;
  auto start = std::chrono::steady_clock::now();
  auto stamp = std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
  auto buf = pool().Get();
  std::string& line = *buf;
  for (size_t i = 0; 2 * i < n; ++i) {
    if (i > 0) line += '\t';
    line += items[2 * i].text();
    line += ':';
    if (2 * i + 1 < n) line += items[2 * i + 1].text();
  }
  if (line.find('=') != std::string::npos) line = tools::HideLinkSecrets(std::move(line));
  if (n > 0) line += '\t';
  line += "FullFuncName:";
  line += FunctionName(loc.function_name());
  if (level == Level::Error) {
    line += ':';
    appendNumber(line, static_cast<long long>(loc.line()));
  }
  line += "\ttimestamp:";
  appendNumber(line, static_cast<long long>(stamp));
  line += "\tGetBufferLatency:";
  appendNumber(line, static_cast<long long>(
                         std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
                             .count()));
  if (logger != nullptr) {
    writeRecord(logger, level, loc, line);
  } else {
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), g_consoleErr.load(std::memory_order_relaxed) ? stderr : stdout);  // one write per record
  }
  pool().Put(std::move(buf));
}

}  // namespace detail

// The result is a view into s, valid as long as its text. "void orvo::drive::File::list(int)
// const" loses " const", then "(int)", then everything up to the last outer blank.
std::string_view FunctionName(std::string_view s) {
  size_t with = s.find(" [with ");
  if (with != std::string_view::npos) s = s.substr(0, with);
  // Trailing qualifiers of member functions.
  for (bool again = true; again;) {
    // Qualifiers can stack, so passes repeat until one removes nothing: " const &" loses " &" in
    // the first and " const" in the second.
    again = false;
    for (std::string_view q : {" const", " volatile", " &&", " &", " noexcept"}) {
      if (s.size() > q.size() && s.substr(s.size() - q.size()) == q) {
        s.remove_suffix(q.size());
        again = true;
      }
    }
  }
  if (s.empty() || s.back() != ')') return s;
  // The parameter list: from the "(" that matches the last ")".
  int depth = 0;
  size_t open = std::string_view::npos;
  // Counting from the back finds the right bracket even when parameters hold their own: in "void
  // f(void (*)(int))" the depth returns to 0 only at the "(" after f.
  for (size_t i = s.size(); i-- > 0;) {
    if (s[i] == ')') ++depth;
    else if (s[i] == '(' && --depth == 0) {
      open = i;
      break;
    }
  }
  if (open == std::string_view::npos || open == 0) return s;
  std::string_view head = s.substr(0, open);
  // The name starts after the last blank outside template brackets and parentheses.
  int angle = 0, paren = 0;
  // Stays 0 when there is no outer blank, as for a constructor without a return type; the whole
  // head is then the name. In "void ns::Box<int, long>::put" the blank after the comma is skipped
  // at angle 1.
  size_t start = 0;
  for (size_t i = head.size(); i-- > 0;) {
    char c = head[i];
    if (c == '>') ++angle;
    else if (c == '<') --angle;
    else if (c == ')') ++paren;
    else if (c == '(') --paren;
    else if (c == ' ' && angle == 0 && paren == 0) {
      start = i + 1;
      break;
    }
  }
  std::string_view name = head.substr(start);
  while (!name.empty() && (name[0] == '*' || name[0] == '&')) name.remove_prefix(1);
  return name;
}

namespace {

void install(MainLogger* logger, Level level) {
  g_level.store(static_cast<int>(level), std::memory_order_relaxed);
  // A logger once opened stays alive for the process (records in flight may use it).
  retire(g_logger.exchange(logger, std::memory_order_acq_rel));
}

void openLogger(const std::string& filePath, int64_t maxSizeBytes, int maxBackups, int maxAgeDays, Level level) {
  install(new MainLogger(filePath, maxSizeBytes, maxBackups, maxAgeDays), level);
}

}  // namespace

std::optional<Level> ParseLevel(std::string_view name) {
  for (Level l : {Level::Debug, Level::Info, Level::Warn, Level::Error}) {
    std::string_view want = LevelName(l);
    bool same = name.size() == want.size();
    for (size_t i = 0; same && i < name.size(); ++i) same = std::toupper(static_cast<unsigned char>(name[i])) == want[i];
    if (same) return l;
  }
  return std::nullopt;
}

void InitLogger(const std::string& filePath, int maxSizeMiB, int maxBackups, int maxAgeDays) {
  openLogger(filePath, static_cast<int64_t>(maxSizeMiB) * 1048576, maxBackups, maxAgeDays, Level::Info);
}

Error OpenLog(const LogOptions& o) {
  Error why = RotatingWriter::CanWrite(o.path);
  if (why) {
    OpenLogUnkept(o.level, why.text());
    return why;
  }
  openLogger(o.path, o.maxSizeBytes, o.backups > 0 ? o.backups : RotatingWriter::kNoBackups, o.maxAgeDays, o.level);
  return Error();
}

void OpenLogUnkept(Level level, const std::string& reason) {
  auto* logger = new MainLogger();
  warnOnce(logger, reason);
  install(logger, level);
}

bool LoggerOpened() { return g_logger.load(std::memory_order_acquire) != nullptr; }

void ConsoleToStandardError(bool on) { g_consoleErr.store(on, std::memory_order_relaxed); }

void ResetLoggerForTesting() {
  retire(g_logger.exchange(nullptr, std::memory_order_acq_rel));
  g_level.store(static_cast<int>(Level::Info), std::memory_order_relaxed);
}

}  // namespace orvo::orvolog
