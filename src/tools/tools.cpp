/*
 * Rewrites paths, names, numbers and text as new strings, keeping no state between calls apart
 * from constants; the clock and the environment are the only outside inputs. The UTF-8 walkers all
 * step by utf8Len, whose 0 for an invalid sequence leaves each caller to choose how to pass that
 * byte. The escaping functions also share characterAt, so they agree on what counts as a control
 * character. Displayed sizes and counts go through FormatFloat for rounding and then GoFloat for
 * their text.
 */
#include "tools/tools.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "tools/gofmt.h"

namespace orvo::tools {

namespace {

// Doubled forms stand before single ones, and both users rely on it. A search for "/" first would
// hide "//", and replacing single backslashes first would turn a doubled one into two separators
// instead of one.
constexpr std::string_view kSeparators[] = {"//", "/", "\\\\", "\\"};
#ifdef _WIN32
constexpr std::string_view kPlatformSeparator = "\\";
#else
constexpr std::string_view kPlatformSeparator = "/";
#endif

std::string replaceAll(std::string s, std::string_view from, std::string_view to) {
  // An empty from would match at pos forever without moving it.
  if (from.empty()) return s;
  std::string out;
  size_t pos = 0;
  while (true) {
    size_t hit = s.find(from, pos);
    if (hit == std::string::npos) break;
    out.append(s, pos, hit - pos);
    out += to;
    // The search goes on in the source text after the match, so replaced text is not scanned
    // again: "///" with "//" to "/" gives "//".
    pos = hit + from.size();
  }
  out.append(s, pos, std::string::npos);
  return out;
}

// Decodes one UTF-8 character at s[i]; returns its length, or 0 for an
// invalid sequence (overlong forms and surrogates included).
size_t utf8Len(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  // Checks the bound before reading, so the range tests below may use b(i + 1) once cont(i + 1)
  // has held. The caller must pass i < s.size().
  auto cont = [&](size_t k) { return k < s.size() && (b(k) & 0xC0) == 0x80; };
  unsigned char c = b(i);
  if (c < 0x80) return 1;
  // 0xC0 and 0xC1 could only start overlong forms, so they fall through to 0, as a stray
  // continuation byte does.
  if (c >= 0xC2 && c <= 0xDF) return cont(i + 1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(i + 1) || !cont(i + 2)) return 0;
    if (c == 0xE0 && b(i + 1) < 0xA0) return 0;   // overlong
    if (c == 0xED && b(i + 1) >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return 0;
    if (c == 0xF0 && b(i + 1) < 0x90) return 0;
    // Anything from F4 90 on would lie above U+10FFFF, the last code point.
    if (c == 0xF4 && b(i + 1) >= 0x90) return 0;
    return 4;
  }
  return 0;
}

}  // namespace

// With cur "/a/c/", the path "../b" is joined to "/a/c/../b", cut into a, c, .. and b, and comes
// back as "/a/b".
std::string LiunxPathAbs(std::string path, std::string cur) {
  if (path.empty()) path = cur;
  if (path.empty() || path[0] != '/') {
    if (!cur.empty() && cur.back() == '/') cur.pop_back();
    path = cur + "/" + path;
  }
  // Noted before the split, since the empty last piece that shows it is dropped. The path cannot
  // be empty here: the join above puts in at least a "/".
  bool trailing = path.back() == '/';
  std::vector<std::string> pieces = Split(path, "/");
  // The text before the leading "/" and after a trailing "/" is no segment.
  if (pieces.size() > 1 && pieces.back().empty()) pieces.pop_back();
  if (!pieces.empty() && pieces.front().empty()) pieces.erase(pieces.begin());
  std::vector<std::string> kept;
  for (auto& seg : pieces) {
    if (seg == ".") continue;
    if (seg == "..") {
      // An empty segment counts as one to remove: "/a//.." gives "/a". At the root there is
      // nothing to pop and ".." is ignored.
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(std::move(seg));
  }
  std::string out = "/";
  for (const auto& seg : kept) {
    out += seg;
    out += '/';
  }
  // out ends in "/" at this point even with no segment kept, so there is a character to remove.
  if (!trailing) out.pop_back();
  return out;
}

std::string PathSpearetor(std::string_view path) {
  for (auto sep : kSeparators) {
    if (path.find(sep) != std::string_view::npos) return std::string(sep);
  }
  return std::string(kPlatformSeparator);
}

std::string ReplaceAllInvalidSeparetor(std::string path, std::string_view separetor) {
  for (auto sep : kSeparators) {
    if (sep != separetor) path = replaceAll(std::move(path), sep, separetor);
  }
  return path;
}

// A suffix already present is cut and put back, so "a/b" and "a/b/" both give "a/b/". An empty
// path becomes the platform separator alone.
std::string DirPathSuffix(std::string_view path) {
  std::string sep = PathSpearetor(path);
  std::string out(path);
  if (out.size() >= sep.size() && out.compare(out.size() - sep.size(), sep.size(), sep) == 0) {
    out.resize(out.size() - sep.size());
  }
  return out + sep;
}

std::vector<std::string> Split(std::string_view a, std::string_view sep) {
  std::vector<std::string> out;
  if (a.empty()) return out;
  if (sep.empty()) {
    for (size_t i = 0; i < a.size();) {
      size_t n = utf8Len(a, i);
      // An invalid byte becomes a piece of its own, which keeps the loop moving and loses no byte.
      if (n == 0) n = 1;
      out.emplace_back(a.substr(i, n));
      i += n;
    }
    return out;
  }
  size_t pos = 0;
  while (true) {
    size_t hit = a.find(sep, pos);
    if (hit == std::string_view::npos) break;
    out.emplace_back(a.substr(pos, hit - pos));
    pos = hit + sep.size();
  }
  // The rest is added even when empty, so n separators give n + 1 pieces: "/a/" gives "", "a" and
  // "". LiunxPathAbs counts on these empty ends.
  out.emplace_back(a.substr(pos));
  return out;
}

std::string MutilSpaceReplaceSingle(std::string_view a) {
  if (a.size() < 2) return std::string(a);
  std::string out;
  out.reserve(a.size());
  bool prevSpace = false;
  for (size_t i = 0; i < a.size();) {
    size_t n = utf8Len(a, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";  // U+FFFD
      prevSpace = false;
      ++i;
      continue;
    }
    // Only the plain space counts; tabs and line ends pass through and end a run.
    bool space = n == 1 && a[i] == ' ';
    if (!(space && prevSpace)) out.append(a.substr(i, n));
    prevSpace = space;
    i += n;
  }
  return out;
}

std::string Title(std::string_view str) {
  std::string out;
  out.reserve(str.size());
  char prev = ' ';
  for (char c : str) {
    bool boundary = prev == ' ' || prev == '#' || prev == '@' || prev == '_';
    // Taken before the skip below, so a dropped character still marks the next one as a word
    // start. "@" marks one too but is kept: "@ab" gives "@Ab".
    prev = c;
    if (c == ' ' || c == '#' || c == '_') continue;
    if (boundary && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    out += c;
  }
  return out;
}

std::string NewFileNameForTouch(std::string_view prefix) {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(now).count();
  char buf[64];
  std::snprintf(buf, sizeof buf, "%lld_%06lld", static_cast<long long>(us / 1000000),
                static_cast<long long>(us % 1000000));
  return std::string(prefix.empty() ? std::string_view("touch_") : prefix) + buf;
}

double FormatFloat(double f, int prec) {
  char buf[512];
  // The small addition lifts exact halves, which would otherwise go to the even digit: 1.25 at one
  // decimal becomes 1.2501 and reads back as 1.3, not 1.2.
  std::snprintf(buf, sizeof buf, "%.*f", prec < 0 ? 0 : prec, f + 0.0001);
  return std::strtod(buf, nullptr);
}

std::string SizeHuman(int64_t a, std::string_view h) {
  if (a <= 0) return std::to_string(a);
  struct Unit {
    double div;
    const char* letter;
  };
  static constexpr Unit kUnits[] = {{1024.0 * 1024 * 1024 * 1024, "T"},
                                    {1024.0 * 1024 * 1024, "G"},
                                    {1024.0 * 1024, "M"},
                                    {1024.0, "K"},
                                    {1.0, "B"}};
  if (h == "b" || h == "B") return std::to_string(a) + "B";
  for (const auto& u : kUnits) {
    if (u.letter[0] == 'B') break;
    char lower = static_cast<char>(u.letter[0] - 'A' + 'a');
    if (h.size() == 1 && (h[0] == u.letter[0] || h[0] == lower)) {
      return GoFloat(FormatFloat(static_cast<double>(a) / u.div, 1)) + u.letter;
    }
  }
  // Units run from largest to smallest, so the first one below the size wins: 1536 is 1.5 in "K",
  // while exactly 1024 is not above the K divisor and stays in "B".
  for (const auto& u : kUnits) {
    if (u.div < static_cast<double>(a)) {
      return GoFloat(FormatFloat(static_cast<double>(a) / u.div, 1)) + u.letter;
    }
  }
  // Only a size of 1 gets here, as the B divisor is not strictly below it.
  return std::to_string(a) + "B";
}

std::string NumHuman(int64_t a) {
  if (a <= 999) return std::to_string(a);
  // The comparison is strict: 25000 gives 2.5 in "M", but 10000 is still 10 in "K", and exactly
  // 1000 falls through to plain digits.
  if (10000 < a) return GoFloat(FormatFloat(static_cast<double>(a) / 10000, 1)) + "M";
  if (1000 < a) return GoFloat(FormatFloat(static_cast<double>(a) / 1000, 1)) + "K";
  return std::to_string(a);
}

namespace {

bool isParamNameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_' || c == '.';
}

// "token" counts only at the end: "access_token" matches, "token_type" does not.
bool isLinkSecretName(std::string name) {
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name.find("signature") != std::string::npos || name.find("secret") != std::string::npos ||
         (name.size() >= 5 && name.compare(name.size() - 5, 5, "token") == 0);
}

}  // namespace

std::string HideLinkSecrets(std::string text) {
  // "=" does not end a value, so padding such as "ab==" is masked whole. Quotes, blanks and
  // backslashes do, which keeps the text around a quoted link intact.
  static const std::string_view kValueEnd = "&\"'# \t\r\n<>\\";
  for (size_t eq = text.find('='); eq != std::string::npos; eq = text.find('=', eq + 1)) {
    size_t start = eq;
    while (start > 0 && isParamNameChar(text[start - 1])) --start;
    // start == 0 is tested first because text[start - 1] is read after it.
    if (start == 0 || start == eq || (text[start - 1] != '?' && text[start - 1] != '&')) continue;
    if (!isLinkSecretName(text.substr(start, eq - start))) continue;
    size_t end = text.find_first_of(kValueEnd, eq + 1);
    if (end == std::string::npos) end = text.size();
    if (end == eq + 1) continue;
    // The mask holds no "=", so the search resumes correctly from eq + 1 although the text's
    // length may have changed.
    text.replace(eq + 1, end - eq - 1, "****");
  }
  return text;
}

namespace {

// The bytes of the character (or the stray byte) at text[i]; *control tells
// whether EscapeControls writes them escaped.
size_t characterAt(std::string_view text, size_t i, bool* control) {
  auto c = static_cast<unsigned char>(text[i]);
  if (c < 0x80) {
    *control = c < 0x20 || c == 0x7f;
    return 1;
  }
  // A nonzero length proves the continuation bytes exist, so the C1 test below can read text[i +
  // 1] after 0xC2.
  size_t n = utf8Len(text, i);
  if (n == 0) {
    // A byte of no UTF-8 character: a terminal reading 8-bit controls
    // takes 0x80-0x9F as C1 (0x9B starts a control sequence).
    *control = c <= 0x9f;
    return 1;
  }
  *control = c == 0xc2 && static_cast<unsigned char>(text[i + 1]) <= 0x9f;  // U+0080-U+009F
  return n;
}

}  // namespace

std::string EscapeControls(std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    bool control = false;
    size_t n = characterAt(text, i, &control);
    if (!control) {
      out.append(text, i, n);
    } else {
      // Escapes each byte of the character, high half first. Backslashes already in the text are
      // not doubled, so the result cannot be turned back reliably.
      for (size_t k = i; k < i + n; ++k) {
        auto c = static_cast<unsigned char>(text[k]);
        out += "\\x";
        out += kHex[c >> 4];
        out += kHex[c & 0xf];
      }
    }
    i += n;
  }
  return out;
}

// The result falls on a character boundary, so cutting the text there splits no valid character.
size_t ShownAsIsLength(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    bool control = false;
    size_t n = characterAt(text, i, &control);
    if (control) return i;
    i += n;
  }
  return text.size();
}

