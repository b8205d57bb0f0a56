#include "cmd/shell_words.h"

namespace orvo::cmd {

namespace {

// Inside double quotes a backslash escapes only these.
bool escapableInDoubleQuotes(char c) { return c == '"' || c == '\\' || c == '$' || c == '`'; }

// Walks a line and tells `at` for every character whether it is quoted.
// Returns the split.
template <class At>
ShellWords scan(std::string_view line, At at) {
  ShellWords out;
  std::string word;
  bool inWord = false;
  char quote = '\0';
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quote == '\'') {
      at(i, true);
      if (c == '\'') quote = '\0';
      else word += c;
      continue;
    }
    if (quote == '"') {
      at(i, true);
      if (c == '"') {
        quote = '\0';
      } else if (c == '\\' && i + 1 < line.size() && escapableInDoubleQuotes(line[i + 1])) {
        at(++i, true);
        word += line[i];
      } else {
        word += c;
      }
      continue;
    }
    if (c == ' ') {
      at(i, false);
      if (inWord) out.words.push_back(std::move(word));
      word.clear();
      inWord = false;
      continue;
    }
    if (!inWord) out.lastStart = i;
    inWord = true;
    if (c == '\\' && i + 1 < line.size()) {
      at(i, false);
      at(++i, true);
      word += line[i];
    } else if (c == '\'' || c == '"') {
      at(i, true);
      quote = c;
    } else {
      at(i, false);
      word += c;  // a backslash that ends the line stays as it is
    }
  }
  out.openQuote = quote;
  out.endsInBlank = !inWord;
  if (inWord) out.words.push_back(std::move(word));
  else out.lastStart = line.size();
  return out;
}

}  // namespace

bool HasQuoting(std::string_view line) { return line.find_first_of("'\"\\") != std::string_view::npos; }

ShellWords SplitShellWords(std::string_view line) {
  return scan(line, [](size_t, bool) {});
}

bool IsQuotedAt(std::string_view line, size_t index) {
  bool quoted = false;
  scan(line.substr(0, index + 1), [&](size_t i, bool q) {
    if (i == index) quoted = q;
  });
  return quoted;
}

std::string EscapeForShell(std::string_view text, char quote) {
  std::string out;
  for (char c : text) {
    if (quote == '\'') {
      out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    } else if (quote == '"') {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    } else {
      if (c == ' ' || c == '\'' || c == '"' || c == '\\') out += '\\';
      out += c;
    }
  }
  return out;
}

namespace {

// A control character as bash's $'...' writes it ($'\n', $'\t', $'\x01').
std::string ansiC(unsigned char c) {
  switch (c) {
    case '\n': return "$'\\n'";
    case '\t': return "$'\\t'";
    case '\r': return "$'\\r'";
    default: break;
  }
  static const char kHex[] = "0123456789abcdef";
  return std::string("$'\\x") + kHex[c >> 4] + kHex[c & 15] + "'";
}

bool isControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

}  // namespace

std::string EscapeForBash(std::string_view text, char quote) {
  std::string out;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (isControl(c)) {
      // Outside a quote, or after closing the open one and before opening it again.
      out += quote == '\0' ? ansiC(c) : std::string(1, quote) + ansiC(c) + quote;
      continue;
    }
    if (quote == '\'') {
      out += EscapeForShell(std::string_view(&ch, 1), quote);
      continue;
    }
    bool plain = c >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 std::string_view("_./:@%+=,-").find(ch) != std::string_view::npos;
    if (quote == '"') plain = std::string_view("\"\\$`").find(ch) == std::string_view::npos;
    if (!plain) out += '\\';
    out += ch;
  }
  return out;
}

}  // namespace orvo::cmd
