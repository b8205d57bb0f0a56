/*
 * Turns numbers, durations, times and printf-style formats into text in Go's style, and reads RFC
 * 3339 times back. Floats go through to_chars for their shortest digits and are then laid out
 * again; durations are built backwards, smallest unit first, and reversed at the end. In a format,
 * each verb takes the next argument, makes its bare text, and only then are sign and padding
 * added. The functions share nothing but constant tables. A time that can't be read comes back as
 * an error, while a mismatch between format and arguments shows up inside the output text.
 */
#include "tools/gofmt.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace orvo::tools {

namespace {

// Lays out shortest scientific digits ("d.ddde±x" from to_chars) the way
// Go's %v does.
std::string layoutGo(const char* begin, const char* end) {
  std::string s(begin, end);
  std::string out;
  size_t pos = 0;
  if (!s.empty() && s[0] == '-') {
    out += '-';
    pos = 1;
  }
  size_t e = s.find('e', pos);
  std::string digits;
  for (size_t i = pos; i < e; ++i) {
    if (s[i] != '.') digits += s[i];
  }
  // atoi needs a terminated string, which is why the characters were copied into s; it accepts the
  // exponent's sign, so "+03" gives 3.
  int exp = std::atoi(s.c_str() + e + 1);
  // Trailing zeros carry no information in the shortest form.
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  // Exponents from -4 to 5 are written plainly: 123456 stays as it is, 1000000 becomes 1e+06. The
  // exponent gets at least two digits.
  if (exp < -4 || exp >= 6) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1, std::string::npos);
    }
    out += 'e';
    out += exp < 0 ? '-' : '+';
    int ax = exp < 0 ? -exp : exp;
    if (ax < 10) out += '0';
    out += std::to_string(ax);
    return out;
  }
  // The point's place picks the layout. 0.0001 has exponent -4, so dp is -3 and three zeros follow
  // "0."; 1200 has digits "12" and dp 4, so two zeros are appended; 1234.5 has dp 4 of 5 digits,
  // so the point falls inside them.
  int dp = exp + 1;  // digits before the point
  int nd = static_cast<int>(digits.size());
  if (dp <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-dp), '0');
    out += digits;
  } else if (dp >= nd) {
    out += digits;
    out.append(static_cast<size_t>(dp - nd), '0');
  } else {
    out.append(digits, 0, static_cast<size_t>(dp));
    out += '.';
    out.append(digits, static_cast<size_t>(dp), std::string::npos);
  }
  return out;
}

// A template so that a float keeps its own shortest digits: 0.1f gives 0.1, but widened to double
// first it would give 0.10000000149011612. NaN and infinities leave early because their text has
// no exponent for layoutGo to find.
template <class F>
std::string goFloatOf(F f) {
  if (std::isnan(f)) return "NaN";
  if (std::isinf(f)) return f > 0 ? "+Inf" : "-Inf";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
  return layoutGo(buf, r.ptr);
}

// Writes the fraction of v with prec digits in front of *out (reversed
// building), dropping trailing zeros; returns v without the fraction.
uint64_t fmtFrac(std::string& rev, uint64_t v, int prec) {
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    uint64_t digit = v % 10;
    // Digits come lowest first, so zeros are skipped until the first nonzero one; after that,
    // inner zeros are kept. An all-zero fraction writes no point either.
    print = print || digit != 0;
    if (print) rev += static_cast<char>('0' + digit);
    v /= 10;
  }
  if (print) rev += '.';
  return v;
}

void fmtInt(std::string& rev, uint64_t v) {
  // The loop below would write nothing for 0, yet "1h0m0s" needs its zeros.
  if (v == 0) {
    rev += '0';
    return;
  }
  while (v > 0) {
    rev += static_cast<char>('0' + v % 10);
    v /= 10;
  }
}

// Indexed by tm_wday (0 is Sunday) and tm_mon (0 is January), so the order must stay.
const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Reads exactly n digits at pos; the length is checked first, so a short text fails without being
// read past its end.
bool readDigits(std::string_view s, size_t pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (size_t i = 0; i < n; ++i) {
    char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  return true;
}

}  // namespace

