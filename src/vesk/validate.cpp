/*
 * Checks one value against one rule at a time and returns an empty Error when the rule holds, is
 * absent or does not apply. The visitor in the header calls CheckValue or CheckItems once per tag;
 * these pick the rule and pass its text on to CheckCount, CheckBound or PatternFound. Limits are
 * stored as text and parsed at each check, so a malformed number shows up only when its rule is
 * applied. Patterns go through ParseClassPattern first and to RE2 if that declines. The only
 * shared state is the pattern cache, guarded by its mutex.
 */
#include "vesk/validate.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>

#include <re2/re2.h>

namespace orvo::vesk::detail {

namespace {

// Reads a repeat count of at most 1000 (RE2's limit) from p at i.
bool ReadCount(std::string_view p, size_t& i, int64_t& out) {
  // Needs at least one digit. On failure i may already have moved, which is harmless because the
  // caller gives up the parse.
  size_t start = i;
  out = 0;
  while (i < p.size() && p[i] >= '0' && p[i] <= '9') {
    out = out * 10 + (p[i] - '0');
    // Testing after each digit also keeps out from overflowing on a long run of digits.
    if (out > 1000) return false;
    ++i;
  }
  return i > start;
}

// A character of a class in its literal form: printable ASCII other than
// the brackets and the backslash.
bool ClassChar(char c) { return c >= 0x20 && c <= 0x7E && c != '[' && c != ']' && c != '\\'; }

}  // namespace

// Accepts only what ClassPatternFound can answer; for anything else it returns nothing and the
// caller turns to RE2. For "^[a-z_-]{1,50}$" it sets both anchors, marks a to z, "_" and "-", and
// gives min 1 and max 50.
std::optional<ClassPattern> ParseClassPattern(std::string_view p) {
  ClassPattern out;
  size_t i = 0;
  if (i < p.size() && p[i] == '^') {
    out.atStart = true;
    ++i;
  }
  if (i >= p.size() || p[i] != '[') return std::nullopt;
  ++i;
  if (i >= p.size() || p[i] == '^' || p[i] == ']') return std::nullopt;  // negated or empty
  while (i < p.size() && p[i] != ']') {
    char lo = p[i++];
    if (!ClassChar(lo)) return std::nullopt;
    char hi = lo;
    // A "-" makes a range only when another member follows it. In "[a-z_-]" the last "-" stands
    // before the bracket, so the next round takes it as a literal.
    if (i + 1 < p.size() && p[i] == '-' && p[i + 1] != ']') {
      hi = p[i + 1];
      if (!ClassChar(hi) || hi < lo) return std::nullopt;
      i += 2;
    }
    // ClassChar held both ends within 0x20 to 0x7E, so c stays inside the 128 entries.
    for (int c = lo; c <= hi; ++c) out.members[c] = true;
  }
  if (i >= p.size()) return std::nullopt;  // no closing bracket
  ++i;
  if (i < p.size()) {
    switch (p[i]) {
      case '+': out.min = 1, out.max = -1, ++i; break;
      case '*': out.min = 0, out.max = -1, ++i; break;
      case '?': out.min = 0, out.max = 1, ++i; break;
      case '{': {
        ++i;
        if (!ReadCount(p, i, out.min)) return std::nullopt;
        // "{3}" leaves max equal to min, "{3,}" sets it to -1, and "{3,5}" then reads 5 over the
        // -1.
        out.max = out.min;
        if (i < p.size() && p[i] == ',') {
          ++i;
          out.max = -1;
          if (i < p.size() && p[i] != '}' && !ReadCount(p, i, out.max)) return std::nullopt;
        }
        if (i >= p.size() || p[i] != '}' || (out.max >= 0 && out.max < out.min)) return std::nullopt;
        ++i;
        break;
      }
      default: break;
    }
  }
  if (i < p.size() && p[i] == '$') {
    out.atEnd = true;
    ++i;
  }
  if (i != p.size()) return std::nullopt;
  return out;
}

bool ClassPatternFound(const ClassPattern& c, std::string_view text) {
  auto in = [&](char ch) {
    auto u = static_cast<unsigned char>(ch);
    // Bytes from 0x80 up belong to no class; testing this first keeps the index inside members.
    return u < 0x80 && c.members[u];
  };
  size_t lead = 0;
  while (lead < text.size() && in(text[lead])) ++lead;
  // With both anchors the whole text must be one run, so this is the only case where max matters.
  // Elsewhere a longer run still contains a match of the allowed length.
  if (c.atStart && c.atEnd) {
    auto n = static_cast<int64_t>(text.size());
    return lead == text.size() && n >= c.min && (c.max < 0 || n <= c.max);
  }
  auto need = static_cast<size_t>(c.min);
  if (c.atStart) return lead >= need;
  if (c.atEnd) {
    size_t trail = 0;
    while (trail < text.size() && in(text[text.size() - 1 - trail])) ++trail;
    return trail >= need;
  }
  // A count that may be zero matches the empty string anywhere, even in an empty text.
  if (need == 0) return true;
  size_t run = 0;
  for (char ch : text) {
    // A foreign character restarts the run. For "[0-9]{3}", "a12b345" reaches 2, drops to 0 and
    // succeeds at the "5".
    run = in(ch) ? run + 1 : 0;
    if (run >= need) return true;
  }
  return false;
}

namespace {

// Compiled patterns by text: a one-class pattern in its own form, any other
// through RE2; a pattern that does not compile is kept as neither.
struct Compiled {
  std::optional<ClassPattern> simple;
  std::shared_ptr<const RE2> re;
};

bool PatternFound(const std::string& pattern, const std::string& text) {
  static std::mutex mu;
  static std::unordered_map<std::string, std::shared_ptr<const Compiled>> cache;
  std::shared_ptr<const Compiled> c;
  {
    // The lock is held while compiling, so threads asking for the same new pattern compile it
    // once.
    std::lock_guard<std::mutex> lock(mu);
    auto it = cache.find(pattern);
    if (it == cache.end()) {
      auto made = std::make_shared<Compiled>();
      made->simple = ParseClassPattern(pattern);
      if (!made->simple) {
        RE2::Options options;
        options.set_log_errors(false);
        auto re = std::make_shared<const RE2>(pattern, options);
        if (re->ok()) made->re = std::move(re);
      }
      it = cache.emplace(pattern, std::move(made)).first;
    }
    // The copied pointer keeps the entry alive, so the search can run outside the lock.
    c = it->second;
  }
  if (c->simple) return ClassPatternFound(*c->simple, text);
  // A pattern that did not compile has no re and never matches, so CheckPattern reports each
  // non-empty text as a mismatch.
  return c->re && RE2::PartialMatch(text, *c->re);
}

// Characters of a UTF-8 text; each invalid byte counts as one character.
int64_t CharCount(const std::string& s) {
  int64_t count = 0;
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    // The lead byte announces the length: 0xE6 has the top bits 1110 and claims 3 bytes. A stray
    // continuation byte falls through to 1.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    // A sequence cut off by the end of the text is counted byte by byte: 0xE6 0xB2 alone gives 2.
    if (len > 1 && i + len <= s.size()) {
      for (size_t k = 1; k < len; ++k) {
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) {
          len = 1;
          break;
        }
      }
    } else {
      len = 1;
    }
    i += len;
    ++count;
  }
  return count;
}