bool IsValidUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    size_t n = utf8Len(text, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string EscapeBytes(std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    size_t n = utf8Len(text, i);
    if (n == 0) {
      auto c = static_cast<unsigned char>(text[i]);
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
      ++i;
      continue;
    }
    // A valid character can still be a control, so it goes through EscapeControls whole; its bytes
    // taken singly would look invalid.
    out += EscapeControls(text.substr(i, n));
    i += n;
  }
  return out;
}

std::string EscapeControlsInLines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Allowing start == text.size() gives the empty rest after a final line end its own pass, which
  // leaves through the break. A carriage return is escaped: "a\r\n" becomes "a\x0d" and a line
  // end.
  for (size_t start = 0; start <= text.size();) {
    size_t end = std::min(text.find('\n', start), text.size());
    out += EscapeControls(text.substr(start, end - start));
    if (end == text.size()) break;
    out += '\n';
    start = end + 1;
  }
  return out;
}

std::string EnvOr(const char* name, const char* dflt) {
  const char* v = std::getenv(name);
  // dflt must not be null, since the result string is built from it.
  return v != nullptr && *v != '\0' ? v : dflt;
}

std::string StoragePublicSuffix() { return EnvOr("ORVO_STORAGE_PUBLIC_SUFFIX", ".storage.orvo.local"); }

std::string ChangePub2Inner(std::string_view pubUrl) {
  std::string suffix = StoragePublicSuffix();
  // The suffix is read from the environment on each call and is never empty, and its first
  // occurrence counts. "b" + suffix + "/x" becomes "b-internal" + suffix + "/x".
  size_t at = pubUrl.find(suffix);
  if (at == std::string_view::npos || at == 0) return "";
  std::string out(pubUrl.substr(0, at));
  out += "-internal";
  out.append(pubUrl.substr(at));
  return out;
}

}  // namespace orvo::tools
