// The program's logging: Debugv, Infov, Warnv and Errorv take alternating
// keys and values of any kind and record one event each.
//
//   orvolog::Debugv("Call", "orvoClient.GetDrive", "Req", req, "Resp", resp);
//
// Each call assembles the items into one line of "key:value" pairs separated
// by TABs, with "FullFuncName" (the calling function; Errorv adds ":<line>"),
// "timestamp" (nanoseconds since 1970) and "GetBufferLatency" (nanoseconds
// spent assembling) appended. Before InitLogger, and for the whole run when
// no log file is configured, every record is printed to standard output as
// the bare line (one write per record). After InitLogger records go to the
// size-rotating log file as
//   [YYYY-MM-DD hh:mm:ss.uuuuuu]\t[LEVEL]\t[pid]\t[file:line]\tline\n
// and records below the log's level are dropped (info unless OpenLog says
// otherwise). Any number of processes may share one log file (see rotate.h).
// When the log file cannot be written, one warning line on standard error
// says so and records are dropped (never written to standard output, which
// carries the command's own output).
// All entry points may be called from any thread and never fail towards
// the caller.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include "tools/error.h"
#include "tools/gofmt.h"

namespace orvo::orvolog {

enum class Level { Debug = 0, Info = 1, Warn = 2, Error = 3 };

// "DEBUG", "INFO", "WARN", "ERROR".
const char* LevelName(Level l);
// The level a name names, in any letter case; nothing for another text.
std::optional<Level> ParseLevel(std::string_view name);

namespace detail {
template <class T>
concept Streamable = requires(std::ostream& os, const T& v) { os << v; };
template <class T>
struct is_shared_ptr : std::false_type {};
template <class T>
struct is_shared_ptr<std::shared_ptr<T>> : std::true_type {};
template <class T>
struct is_unique_ptr : std::false_type {};
template <class T, class D>
struct is_unique_ptr<std::unique_ptr<T, D>> : std::true_type {};
std::string streamText(const void* v, void (*put)(std::ostream&, const void*));
std::string typeText(const std::type_info& t);
}  // namespace detail

// The text of one log item. Texts are borrowed (an item lives for the call
// that logs it), numbers are written into a small inline buffer, everything
// else is rendered into an owned text:
//   null (nullptr, null pointers, empty optionals, no error) -> "nil";
//   a point in time -> local "2020-05-20T10:11:12+0800";
//   an error -> its text; a value with String() -> that text;
//   texts as they are; integers in decimal; floats "%.3f"; bools true/false;
//   anything else -> containers element by element, streamable values
//   through operator<<, others as "<type name>".
class LogValue {
 public:
  LogValue(std::nullptr_t) { setBorrowed("nil"); }  // NOLINT
  template <class T>
  LogValue(const T& v) {  // NOLINT: implicit on purpose, every kind of value is an item
    init(v);
  }
  LogValue(const LogValue& o) { *this = o; }
  LogValue& operator=(const LogValue& o);

  std::string_view text() const;

 private:
  enum class Kind { Borrowed, Small, Owned };
  void setBorrowed(std::string_view s) {
    kind_ = Kind::Borrowed;
    view_ = s;
  }
  void setOwned(std::string s) {
    kind_ = Kind::Owned;
    owned_ = std::move(s);
  }
  void setInt(long long v);
  void setUint(unsigned long long v);
  void setFloat(double v);
  void setTime(std::chrono::system_clock::time_point t);

  template <class T>
  void init(const T& v);