Error BadRule(const char* tag, const char* value) {
  return Error::New(std::string("invalid number \"") + value + "\" in rule " + tag);
}

// Reads a rule's decimal integer; false when it is not one.
bool ReadInt(const char* text, int64_t* out) {
  // strtoll reports overflow only through errno and does not clear it on success, so an old ERANGE
  // must be removed first.
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(text, &end, 10);
  // The number must reach the end of the text: both "" and "12a" are refused.
  if (end == text || *end != '\0' || errno == ERANGE) return false;
  *out = v;
  return true;
}

bool ReadNumber(const char* text, double* out) {
  char* end = nullptr;
  double v = std::strtod(text, &end);
  if (end == text || *end != '\0') return false;
  *out = v;
  return true;
}

// The length and item-count checks: `count` against the rule's limit.
Error CheckCount(const char* tagName, const char* rule, const char* name, int64_t count, bool upper) {
  int64_t n = 0;
  if (!ReadInt(rule, &n)) return BadRule(tagName, rule);
  // Limits are inclusive. With maxLength "3", a count of 3 passes and 4 gives "which is 4 which is
  // more than 3" after the name.
  if (upper ? count <= n : count >= n) return {};
  char buf[512];
  std::snprintf(buf, sizeof buf, "The length of %s is %lld which is %s than %lld", name,
                static_cast<long long>(count), upper ? "more" : "less", static_cast<long long>(n));
  return Error::New(buf);
}

