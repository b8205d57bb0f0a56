/*
 * Gives request handlers their common tools: checked reading of JSON fields, time and id texts,
 * signatures, and JSON and URL coding. Bad input leaves by exception: the field readers and the
 * name and page checks end in Fail, which throws ApiError, so a handler can use a returned value
 * without testing for failure. Lengths and escapes work on bytes, not characters. Apart from
 * constant tables, the crash setting is the one value kept between calls.
 */
#include "util.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>

namespace orvo::emu {

void Fail(int status, const std::string& code, const std::string& message) {
  throw ApiError(status, code, message);
}

void FailNotFound(const std::string& what, const std::string& id) {
  // The kind appears as given in the code and in lower case in the message: "File" gives
  // "NotFound.File" and "The resource file cannot be found."
  Fail(404, "NotFound." + what, "The resource " + LowerCase(what) + " cannot be found. " + id);
}

void FailParam(const std::string& field, const std::string& why) {
  Fail(400, "InvalidParameter." + field, "The input parameter " + field + " is not valid. " + why);
}

int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

int64_t NowSec() { return NowMs() / 1000; }

static std::string FormatUtc(int64_t sec, const char* fmt) {
  time_t t = static_cast<time_t>(sec);
  struct tm tmv {};
  // gmtime_r fills the caller's struct, so threads formatting at the same time do not share a
  // buffer.
  gmtime_r(&t, &tmv);
  char buf[64];
  strftime(buf, sizeof buf, fmt, &tmv);
  return buf;
}

std::string Rfc3339Ms(int64_t ms) {
  int64_t sec = ms / 1000, frac = ms % 1000;
  // Division rounds toward zero, so times before 1970 leave a negative rest. For -1 ms, sec 0 and
  // frac -1 become -1 and 999, which prints 1969-12-31T23:59:59.999Z.
  if (frac < 0) frac += 1000, sec -= 1;
  char f[8];
  snprintf(f, sizeof f, ".%03d", static_cast<int>(frac));
  return FormatUtc(sec, "%Y-%m-%dT%H:%M:%S") + f + "Z";
}

std::string Rfc3339(int64_t sec) { return FormatUtc(sec, "%Y-%m-%dT%H:%M:%SZ"); }

bool ParseHttpDate(const std::string& text, int64_t* sec) {
  struct tm tmv {};
  const char* end = strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tmv);
  // strptime stops at the first byte it did not use, so text after "GMT" is refused too. *sec
  // stays untouched on failure.
  if (!end || *end != '\0') return false;
  *sec = static_cast<int64_t>(timegm(&tmv));
  return true;
}

std::string Hex(const unsigned char* data, size_t n, bool upper) {
  static const char* lo = "0123456789abcdef";
  static const char* up = "0123456789ABCDEF";
  const char* d = upper ? up : lo;
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    out.push_back(d[data[i] >> 4]);
    out.push_back(d[data[i] & 15]);
  }
  return out;
}

// The text is twice as long as the byte count. A failing generator throws a plain runtime_error,
// not an ApiError.
std::string RandomHex(size_t bytes) {
  std::string buf(bytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(buf.data()), static_cast<int>(bytes)) != 1) {
    throw std::runtime_error("no random bytes");
  }
  return Hex(reinterpret_cast<const unsigned char*>(buf.data()), bytes);
}

std::string RequestId() {
  std::string h = RandomHex(16);
  // Groups the 32 digits as 8-4-4-4-12.
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" +
         h.substr(20);
}

std::string Base64(const unsigned char* data, size_t n) {
  // EVP_EncodeBlock also writes a closing NUL, hence the extra byte, which the resize drops. A
  // 20-byte SHA-1 value needs 4 * 7 = 28 characters, so 29 bytes are reserved.
  std::string out(4 * ((n + 2) / 3) + 1, '\0');
  int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(n));
  out.resize(static_cast<size_t>(len));
  return out;
}

// Returns the raw bytes, 20 for SHA-1 and 32 for SHA-256. They may hold NULs, so the length is
// passed along.
static std::string Hmac(const EVP_MD* md, const std::string& key, const std::string& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(md, key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), out, &len);
  return std::string(reinterpret_cast<const char*>(out), len);
}

std::string HmacSha1Base64(const std::string& key, const std::string& data) {
  std::string mac = Hmac(EVP_sha1(), key, data);
  return Base64(reinterpret_cast<const unsigned char*>(mac.data()), mac.size());
}

std::string HmacSha256Hex(const std::string& key, const std::string& data) {
  std::string mac = Hmac(EVP_sha256(), key, data);
  return Hex(reinterpret_cast<const unsigned char*>(mac.data()), mac.size());
}

