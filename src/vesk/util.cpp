/*
 * Turns values into the exact text that requests and traces carry, and drains byte streams into
 * strings or JSON. ToReader wraps text or passes a stream through, ReadBody empties and closes it,
 * and ReadAsJSON gives the result to ParseJSON. GoValueText walks a decoded value recursively and
 * leaves its numbers to GoFloatText, while FormEncodeQuery builds on FormEscape. The debug flag
 * and the trace lock are shared by the whole process: the flag decides whether Trace formats a
 * line, the lock keeps lines apart.
 */
#include "vesk/util.h"

#include <sys/utsname.h>

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <mutex>
#include <sstream>
#include <vector>

namespace orvo::vesk {

// view_ refers to the member, not to the moved-from parameter. This depends on owned_ being
// declared, and so initialized, before view_.
BytesReader::BytesReader(std::string bytes) : owned_(std::move(bytes)), view_(owned_) {}

BytesReader::BytesReader(std::string_view view, std::shared_ptr<const void> keep)
    : view_(view), keep_(std::move(keep)) {}

size_t BytesReader::Read(char* buf, size_t n, Error*) {
  // pos_ never passes the view's size, so the subtraction cannot wrap. With 10 bytes, pos_ at 8
  // and n of 5, k is 2; the next call returns 0, which is the end of the stream.
  size_t k = std::min(n, view_.size() - pos_);
  if (k) std::memcpy(buf, view_.data() + pos_, k);
  pos_ += k;
  return k;
}

void BytesReader::Close() {
  // With pos_ at the end, later reads return 0 and Contiguous gives an empty view, so nothing
  // touches the borrowed bytes once their owner is released.
  pos_ = view_.size();
  keep_.reset();
}

Result<std::shared_ptr<ReadStream>> ToReader(std::string text) {
  return {std::make_shared<BytesReader>(std::move(text)), Error()};
}

Result<std::shared_ptr<ReadStream>> ToReader(std::shared_ptr<ReadStream> stream) {
  if (!stream) return {nullptr, Error::New("Invalid Body. Please set a valid Body.")};
  return {std::move(stream), Error()};
}

Result<std::string> ReadBody(ReadStream& body, size_t spare) {
  std::string out;
  if (auto bytes = body.Contiguous()) {
    // Reserving first lets one allocation hold the text and the spare room; assign keeps that
    // capacity.
    out.reserve(bytes->size() + spare);
    out.assign(*bytes);
    // Closing must follow the copy, because Close may release the memory that the view points
    // into.
    body.Close();
    return {std::move(out), Error()};
  }
  char buf[512];
  for (;;) {
    Error err;
    size_t n = body.Read(buf, sizeof buf, &err);
    if (err) {
      body.Close();
      // Chunks read before the failure are dropped, so the caller gets either the whole body or an
      // error.
      return {std::string(), err};
    }
    if (n == 0) break;
    out.append(buf, n);
  }
  body.Close();
  return {std::move(out), Error()};
}

Result<nlohmann::json> ReadAsJSON(ReadStream& body) {
  auto [bytes, err] = ReadBody(body);
  if (err) return {nullptr, err};
  return ParseJSON(bytes);
}

Result<nlohmann::json> ParseJSON(const std::string& bytes) {
  size_t i = bytes.find_first_not_of(" \t\r\n");
  // The parser throws on text without a value, so blank text is answered before it is called.
  if (i == std::string::npos) return {nullptr, Error()};
  try {
    return {nlohmann::json::parse(bytes), Error()};
  } catch (const nlohmann::json::exception& e) {
    return {nullptr, Error::New(e.what())};
  }
}

std::string GetDateUTCString() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  // gmtime_r fills the local tm instead of a static buffer shared between threads.
  gmtime_r(&now, &tm);
  // Fixed English names keep the date independent of the process locale, as HTTP requires.
  static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  return fmt::format("{}, {:02d} {} {:04d} {:02d}:{:02d}:{:02d} GMT", days[tm.tm_wday], tm.tm_mday,
                     months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::string FormEscape(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  // Bytes are taken as unsigned because isalnum does not accept negative values and the shift must
  // give 0 to 15. Byte 0xC3 indexes 12 and 3 and becomes "%C3".
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string FormEncodeQuery(const std::map<std::string, std::optional<std::string>>& query) {
  std::string out;
  for (const auto& [k, v] : query) {  // std::map: keys already sorted
    // Each pair writes at least "=", so out is empty only before the first one. A key a with "1"
    // and an absent b give "a=1&b=".
    if (!out.empty()) out += '&';
    out += FormEscape(k);
    out += '=';
    if (v) out += FormEscape(*v);
  }
  return out;
}

std::string GoFloatText(double f) {
  // Zero, NaN and the infinities leave early because the code below needs a mantissa and an
  // exponent. Negative zero equals 0, so only signbit can tell it apart.
  if (f == 0) return std::signbit(f) ? "-0" : "0";
  if (std::isnan(f)) return "NaN";
  if (std::isinf(f)) return f > 0 ? "+Inf" : "-Inf";
  char buf[64];
  // Without a precision, to_chars writes the fewest digits that read back as the same double.
  auto r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
  std::string sci(buf, r.ptr);  // e.g. "-1.2345e+06"
  size_t e = sci.find('e');
  std::string mant = sci.substr(0, e);
  int exp = std::stoi(sci.substr(e + 1));
  bool neg = mant[0] == '-';
  if (neg) mant.erase(0, 1);
  std::string digits;
  for (char c : mant)
    if (c != '.') digits += c;
  std::string out = neg ? "-" : "";
  if (exp < -4 || exp >= 6) {  // %v switches to the exponent form here
    out += digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    out += fmt::format("e{}{:02d}", exp < 0 ? '-' : '+', std::abs(exp));
    return out;
  }
  if (exp < 0) {
    // 0.00015 has exp -4 and digits "15": three zeros after the point give "0.00015".
    out += "0." + std::string(-exp - 1, '0') + digits;
  } else if (static_cast<int>(digits.size()) <= exp + 1) {
    // 1500 has exp 3 and digits "15", so two zeros fill the four integer places.
    out += digits + std::string(exp + 1 - digits.size(), '0');
  } else {
    // 1234.5 has exp 3 and digits "12345", so the point goes after the fourth digit.
    out += digits.substr(0, exp + 1) + "." + digits.substr(exp + 1);
  }
  return out;
}

// Strings go in without quotes even inside containers, so {"a":[1,"x"]} becomes map[a:[1 x]].
std::string GoValueText(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
      return "<nil>";
    case nlohmann::json::value_t::boolean:
      return v.get<bool>() ? "true" : "false";
    case nlohmann::json::value_t::string:
      return v.get<std::string>();
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
      return GoFloatText(v.get<double>());  // JSON numbers decode as float64
    case nlohmann::json::value_t::array: {
      std::string out = "[";
      for (size_t i = 0; i < v.size(); ++i) {
        if (i) out += ' ';
        out += GoValueText(v[i]);
      }
      return out + "]";
    }
    case nlohmann::json::value_t::object: {
      std::string out = "map[";
      bool first = true;
      for (const auto& [k, x] : v.items()) {  // nlohmann::json objects are key-sorted
        if (!first) out += ' ';
        first = false;
        out += k + ":" + GoValueText(x);
      }
      return out + "]";
    }
    default:
      return v.dump();
  }
}

namespace {

std::string BuildUserAgent() {
  struct utsname u {};
  std::string os = "linux", arch = "amd64";
  if (uname(&u) == 0) {
    os.clear();
    for (const char* p = u.sysname; *p; ++p) os += static_cast<char>(std::tolower(*p));
    arch = u.machine;
    if (arch == "x86_64") arch = "amd64";
    if (arch == "aarch64") arch = "arm64";
  }
#if defined(__clang__)
  std::string tag = fmt::format("Clang/{}.{}.{}", __clang_major__, __clang_minor__, __clang_patchlevel__);
#elif defined(__GNUC__)
  std::string tag = fmt::format("GCC/{}.{}.{}", __GNUC__, __GNUC_MINOR__, __GNUC_PATCHLEVEL__);
#else
  std::string tag = "CXX/20";
#endif
  return "TavrikCloud (" + os + "; " + arch + ") " + tag + " Core/0.01 VeskDSL/1";
}

bool ReadDebugSwitch() {
  const char* d = std::getenv("DEBUG");
  if (!d) return false;
  std::stringstream ss(d);
  std::string item;
  // Items are compared whole: "http,vesk" turns the trace on, "vesk2" or " vesk" does not.
  while (std::getline(ss, item, ','))
    if (item == "vesk") return true;
  return false;
}

std::atomic<bool> g_debug{ReadDebugSwitch()};
std::mutex g_trace_mu;

}  // namespace

const std::string& DefaultUserAgent() {
  // Built on the first call; the language makes this initialization run once even when threads
  // race for it.
  static const std::string ua = BuildUserAgent();
  return ua;
}

// Relaxed order is enough, since no other data is published through this flag.
bool DebugEnabled() { return g_debug.load(std::memory_order_relaxed); }
void ReloadDebugSwitch() { g_debug = ReadDebugSwitch(); }

void TraceLine(const std::string& line) {
  // The lock covers the write and the flush, so lines from different threads do not mix.
  std::lock_guard<std::mutex> lock(g_trace_mu);
  std::cout << line << '\n' << std::flush;
}

std::string MaskSecret(std::string_view value) {
  return std::string(value.substr(0, std::min<size_t>(4, value.size()))) + "****";
}

bool IsSecretHeader(std::string_view name) {
  return name == "authorization" || name == "x-zrc-security-token" || name == "Proxy-Authorization";
}

}  // namespace orvo::vesk