std::string GoFloat(double f) { return goFloatOf(f); }
std::string GoFloat32(float f) { return goFloatOf(f); }

std::string GoDuration(std::chrono::nanoseconds d) {
  int64_t n = d.count();
  bool neg = n < 0;
  // Negating as unsigned also works for the smallest int64_t, whose positive value doesn't fit the
  // signed type.
  uint64_t u = neg ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  std::string rev;  // built from the end
  // Below one second a smaller unit is chosen so that the whole part isn't 0: 1500 ns has prec 3
  // and gives 1.5µs.
  if (u < 1000000000ULL) {
    if (u == 0) return "0s";
    rev += 's';
    int prec;
    if (u < 1000ULL) {
      prec = 0;
      rev += 'n';
    } else if (u < 1000000ULL) {
      prec = 3;
      rev += "\xb5\xc2";  // "µ" reversed
    } else {
      prec = 6;
      rev += 'm';
    }
    u = fmtFrac(rev, u, prec);
    fmtInt(rev, u);
  } else {
    rev += 's';
    // For 90 s, nothing is written for the fraction, then 90 % 60 = 30 seconds and 1 minute:
    // 1m30s. Hours are the largest unit and aren't split into days.
    u = fmtFrac(rev, u, 9);
    fmtInt(rev, u % 60);
    u /= 60;
    if (u > 0) {
      rev += 'm';
      fmtInt(rev, u % 60);
      u /= 60;
      if (u > 0) {
        rev += 'h';
        fmtInt(rev, u);
      }
    }
  }
  if (neg) rev += '-';
  return std::string(rev.rbegin(), rev.rend());
}

std::string HTTPDate(int64_t unixSeconds) {
  time_t t = static_cast<time_t>(unixSeconds);
  struct tm tm {};
  gmtime_r(&t, &tm);
  char buf[64];
  // Day and month names come from the tables, so the text stays English whatever the locale. Time
  // 0 gives "Thu, 01 Jan 1970 00:00:00 GMT".
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday], tm.tm_mday,
                kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

std::string FormatRFC3339(std::chrono::system_clock::time_point t, bool withFraction, bool utc) {
  // floor, not truncation, keeps the fraction non-negative before 1970: -0.5 s becomes second -1
  // plus 500000000 ns.
  auto secs = std::chrono::floor<std::chrono::seconds>(t);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(t - secs).count();
  time_t tt = static_cast<time_t>(secs.time_since_epoch().count());
  struct tm tm {};
  if (utc) {
    gmtime_r(&tt, &tm);
  } else {
    localtime_r(&tt, &tm);
  }
  char buf[80];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                        tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string out(buf, static_cast<size_t>(n));
  if (withFraction && nanos != 0) {
    // The nanos != 0 test guarantees a nonzero digit, so stripping zeros stops before the point:
    // .500000000 becomes .5.
    std::snprintf(buf, sizeof buf, ".%09lld", static_cast<long long>(nanos));
    std::string frac(buf);
    while (frac.back() == '0') frac.pop_back();
    out += frac;
  }
  long off = utc ? 0 : tm.tm_gmtoff;
  // A local zone at offset zero is written as Z too.
  if (off == 0) {
    out += 'Z';
  } else {
    char sign = off < 0 ? '-' : '+';
    // The sign is taken first, so the divisions work on a positive number: -12600 gives -03:30.
    if (off < 0) off = -off;
    std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", sign, off / 3600, (off / 60) % 60);
    out += buf;
  }
  return out;
}