bool ConstantTimeEqual(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // Differences are gathered over the whole length instead of stopping at the first, so the time
  // does not tell where the texts part.
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// A null counts as missing, but an empty string is returned as it is.
std::string ReqStr(const json& body, const char* key) {
  auto v = OptStr(body, key);
  if (!v) Fail(400, "InvalidParameterMissing", std::string("The input parameter ") + key + " is missing.");
  return *v;
}

std::optional<std::string> OptStr(const json& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) FailParam(key, "It must be a text.");
  return it->get<std::string>();
}

std::optional<int64_t> OptInt(const json& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) return std::nullopt;
  // Must come before is_number_integer, which is true for unsigned values as well.
  if (it->is_number_unsigned()) {
    // One past the signed range would wrap around to a negative number.
    if (it->get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return it->get<int64_t>();
  } else if (it->is_number_integer()) {
    return it->get<int64_t>();
  } else if (it->is_number_float()) {
    // A whole number inside the range only: casting one outside it (1e24) is undefined.
    double d = it->get<double>();
    // The upper bound is strict because 2^63 fits a double exactly but not an int64_t. 3.0 gives
    // 3, while 3.5 and NaN fall through to the error.
    if (d >= -9223372036854775808.0 && d < 9223372036854775808.0 && d == std::trunc(d)) return static_cast<int64_t>(d);
  }
  FailParam(key, "It must be an integer.");
}

std::optional<bool> OptBool(const json& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) return std::nullopt;
  if (!it->is_boolean()) FailParam(key, "It must be true or false.");
  return it->get<bool>();
}

void CheckName(const std::string& name, const char* key) {
  if (name.empty()) Fail(400, "InvalidParameterEmpty", std::string("The input parameter ") + key + " is empty.");
  if (name.size() > 1024) FailParam(key, "It is longer than 1024 bytes.");
  if (name.find('/') != std::string::npos) FailParam(key, "It must not hold \"/\".");
  if (name == "." || name == "..") FailParam(key, "It must not be \".\" or \"..\".");
}

int64_t PageLimit(const json& body, int64_t dflt) {
  auto limit = OptInt(body, "limit");
  // Zero is taken as absent, while -1 reaches the range error below.
  if (!limit || *limit == 0) return dflt;
  if (*limit < 1 || *limit > 100) {
    Fail(400, "InvalidParameterOutOfRange", "The input parameter limit is out of range 1 to 100.");
  }
  return *limit;
}

void CrashPoint(const char* point) {
  // The environment is read at the first call; later changes to the variable have no effect.
  static const std::string armed = [] {
    const char* e = getenv("ORVO_EMULATOR_CRASH_AT");
    return std::string(e ? e : "");
  }();
  // SIGKILL cannot be caught, so no destructor runs and no open transaction is ended in an orderly
  // way.
  if (!armed.empty() && armed == point) kill(getpid(), SIGKILL);
}

void AppendJsonString(std::string& out, std::string_view v) {
  static const char* hex = "0123456789abcdef";
  out += '"';
  size_t plain = 0;  // start of the run of bytes copied as they are
  for (size_t i = 0; i < v.size(); ++i) {
    unsigned char ch = static_cast<unsigned char>(v[i]);
    // Bytes from 0x80 up are copied unchanged, so UTF-8 text stays as it is; the unsigned cast
    // keeps them from looking like control bytes.
    if (ch >= 0x20 && ch != '"' && ch != '\\') continue;
    // Writes the run before the escaped byte and starts the next one after it. For a"b this adds
    // a, then the escaped quote, and the append after the loop adds b.
    out.append(v.data() + plain, i - plain);
    plain = i + 1;
    switch (ch) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += hex[ch >> 4];
        out += hex[ch & 15];
    }
  }
  out.append(v.data() + plain, v.size() - plain);
  out += '"';
}

std::string LowerCase(std::string s) {
  // tolower is undefined for negative values, which a plain char above 0x7f can be.
  for (auto& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string UrlDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out.push_back(' ');
    } else if (s[i] == '%' && i + 2 < s.size() && isxdigit(static_cast<unsigned char>(s[i + 1])) &&
               isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      // Decodes once, so "%2541" becomes "%41". A "%" without two hex digits after it, as in
      // "100%", is kept as text.
      out.push_back(static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

std::string UrlEncode(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    // Everything else is escaped, "/" included, and a space becomes %20, not "+". UrlDecode turns
    // the result back into the input.
    if (isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      char b[4];
      snprintf(b, sizeof b, "%%%02X", c);
      out += b;
    }
  }
  return out;
}

}  // namespace orvo::emu
