#include "drive/filter.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <utility>

#include "tools/gofmt.h"

namespace orvo::drive {

namespace {

// The code points of UTF-8 text; a byte that starts no valid sequence stands
// for itself as U+DC80..U+DCFF (which valid UTF-8 never yields), so that any
// name can be matched.
std::u32string decode(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  auto cont = [&](size_t k) { return k < s.size() && (at(k) & 0xC0) == 0x80; };
  for (size_t i = 0; i < s.size();) {
    unsigned c = at(i);
    size_t len = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    char32_t cp = len == 1 ? c : len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
    bool ok = len > 0;
    for (size_t k = 1; ok && k < len; ++k) {
      ok = cont(i + k);
      if (ok) cp = (cp << 6) | (at(i + k) & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not characters.
    if (ok && ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))) {
      ok = false;
    }
    if (!ok) {
      out += static_cast<char32_t>(0xDC00 + c);
      ++i;
      continue;
    }
    out += cp;
    i += len;
  }
  return out;
}

std::string encode(char32_t c) {
  if (c >= 0xDC80 && c <= 0xDCFF) return std::string(1, static_cast<char>(c - 0xDC00));
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

// The names of a relative path; empty names (a leading, doubled or trailing
// "/") are dropped.
std::vector<std::u32string> names(std::string_view path) {
  std::vector<std::u32string> out;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    if (slash > start) out.push_back(decode(path.substr(start, slash - start)));
    start = slash + 1;
  }
  return out;
}

int (*namedClass(const std::u32string& name))(int) {
  static const std::pair<const char32_t*, int (*)(int)> table[] = {
      {U"alnum", isalnum}, {U"alpha", isalpha}, {U"blank", isblank}, {U"cntrl", iscntrl},
      {U"digit", isdigit}, {U"graph", isgraph}, {U"lower", islower}, {U"print", isprint},
      {U"punct", ispunct}, {U"space", isspace}, {U"upper", isupper}, {U"xdigit", isxdigit},
  };
  for (const auto& [n, fn] : table) {
    if (name == n) return fn;
  }
  return nullptr;
}

Error invalid(const std::string& pattern, const std::string& why) {
  return Error::New("invalid pattern \"" + pattern + "\": " + why);
}

// strerror text with its first letter in lower case, as the file errors read.
std::string errnoText(int err) {
  std::string s = std::strerror(err);
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

// The classic wildcard walk over a pattern of items that match one unit of
// the text each and stars that match any run of units: on a mismatch the
// last star takes one more unit and the rest is tried again. Linear in the
// text times the pattern at worst, never exponential. isStar(p) tells whether item p is a
// star, one(p, n) whether item p matches unit n.
template <class IsStar, class One>
bool wildMatch(size_t items, size_t units, IsStar isStar, One one) {
  constexpr size_t kNone = static_cast<size_t>(-1);
  size_t p = 0, n = 0, starP = kNone, starN = 0;
  while (n < units) {
    if (p < items && isStar(p)) {
      starP = p++;
      starN = n;
    } else if (p < items && one(p, n)) {
      ++p;
      ++n;
    } else if (starP == kNone) {
      return false;
    } else {
      p = starP + 1;
      n = ++starN;
    }
  }
  while (p < items && isStar(p)) ++p;
  return p == items;
}

// The whole of an exclude file, read with a bound: a regular file or a pipe
// (a named one, "<(...)", a piped standard input) of at most kMaxExcludeFileBytes;
// a pipe that gives nothing for `wait` is given up. Anything else (a device,
// a socket, a folder) is refused before a byte is read, so that neither
// /dev/zero nor a terminal can hold the command.
Result<std::string> readExcludeFile(const std::string& file, std::chrono::milliseconds wait) {
  auto cannot = [&](int err) {
    return Error::New("cannot read the exclude file " + file + ": " + errnoText(err), tools::KindOfErrno(err));
  };
  // Without O_NONBLOCK a named pipe that no one writes to holds the open itself.
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return {"", cannot(errno)};
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (fstat(fd, &st) != 0) return {"", cannot(errno)};
  if (S_ISDIR(st.st_mode)) return {"", cannot(EISDIR)};
  const bool pipe = S_ISFIFO(st.st_mode);
  if (!pipe && !S_ISREG(st.st_mode)) {
    return {"", Error::New("the exclude file " + file + " is not a regular file or a pipe")};
  }
  const auto tooLarge = [&] {
    return Error::New("the exclude file " + file + " holds more than " + std::to_string(PathFilter::kMaxExcludeFileBytes) +
                      " bytes (1 MiB), the most it may hold");
  };
  if (S_ISREG(st.st_mode) && st.st_size > static_cast<off_t>(PathFilter::kMaxExcludeFileBytes)) return {"", tooLarge()};
  std::string text;
  char buf[16384];
  for (;;) {
    if (pipe) {
      struct pollfd pfd = {fd, POLLIN, 0};
      int ready = ::poll(&pfd, 1, static_cast<int>(wait.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) return {"", cannot(errno)};
      if (ready == 0) {
        return {"", Error::New("the exclude file " + file + " gave nothing for " + tools::GoDuration(wait))};
      }
    }
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return {"", cannot(errno)};
    if (n == 0) break;
    if (text.size() + static_cast<size_t>(n) > PathFilter::kMaxExcludeFileBytes) return {"", tooLarge()};
    text.append(buf, static_cast<size_t>(n));
  }
  return {std::move(text), Error()};
}

}  // namespace

bool PathFilter::Class::Has(char32_t c) const {
  bool in = false;
  for (const auto& [lo, hi] : ranges) in = in || (c >= lo && c <= hi);
  for (auto fn : named) in = in || (c < 0x80 && fn(static_cast<int>(c)));
  return in != negated;
}

Result<PathFilter::Rule> PathFilter::parse(Kind kind, const std::string& pattern) {
  if (pattern.size() > kMaxPatternBytes) {
    return {{}, Error::New("a pattern of " + std::to_string(pattern.size()) + " bytes is longer than " +
                           std::to_string(kMaxPatternBytes) + " bytes (4 KiB), the most one may hold")};
  }
  Rule rule;
  rule.kind = kind;
  std::u32string p = decode(pattern);
  if (p.empty()) return {{}, invalid(pattern, "it is empty")};
  // Trailing slashes: folders only. (An escaped "/" is still a separator, so
  // "\/" at the end counts as well.)
  while (!p.empty() && p.back() == U'/') {
    rule.folderOnly = true;
    p.pop_back();
  }
  bool anchored = !p.empty() && p.front() == U'/';

  // Tokens, with U'/' standing for a separator (kChar) to be split on below.
  std::vector<Token> tokens;
  std::vector<bool> escaped;  // per token: written with "\" (never a separator or "**")
  for (size_t i = 0; i < p.size(); ++i) {
    char32_t c = p[i];
    Token t;
    bool esc = false;
    if (c == U'\\') {
      if (i + 1 == p.size()) return {{}, invalid(pattern, "it ends with a lone \\")};
      t.ch = p[++i];
      esc = t.ch != U'/';
    } else if (c == U'*') {
      t.type = Token::kStar;
    } else if (c == U'?') {
      t.type = Token::kAny;
    } else if (c == U'[') {
      Class cls;
      size_t j = i + 1;
      if (j < p.size() && (p[j] == U'!' || p[j] == U'^')) {
        cls.negated = true;
        ++j;
      }
      bool closed = false;
      for (bool first = true; j < p.size(); first = false) {
        char32_t m = p[j];
        if (m == U']' && !first) {
          closed = true;
          break;
        }
        if (m == U'[' && j + 1 < p.size() && p[j + 1] == U':') {
          size_t end = p.find(U":]", j + 2);
          if (end == std::u32string::npos) return {{}, invalid(pattern, "the [: of a named class is not closed")};
          std::u32string name = p.substr(j + 2, end - j - 2);
          auto fn = namedClass(name);
          if (!fn) {
            std::string n;
            for (char32_t x : name) n += encode(x);
            return {{}, invalid(pattern, "there is no class [:" + n + ":]")};
          }
          cls.named.push_back(fn);
          j = end + 2;
          continue;
        }
        if (m == U'\\') {
          if (++j == p.size()) break;
          m = p[j];
        }
        char32_t lo = m, hi = m;
        ++j;
        // "a-z"; a "-" before the closing "]" is itself.
        if (j + 1 < p.size() && p[j] == U'-' && p[j + 1] != U']') {
          hi = p[j + 1];
          j += 2;
          if (hi == U'\\') {
            if (j == p.size()) break;
            hi = p[j++];
          }
          if (hi < lo) return {{}, invalid(pattern, "the range " + encode(lo) + "-" + encode(hi) + " is backwards")};
        }
        cls.ranges.emplace_back(lo, hi);
      }
      if (!closed) return {{}, invalid(pattern, "the [ is not closed")};
      t.type = Token::kClass;
      t.cls = rule.classes.size();
      rule.classes.push_back(std::move(cls));
      i = j;
    } else {
      t.ch = c;
    }
    tokens.push_back(t);
    escaped.push_back(esc);
  }

  // Names between separators; "**" alone between them is a globstar when the
  // pattern has a separator at all (gitignore reads a lone "**" as "*").
  auto isSep = [&](size_t k) { return tokens[k].type == Token::kChar && tokens[k].ch == U'/' && !escaped[k]; };
  bool hasSep = false;
  for (size_t k = 0; k < tokens.size(); ++k) hasSep = hasSep || isSep(k);
  if (hasSep) anchored = true;
  std::vector<Segment> segs;
  for (size_t k = 0; k <= tokens.size();) {
    size_t end = k;
    while (end < tokens.size() && !isSep(end)) ++end;
    if (end > k) {
      Segment s;
      if (hasSep && end - k == 2 && tokens[k].type == Token::kStar && tokens[k + 1].type == Token::kStar) {
        s.globstar = true;
      } else {
        for (size_t m = k; m < end; ++m) {
          if (tokens[m].type == Token::kStar && !s.tokens.empty() && s.tokens.back().type == Token::kStar) continue;
          s.tokens.push_back(tokens[m]);
        }
      }
      if (!(s.globstar && !segs.empty() && segs.back().globstar)) segs.push_back(std::move(s));
    }
    k = end + 1;
  }
  if (segs.empty()) return {{}, invalid(pattern, "it matches nothing")};
  // A pattern without a separator matches the last name at any depth.
  if (!anchored) segs.insert(segs.begin(), Segment{true, {}});
  // A trailing "**" is everything below, not the folder itself: one name or more.
  if (segs.back().globstar) {
    segs.back() = Segment{false, {Token{Token::kStar, 0, 0}}};
    segs.push_back(Segment{true, {}});
  }
  rule.segments = std::move(segs);
  return {std::move(rule), Error()};
}

Error PathFilter::Add(Kind kind, const std::string& pattern) {
  auto [rule, err] = parse(kind, pattern);
  if (err) return err;
  includes_ = includes_ || kind == Kind::kInclude;
  rules_.push_back(std::move(rule));
  return Error();
}

Error PathFilter::AddExcludeFrom(const std::string& file, std::chrono::milliseconds pipeWait) {
  auto [text, err] = readExcludeFile(file, pipeWait);
  if (err) return err;
  // All or nothing: a bad line leaves the filter as it was.
  std::vector<Rule> rules;
  size_t lineNo = 0;
  for (size_t start = 0; start < text.size();) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    std::string line = text.substr(start, nl - start);
    start = nl + 1;
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    // Trailing blanks go unless the last one is escaped ("a\ " keeps one).
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) {
      size_t slashes = 0;
      while (slashes + 1 < line.size() && line[line.size() - 2 - slashes] == '\\') ++slashes;
      if (slashes % 2 == 1) break;
      line.pop_back();
    }
    if (line.empty()) continue;
    const std::string where = file + ":" + std::to_string(lineNo) + ": ";
    if (line[0] == '!') {
      return Error::New(where + "\"" + line +
                        "\": a rule that starts with \"!\" is not read here; write it as --include, or as \\! for a "
                        "name that starts with \"!\"");
    }
    auto [rule, err] = parse(Kind::kExclude, line);
    if (err) return Error::Wrap(err, where + err.text());
    rules.push_back(std::move(rule));
  }
  for (Rule& r : rules) rules_.push_back(std::move(r));
  return Error();
}

bool PathFilter::matchName(const Rule& r, const Segment& s, const std::u32string& name) {
  const std::vector<Token>& t = s.tokens;
  return wildMatch(
      t.size(), name.size(), [&](size_t p) { return t[p].type == Token::kStar; },
      [&](size_t p, size_t n) {
        const Token& k = t[p];
        return k.type == Token::kAny || (k.type == Token::kChar && k.ch == name[n]) ||
               (k.type == Token::kClass && r.classes[k.cls].Has(name[n]));
      });
}

bool PathFilter::matches(const Rule& r, const std::vector<std::u32string>& path) {
  // One level up: names for characters, "**" for "*".
  const std::vector<Segment>& s = r.segments;
  return wildMatch(
      s.size(), path.size(), [&](size_t p) { return s[p].globstar; },
      [&](size_t p, size_t n) { return matchName(r, s[p], path[n]); });
}

bool PathFilter::decide(std::string_view relpath, bool isFolder) const {
  std::vector<std::u32string> path = names(relpath);
  if (path.empty()) return true;  // the root itself
  for (const Rule& r : rules_) {
    if (r.folderOnly && !isFolder) continue;
    if (matches(r, path)) return r.kind == Kind::kInclude;
  }
  return isFolder || !includes_;
}

bool PathFilter::Folder(std::string_view relpath) const { return decide(relpath, true); }

bool PathFilter::File(std::string_view relpath) const { return decide(relpath, false); }

bool PathFilter::Keep(std::string_view relpath, bool isFolder) const {
  for (size_t slash = relpath.find('/'); slash != std::string_view::npos; slash = relpath.find('/', slash + 1)) {
    if (slash > 0 && !Folder(relpath.substr(0, slash))) return false;
  }
  return isFolder ? Folder(relpath) : File(relpath);
}

}  // namespace orvo::drive