Result<int64_t> ParseRFC3339Nano(std::string_view s) {
  auto fail = [&]() {
    return Result<int64_t>{0, Error::New("\"" + std::string(s) + "\" is not an RFC 3339 time (such as 2024-05-20T10:11:12Z)")};
  };
  int Y, M, D, h, m, sec;
  // Order matters: the length test comes before any direct index. 20 is the 19 characters up to
  // the seconds plus at least a one-letter zone.
  if (!readDigits(s, 0, 4, Y) || s.size() < 20 || s[4] != '-' || !readDigits(s, 5, 2, M) || s[7] != '-' ||
      !readDigits(s, 8, 2, D) || s[10] != 'T' || !readDigits(s, 11, 2, h) || s[13] != ':' ||
      !readDigits(s, 14, 2, m) || s[16] != ':' || !readDigits(s, 17, 2, sec)) {
    return fail();
  }
  std::chrono::year_month_day ymd{std::chrono::year(Y), std::chrono::month(static_cast<unsigned>(M)),
                                  std::chrono::day(static_cast<unsigned>(D))};
  // ok() knows month lengths and leap years, so February 30 is refused; so is second 60.
  if (!ymd.ok() || h > 23 || m > 59 || sec > 59) return fail();
  size_t pos = 19;
  int64_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    int digits = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // Digits after the ninth are accepted but dropped; fewer than nine are scaled up below, so
      // .5 becomes 500000000.
      if (digits < 9) {
        nanos = nanos * 10 + (s[pos] - '0');
        ++digits;
      }
      ++pos;
    }
    if (digits == 0) return fail();
    for (int i = digits; i < 9; ++i) nanos *= 10;
  }
  int64_t offset = 0;
  if (pos < s.size() && s[pos] == 'Z' && pos + 1 == s.size()) {
    // UTC
  } else if (pos + 6 == s.size() && (s[pos] == '+' || s[pos] == '-') && s[pos + 3] == ':') {
    int oh, om;
    if (!readDigits(s, pos + 1, 2, oh) || !readDigits(s, pos + 4, 2, om) || oh > 23 || om > 59) return fail();
    // Subtracted further down, since a zone ahead of UTC shows a later clock: 12:00+02:00 is 10:00
    // UTC.
    offset = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
  } else {
    return fail();
  }
  int64_t days = std::chrono::sys_days(ymd).time_since_epoch().count();
  int64_t unix = days * 86400 + h * 3600 + m * 60 + sec - offset;
  return {unix * 1000000000LL + nanos, Error()};
}

Result<int64_t> ParseRFC3339(std::string_view text) {
  auto r = ParseRFC3339Nano(text);
  if (r.err) return r;
  int64_t secs = r.value / 1000000000LL;
  // Division truncates toward zero, so a negative time with a fraction is moved down: -500000000
  // ns gives -1, not 0.
  if (r.value % 1000000000LL < 0) --secs;
  return {secs, Error()};
}

namespace {

// Left alignment wins over zero filling. Zeros go after a number's sign, so -5 at width 5 becomes
// -0005. A body already wide enough is never cut.
std::string pad(std::string body, int width, bool minus, bool zero, bool numeric) {
  if (width <= 0 || static_cast<int>(body.size()) >= width) return body;
  size_t fill = static_cast<size_t>(width) - body.size();
  if (minus) return body + std::string(fill, ' ');
  if (zero) {
    size_t at = 0;
    if (numeric && !body.empty() && (body[0] == '-' || body[0] == '+')) at = 1;
    body.insert(at, fill, '0');
    return body;
  }
  return std::string(fill, ' ') + body;
}

// Integers are written by value, a negative one as a minus and its magnitude (-255 gives -ff).
// Other kinds give two digits for each byte of their text.
std::string hexOf(const GoArg& a, bool upper) {
  const char* dig = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  auto hexU = [&](uint64_t v) {
    if (v == 0) return std::string("0");
    std::string r;
    while (v) {
      r.insert(r.begin(), dig[v & 15]);
      v >>= 4;
    }
    return r;
  };
  switch (a.kind()) {
    case GoArg::Kind::Int:
      return a.i() < 0 ? "-" + hexU(0 - static_cast<uint64_t>(a.i())) : hexU(static_cast<uint64_t>(a.i()));
    case GoArg::Kind::Uint:
      return hexU(a.u());
    default: {
      std::string r;
      for (unsigned char c : a.text()) {
        r += dig[c >> 4];
        r += dig[c & 15];
      }
      return r;
    }
  }
}

std::string quote(const std::string& s) {
  std::string r = "\"";
  // As unsigned char, bytes of 0x80 and above miss the control test and pass unchanged, which
  // keeps UTF-8 readable.
  for (unsigned char c : s) {
    switch (c) {
      case '"': r += "\\\""; break;
      case '\\': r += "\\\\"; break;
      case '\n': r += "\\n"; break;
      case '\t': r += "\\t"; break;
      case '\r': r += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char b[8];
          std::snprintf(b, sizeof b, "\\x%02x", c);
          r += b;
        } else {
          r += static_cast<char>(c);
        }
    }
  }
  return r + "\"";
}