  Kind kind_ = Kind::Borrowed;
  std::string_view view_;
  std::string owned_;
  char small_[24] = {};
  unsigned char smallLen_ = 0;
};

template <class T>
void LogValue::init(const T& v) {
  using D = std::decay_t<T>;
  if constexpr (std::is_same_v<D, std::nullptr_t>) {
    setBorrowed("nil");
  } else if constexpr (std::is_same_v<std::remove_cvref_t<T>, const char*> ||
                       std::is_same_v<std::remove_cvref_t<T>, char*>) {
    if (v == nullptr) setBorrowed("nil");
    else setBorrowed(v);
  } else if constexpr (std::is_same_v<D, LogValue>) {
    *this = v;
  } else if constexpr (std::is_same_v<D, std::chrono::system_clock::time_point>) {
    setTime(v);
  } else if constexpr (std::is_same_v<D, orvo::Error>) {
    if (v) setOwned(v.text());
    else setBorrowed("nil");
  } else if constexpr (std::is_base_of_v<orvo::ErrorBase, D>) {
    setOwned(v.Error());
  } else if constexpr (tools::gofmt_detail::HasString<D>) {
    setOwned(v.String());
  } else if constexpr (std::is_convertible_v<const D&, std::string_view>) {
    setBorrowed(std::string_view(v));
  } else if constexpr (std::is_same_v<D, bool>) {
    setBorrowed(v ? "true" : "false");
  } else if constexpr (std::is_integral_v<D> && std::is_signed_v<D>) {
    setInt(static_cast<long long>(v));
  } else if constexpr (std::is_integral_v<D>) {
    setUint(static_cast<unsigned long long>(v));
  } else if constexpr (std::is_floating_point_v<D>) {
    setFloat(static_cast<double>(v));
  } else if constexpr (std::is_enum_v<D>) {
    init(static_cast<std::underlying_type_t<D>>(v));
  } else if constexpr (std::is_pointer_v<D> || detail::is_shared_ptr<D>::value || detail::is_unique_ptr<D>::value) {
    if (v == nullptr) setBorrowed("nil");
    else {
      LogValue inner(*v);
      setOwned(std::string(inner.text()));
    }
  } else if constexpr (tools::gofmt_detail::is_optional<D>::value) {
    if (!v) setBorrowed("nil");
    else {
      LogValue inner(*v);
      setOwned(std::string(inner.text()));
    }
  } else if constexpr (tools::gofmt_detail::is_vector<D>::value) {
    std::string out = "[";
    bool first = true;
    for (const auto& e : v) {
      if (!first) out += ' ';
      first = false;
      out += LogValue(e).text();
    }
    setOwned(out + "]");
  } else if constexpr (tools::gofmt_detail::is_map<D>::value) {
    std::vector<std::pair<std::string, std::string>> items;
    for (const auto& [k, val] : v) items.emplace_back(std::string(LogValue(k).text()), std::string(LogValue(val).text()));
    std::sort(items.begin(), items.end());
    std::string out = "map[";
    for (size_t i = 0; i < items.size(); ++i) {
      if (i) out += ' ';
      out += items[i].first + ":" + items[i].second;
    }
    setOwned(out + "]");
  } else if constexpr (detail::Streamable<D>) {
    setOwned(detail::streamText(&v, [](std::ostream& os, const void* p) { os << *static_cast<const D*>(p); }));
  } else {
    setOwned(detail::typeText(typeid(D)));
  }
}

// Where a record was raised, captured by converting its first item.
struct FirstItem {
  template <class T>
  FirstItem(const T& v, std::source_location where = std::source_location::current())  // NOLINT
      : value(v), loc(where) {}
  LogValue value;
  std::source_location loc;
};

namespace detail {
// Whether a record of this level would be written (no log opened yet: every level).
bool enabled(Level level);
// Assembles and writes one record: the caller's items, then the appended pairs.
void emit(Level level, const std::source_location& loc, const LogValue* items, size_t n);
}  // namespace detail

// One entry point per level; called like a function:
// Debugv("Call", name, "Req", req). The first item captures the caller's position.
template <Level L>
struct EntryPoint {
  template <class... Args>
  void operator()(FirstItem first, const Args&... rest) const {
    // The items' texts (a whole response record, say) are made only for a record that is written.
    if (!detail::enabled(L)) return;
    const LogValue items[] = {first.value, LogValue(rest)...};
    detail::emit(L, first.loc, items, 1 + sizeof...(rest));
  }
  void operator()(std::source_location loc = std::source_location::current()) const {
    detail::emit(L, loc, nullptr, 0);
  }
};

inline constexpr EntryPoint<Level::Debug> Debugv;
inline constexpr EntryPoint<Level::Info> Infov;
inline constexpr EntryPoint<Level::Warn> Warnv;
inline constexpr EntryPoint<Level::Error> Errorv;

// Opens the log: records go from now on to a size-rotating file at filePath
// (already expanded, its folder already made) of at most maxSizeMiB
// mebibytes, keeping maxBackups rotated files for maxAgeDays days. The file
// itself is opened at the first write. Meant to be called once.
void InitLogger(const std::string& filePath, int maxSizeMiB, int maxBackups, int maxAgeDays);

// How the log file is kept (the configuration's LogLevel, LogSize and LogBakNum).
struct LogOptions {
  std::string path;                // already expanded, its folder already made (or tried)
  int64_t maxSizeBytes = 3145728;  // the size a file is rotated at; 0 or less: never
  int backups = 3;                 // rotated files kept; 0 or less: none (a rotation starts afresh)
  int maxAgeDays = 30;             // rotated files older than this are deleted too
  Level level = Level::Info;       // the lowest level written
};
// Opens the log as InitLogger does, with these options. When the file
// cannot be written (its folder is missing or read-only, or the file is),
// records are dropped as OpenLogUnkept says, and the reason is returned.
Error OpenLog(const LogOptions& options);
// Records from now on are dropped (level is kept for LevelEnabled): the log
// for a file that cannot be written. Prints "Warning: the log file cannot be
// written (<reason>); its records are not kept" on standard error once.
void OpenLogUnkept(Level level, const std::string& reason);

// Whether InitLogger has run.
bool LoggerOpened();

// Where records go while no log is open: standard output (false, the
// default) or standard error (true), for a command whose standard output
// carries a document of its own.
void ConsoleToStandardError(bool on);

// The qualified name of a function from its compiler signature
// ("void orvo::drive::File::list(int) const" -> "orvo::drive::File::list").
std::string_view FunctionName(std::string_view signature);

// Back to the state before InitLogger (records to standard output, the
// level info). For tests.
void ResetLoggerForTesting();

}  // namespace orvo::orvolog