// The maximum and minimum checks, compared as doubles.
Error CheckBound(const char* tagName, const char* rule, const char* name, double value, bool upper) {
  double n = 0;
  if (!ReadNumber(rule, &n)) return BadRule(tagName, rule);
  if (upper ? value <= n : value >= n) return {};
  char buf[512];
  std::snprintf(buf, sizeof buf, "The size of %s is %f which is %s than %f", name, value,
                upper ? "greater" : "less", n);
  return Error::New(buf);
}

Error CheckLength(Tag tag, const char* name, const Rules& rules, int64_t length, bool emptyValue) {
  // An empty value skips maxLength altogether, so even a malformed limit goes unreported;
  // minLength still applies to it.
  if (tag == Tag::MaxLength && rules.maxLength && !emptyValue) {
    return CheckCount("maxLength", rules.maxLength, name, length, true);
  }
  if (tag == Tag::MinLength && rules.minLength) return CheckCount("minLength", rules.minLength, name, length, false);
  return {};
}

Error CheckRange(Tag tag, const char* name, const Rules& rules, double value) {
  if (tag == Tag::Maximum && rules.maximum) return CheckBound("maximum", rules.maximum, name, value, true);
  if (tag == Tag::Minimum && rules.minimum) return CheckBound("minimum", rules.minimum, name, value, false);
  return {};
}

Error CheckPattern(Tag tag, const Rules& rules, const std::string& text) {
  // Empty text passes any pattern; refusing it is left to minLength.
  if (tag != Tag::Pattern || !rules.pattern || text.empty()) return {};
  if (PatternFound(rules.pattern, text)) return {};
  return Error::New(text + " is not matched " + rules.pattern);
}

}  // namespace

// Takes the field's key, while the other messages carry its name.
Error RequireError(const char* key) { return Error::New(std::string(key) + " should be setted"); }

Error CheckValue(Tag tag, const char* name, const Rules& rules, const std::string& value) {
  if (Error err = CheckPattern(tag, rules, value)) return err;
  // Length is counted in characters, not bytes, so a three-byte Chinese character counts as 1.
  return CheckLength(tag, name, rules, CharCount(value), value.empty());
}

Error CheckValue(Tag tag, const char* name, const Rules& rules, int64_t value) {
  // An integer is matched by its decimal text: 12 fails "^[0-9]{3}$".
  if (tag == Tag::Pattern && rules.pattern) return CheckPattern(tag, rules, std::to_string(value));
  // Compared as doubles, like the JSON number text read back.
  return CheckRange(tag, name, rules, static_cast<double>(value));
}

Error CheckValue(Tag tag, const char* name, const Rules& rules, double value) {
  return CheckRange(tag, name, rules, value);
}

// No rule applies to a boolean; the overload lets the visitor pass it like other scalars.
Error CheckValue(Tag, const char*, const Rules&, bool) { return {}; }

Error CheckItems(Tag tag, const char* name, const Rules& rules, size_t count) {
  // The visitor passes the list's full size, so absent elements count too.
  auto n = static_cast<int64_t>(count);
  if (tag == Tag::MaxItems && rules.maxItems) return CheckCount("maxItems", rules.maxItems, name, n, true);
  if (tag == Tag::MinItems && rules.minItems) return CheckCount("minItems", rules.minItems, name, n, false);
  return {};
}

}  // namespace orvo::vesk::detail