std::string plainText(const GoArg& a) {
  switch (a.kind()) {
    case GoArg::Kind::Int: return std::to_string(a.i());
    case GoArg::Kind::Uint: return std::to_string(a.u());
    case GoArg::Kind::Bool: return a.b() ? "true" : "false";
    default: return a.text();
  }
}

}  // namespace

std::string GoSprintfArgs(std::string_view format, const std::vector<GoArg>& args) {
  std::string out;
  size_t argi = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (c != '%') {
      out += c;
      continue;
    }
    ++i;
    bool minus = false, zero = false, plus = false;
    // Flags may come in any order. A 0 counts as a flag only before the width's first other digit,
    // so %05d sets zero and %10d doesn't.
    for (; i < format.size(); ++i) {
      char f = format[i];
      if (f == '-') minus = true;
      else if (f == '0') zero = true;
      else if (f == '+') plus = true;
      else if (f == ' ' || f == '#') continue;
      else break;
    }
    int width = 0;
    while (i < format.size() && format[i] >= '0' && format[i] <= '9') width = width * 10 + (format[i++] - '0');
    int prec = -1;
    if (i < format.size() && format[i] == '.') {
      ++i;
      prec = 0;
      while (i < format.size() && format[i] >= '0' && format[i] <= '9') prec = prec * 10 + (format[i++] - '0');
    }
    // The format ended before a verb: "50%" gives "50%!(NOVERB)". Leaving the loop still lets
    // unused arguments be reported.
    if (i >= format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    char verb = format[i];
    // Handled before the argument check, because %% uses up no argument.
    if (verb == '%') {
      out += '%';
      continue;
    }
    if (argi >= args.size()) {
      out += "%!";
      out += verb;
      out += "(MISSING)";
      continue;
    }
    const GoArg& a = args[argi++];
    bool numeric = a.kind() == GoArg::Kind::Int || a.kind() == GoArg::Kind::Uint || a.kind() == GoArg::Kind::Float;
    std::string body;
    switch (verb) {
      case 'f':
      case 'F':
      case 'e':
      case 'g': {
        double v = a.kind() == GoArg::Kind::Float ? a.f()
                   : a.kind() == GoArg::Kind::Int ? static_cast<double>(a.i())
                   : a.kind() == GoArg::Kind::Uint ? static_cast<double>(a.u())
                                                   : 0;
        if (!numeric) {
          body = plainText(a);
          break;
        }
        char conv[16];
        // Builds a C format with the precision alone, such as %.2f, or 6 when none was given;
        // width and flags are left to pad.
        std::snprintf(conv, sizeof conv, "%%.%d%c", prec < 0 ? 6 : prec, verb == 'F' ? 'f' : verb);
        char buf[512];
        std::snprintf(buf, sizeof buf, conv, v);
        body = buf;
        break;
      }
      case 'x':
      case 'X':
        body = hexOf(a, verb == 'X');
        break;
      case 'q':
        body = quote(plainText(a));
        break;
      default:  // v s d t and anything else print the value's %v form
        body = plainText(a);
        if (prec >= 0 && a.kind() == GoArg::Kind::Text && prec < static_cast<int>(body.size())) {
          body.resize(static_cast<size_t>(prec));
        }
        break;
    }
    // Must come before padding, so that zeros land behind the sign: %+05d of 42 becomes +42, then
    // +0042.
    if (plus && numeric && !body.empty() && body[0] != '-') body.insert(body.begin(), '+');
    out += pad(std::move(body), width, minus, zero, numeric);
  }
  // Unused arguments are listed at the end: "%s" with a and 2 gives "a%!(EXTRA 2)".
  if (argi < args.size()) {
    out += "%!(EXTRA ";
    for (size_t k = argi; k < args.size(); ++k) {
      if (k > argi) out += ", ";
      out += plainText(args[k]);
    }
    out += ")";
  }
  return out;
}

}  // namespace orvo::tools
