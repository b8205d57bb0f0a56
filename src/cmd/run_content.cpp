// cat, xxd/hex and sha1.
#include "cmd/run_content.h"

#include <re2/re2.h>

#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "cmd/program.h"
#include "cmd/path.h"
#include "drive/context.h"
#include "drive/hash_cache.h"
#include "drive/session.h"
#include "orvolog/log.h"
#include "tools/gofmt.h"

namespace orvo::cmd {

namespace {

// Prints byte ranges of remote files as text or as a hexadecimal dump, and the SHA-1 digest of a
// local file. catRun and xxdRun check the range flag through verifyRange and take their arguments
// in order: a local path goes to the system's program, a remote one is looked up, cut to the
// file's size, fetched, and formatted by DecodeForCat or HexDump. A failed local program is
// remembered and returned after the loop, while a remote failure ends the command at once. sha1Run
// stands apart and reads no range.
void out(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

// A decimal 64-bit number, or 0 for anything else ("?", "+", "", "1 2").
int64_t numberOr0(const std::string& text) {
  const char* b = text.data();
  const char* e = b + text.size();
  // from_chars accepts no leading plus, so it is stepped over here; a lone "+" then leaves nothing
  // to read and gives 0.
  if (b != e && *b == '+') ++b;
  int64_t n = 0;
  auto [end, ec] = std::from_chars(b, e, n);
  return (b == e || ec != std::errc() || end != e) ? 0 : n;
}

// Digits that name an offset beyond the 64-bit range.
bool outOfRange(const std::string& text) {
  const char* b = text.data();
  const char* e = b + text.size();
  if (b != e && *b == '+') ++b;
  int64_t n = 0;
  // numberOr0 turns an overflow into 0 like any unreadable text, so it has to be told apart here:
  // 9223372036854775808 is out of range, "" and "?" are not.
  return std::from_chars(b, e, n).ec == std::errc::result_out_of_range;
}

Error rangeInvalid(const std::string& text) {
  orvolog::Errorv("Error", tools::GoSprintf("range=%s invalid", text));
  return Error::New(tools::GoSprintf("verifyRange, range=%s invalid", text));
}

// Length of the valid UTF-8 character at s[i], or 0 when s[i] begins none.
size_t utf8Length(const std::string& s, size_t i) {
  auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  // The bound is tested before the byte is read, so a character cut off at the end of the string
  // gives 0 instead of a read past it.
  auto cont = [&](size_t k, unsigned lo = 0x80, unsigned hi = 0xBF) {
    return k < s.size() && at(k) >= lo && at(k) <= hi;
  };
  unsigned c = at(i);
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return cont(i + 1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    // The second byte has a narrower range after two lead bytes: E0 needs A0 or more, which rules
    // out overlong forms, and ED needs 9F or less, which rules out surrogates. ED A0 80 therefore
    // gives 0.
    unsigned lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
    return cont(i + 1, lo, hi) && cont(i + 2) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    // F0 needs 90 or more against overlong forms, and F4 needs 8F or less to stay within U+10FFFF.
    unsigned lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
    return cont(i + 1, lo, hi) && cont(i + 2) && cont(i + 3) ? 4 : 0;
  }
  return 0;
}

// Finds the item at a remote argument for cat and xxd.
Result<client::BaseFileResponse> lookUp(drive::Context& ctx, const PathArg& p) {
  auto [item, err] = drive::DefaultFile.GetFileInfoByPath(&ctx, p.spath, p.driveID);
  if (err) orvolog::Errorv("Call", "drive.DefaultFile.GetFileInfoByPath", "Error", err);
  return {std::move(item), err};
}

Result<std::string> fetch(drive::Context& ctx, const PathArg& p, const client::BaseFileResponse& item, int64_t first,
                          int64_t last) {
  auto [bytes, err] = drive::DefaultFile.GetFileContents(&ctx, p.driveID, item.FileId.value_or(""),
                                                         item.Name.value_or(""),
                                                         tools::GoSprintf("%d-%d", first, last));
  if (err) orvolog::Errorv("Call", "drive.DefaultFile.GetFileContents", "Error", err);
  return {std::move(bytes), err};
}

}  // namespace

Result<ByteRange> verifyRangeText(const std::string& text) {
  static const RE2 re(R"((^[0?+]|^[1-9{1}][0-9]*)-($[1-9\t\n\v\f\r ]|[0-9\t\n\v\f\r ]*))");
  if (!re.ok()) {
    Error e = Error::New(re.error());
    orvolog::Errorv("Call", "regexp.Compile", "Error", e);
    return {{}, e};
  }
  re2::StringPiece match;
  // The search is unanchored, so the size comparison is what makes the match cover the whole text.
  // A match also guarantees a dash for the split below.
  if (!re.Match(text, 0, text.size(), RE2::UNANCHORED, &match, 1) || match.size() != text.size()) {
    orvolog::Errorv("Call", "reg.FindAllString", "Error", tools::GoSprintf("range=%s invalid", text));
    return {{}, Error::New(tools::GoSprintf("verifyRange, range=%s invalid", text))};
  }
  size_t dash = text.find('-');
  std::string second = text.substr(dash + 1);
  // An offset too large to read is no offset at all: it must not start the
  // range at byte 0.
  if (outOfRange(text.substr(0, dash)) || outOfRange(second)) return {{}, rangeInvalid(text)};
  // A first part of "?" or "+" passes the pattern and reads as 0, so "?-32" starts at byte 0.
  ByteRange r{numberOr0(text.substr(0, dash)), numberOr0(second)};
  // An empty end also reads as 0 and must not be refused for lying below the start: "1000-"
  // passes, "20-10" does not.
  if (r.right < r.left && !second.empty()) return {{}, rangeInvalid(text)};
  // A window that would end past the largest offset names no bytes of any file.
  if (r.right == 0 && r.left > std::numeric_limits<int64_t>::max() - 1024) return {{}, rangeInvalid(text)};
  // "1000-" becomes 1000 to 2024. The check above keeps this sum from overflowing.
  int64_t end = r.right == 0 ? r.left + 1024 : r.right;
  if (end - r.left > 1024) return {{}, rangeInvalid(text)};
  return {ByteRange{r.left, end}, Error()};
}

Result<ByteRange> verifyRange(const cli::Command& cmd) {
  auto [text, err] = cmd.GetString("range");
  // With (0, 0) the window is empty, so catRun and xxdRun fetch nothing for their remote
  // arguments.
  if (err) return {ByteRange{}, Error()};
  return verifyRangeText(text);
}

std::string DecodeForCat(const std::string& bytes) {
  std::string text;
  for (size_t i = 0; i < bytes.size();) {
    // A length of 0 escapes this one byte and resumes at the next, so a broken lead byte does not
    // swallow what follows. Bytes 41 FF 42 become A\xFF followed by B.
    if (size_t n = utf8Length(bytes, i)) {
      text.append(bytes, i, n);
      i += n;
    } else {
      // Bytes below 0x80 are valid by themselves, so an escaped byte has two hex digits without
      // padding.
      text += tools::GoSprintf("\\x%X", static_cast<int64_t>(static_cast<unsigned char>(bytes[i])));
      ++i;
    }
  }
  return text;
}

std::string HexDump(const std::string& bytes, int64_t left) {
  if (bytes.empty()) return "";
  std::string dump = tools::GoSprintf("%08x: ", left);
  for (size_t i = 0; i < bytes.size(); ++i) {
    dump += tools::GoSprintf("%02x", static_cast<int64_t>(static_cast<unsigned char>(bytes[i])));
    if ((i + 1) % 2 == 0) dump += " ";
    // A new row starts only when bytes remain, which avoids an offset with nothing after it. For
    // 17 bytes read at offset 0, the second row begins with 00000010.
    if ((i + 1) % 16 == 0 && i + 1 < bytes.size())
      dump += tools::GoSprintf("\n%08x: ", left + static_cast<int64_t>(i) + 1);
  }
  return dump;
}

Error catLocal(const std::string& path) {
  auto [full, err] = LocalFullPath(path);
  if (err) return err;
  // The range is not passed on: a local file is handed to the system's program whole.
  return RunProgram({"cat", full});
}

Error xxdLocal(const std::string& path) {
  auto [full, err] = LocalFullPath(path);
  if (err) return err;
  return RunProgram({"xxd", full});
}

Error catRun(cli::Command& cmd, const std::vector<std::string>& args) {
  auto [range, rangeErr] = verifyRange(cmd);
  if (rangeErr) {
    orvolog::Errorv("Call", "verifyRange", "Error", rangeErr);
    return rangeErr;
  }
  // The range is captured by name because C++17 does not let a lambda capture a structured binding
  // through a plain [&].
  return drive::RunFramed(cmd.Name(), [&, &range = range](drive::Context& ctx) -> Error {
    Error localFailed;  // the system's cat has printed its own message
    for (const auto& arg : args) {
      PathArg p = parsePath(arg);
      if (p.e) return p.e;
      if (!p.remote) {
        // The loop goes on after a local failure; a later one replaces it, and the last is
        // returned.
        if (Error e = catLocal(p.spath)) localFailed = drive::AsReported(e);
        continue;
      }
      orvolog::Debugv("Command", tools::GoSprintf("cat %s:%s", p.driveID, p.spath));
      auto [item, err] = lookUp(ctx, p);
      if (err) return err;
      if (item.Type.value_or("") == "folder") {
        orvolog::Errorv("Error", arg + ": Is a directory");
        return Error::New(tools::GoSprintf("catRun, %s: Is a directory", arg));
      }
      int64_t size = item.Size.value_or(0);
      // A file that ends before the range is skipped without a heading or an error.
      if (range.left >= size) continue;
      // cat reads three times the window; the sum stops at the file's end.
      const int64_t span = 3 * (range.right - range.left);
      // The start is compared with the maximum less the span, because adding first could overflow.
      // With range 0-1024 and a file of 2000 bytes, last is 3072 and is then lowered to 1999.
      int64_t last = range.left > std::numeric_limits<int64_t>::max() - span ? size - 1 : range.left + span;
      if (last >= size) last = size - 1;
      if (range.left >= last) continue;
      auto [bytes, fetchErr] = fetch(ctx, p, item, range.left, last);
      if (fetchErr) return fetchErr;
      out(tools::GoSprintf("orvocli cat %s:\n", arg) + DecodeForCat(bytes) + "\n");
    }
    return localFailed;
  });
}

Error xxdRun(cli::Command& cmd, const std::vector<std::string>& args) {
  return drive::RunFramed(cmd.Name(), [&](drive::Context& ctx) -> Error {
    auto [range, rangeErr] = verifyRange(cmd);
    if (rangeErr) return rangeErr;
    Error localFailed;  // the system's xxd has printed its own message
    for (const auto& arg : args) {
      PathArg p = parsePath(arg);
      if (p.e) return p.e;
      if (!p.remote) {
        if (Error e = xxdLocal(p.spath)) localFailed = drive::AsReported(e);
        continue;
      }
      orvolog::Errorv("Command", "xxd[hex]");
      auto [item, err] = lookUp(ctx, p);
      if (err) return err;
      if (item.Type.value_or("") == "folder") return Error::New(tools::GoSprintf("%s: Is a directory", arg));
      int64_t size = item.Size.value_or(0);
      if (range.left >= size) continue;
      // Unlike cat, the dump keeps to the window as given. No overflow guard is needed, as
      // verifyRangeText has already bounded right.
      int64_t last = range.right >= size ? size - 1 : range.right;
      if (range.left >= last) continue;
      auto [bytes, fetchErr] = fetch(ctx, p, item, range.left, last);
      if (fetchErr) return fetchErr;
      out(HexDump(bytes, range.left) + "\n");
    }
    return localFailed;
  });
}

Error sha1Run(cli::Command& cmd, const std::vector<std::string>& args) {
  return drive::RunFramed(cmd.Name(), [&](drive::Context&) -> Error {
    if (args.empty()) return Error();
    PathArg p = parsePath(args[0]);
    if (p.e) return p.e;
    // Always read: the command is how a user checks a file, so it never takes
    // the cache's word; what it reads refreshes the cache.
    auto [sum, err] = drive::Sha1OfLocalFile(LocalArgPath(p.spath), /*force=*/true, drive::HashCache::Default());
    if (err) return err;
    out(tools::GoSprintf("%s sha1:", p.spath) + sum.sha1 + "\n");
    return Error();
  });
}

}  // namespace orvo::cmd
