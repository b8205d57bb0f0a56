// The --include and --exclude filters of a transfer: gitignore-style patterns
// matched against paths relative to the source root ("a/b/c.txt", no leading
// "/", "/" between names).
//
// Patterns:
//   *       any run of characters but "/" (names starting with "." included)
//   ?       one character but "/" (a character, not a byte, of UTF-8 text)
//   [...]   one character of a class: "[abc]", ranges "[a-z]", named classes
//           "[[:digit:]]", negation "[!a-z]" or "[^a-z]"; a "]" first in the
//           class is a member, "\" escapes inside it
//   **      as a whole name between slashes, any number of folders: "**/x"
//           (x at any depth), "a/**/b" (b anywhere below a, a/b too), "a/**"
//           (everything below a, not a itself); elsewhere it is a "*"
//   \c      the character c itself ("\*", "\[", "\ ", "\\")
// A leading "/" anchors the pattern at the root ("/build" is the top-level
// build only). A pattern with a "/" anywhere but at its end is anchored as
// well ("docs/*.md" is docs/ of the root). A pattern without "/" matches the
// last name of the path at any depth ("*.o" matches a.o and x/y/a.o). A
// trailing "/" makes the pattern match folders only ("cache/").
//
// Decisions. Rules are tried in the order they were added; the first whose
// pattern matches the path decides: an include keeps it, an exclude leaves
// it out.
//   - A folder that an exclude rule matches is not walked: nothing below it
//     is copied, compared or deleted. A folder that no rule matches is
//     walked, also when include rules are given: "--include '*.txt'" keeps
//     the .txt files at every depth. So a folder is left out only by a rule
//     that matches the folder itself, never because no include matched it.
//     (An exclude such as "*" matches folders too: "--include '*.txt'
//     --exclude '*'" stops at the first folder; "--include '*/'" before it
//     keeps walking.)
//   - A file that no rule matches is kept when no include rule is given and
//     left out when one is. Folder-only rules ("x/") never match files.
//   - With include rules given, a folder that is walked but matched by no
//     rule holds only what its files' rules select; it is not itself
//     selected (the engine decides whether an empty one is made).
// Folder() and File() judge one path alone; the walk asks Folder() for each
// folder before going into it. Keep() judges a path and its folders, for a
// path met outside a walk.
//
// Errors (an unclosed "[", a backwards range, a lone "\" at the end, an
// empty pattern) name the pattern. A pattern longer than kMaxPatternBytes is
// an error too. Building a filter is not thread-safe; a built filter is
// read-only and may be shared by any number of threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "tools/error.h"

namespace orvo::drive {

class PathFilter {
 public:
  enum class Kind { kInclude, kExclude };

  // The longest pattern, in bytes (4 KiB).
  static constexpr size_t kMaxPatternBytes = 4096;
  // The largest exclude file, in bytes (1 MiB).
  static constexpr size_t kMaxExcludeFileBytes = 1 << 20;
  // How long a pipe named as an exclude file may give nothing.
  static constexpr std::chrono::milliseconds kPipeWait{30000};

  // Adds a rule after those added so far (--include, --exclude).
  Error Add(Kind kind, const std::string& pattern);
  // Adds one exclude rule per line of file, in order (--exclude-from): blank
  // lines and lines starting with "#" are skipped, trailing blanks are
  // dropped unless escaped with "\", a "\r" before the line end is dropped.
  // A line starting with "!" is an error (gitignore's re-inclusion is written
  // as --include here; "\!" is a name starting with "!"). Errors name the
  // file, and the line for a bad pattern: "FILE:3: invalid pattern ...".
  // The file is a regular file or a pipe of at most kMaxExcludeFileBytes,
  // read no further than that; a pipe that gives nothing for pipeWait is
  // given up; anything else is refused unread.
  Error AddExcludeFrom(const std::string& file, std::chrono::milliseconds pipeWait = kPipeWait);

  bool empty() const { return rules_.empty(); }
  bool HasIncludes() const { return includes_; }

  // Whether the folder at relpath is walked.
  bool Folder(std::string_view relpath) const;
  // Whether the file at relpath is kept.
  bool File(std::string_view relpath) const;
  // Whether every folder above relpath is walked and relpath itself kept.
  bool Keep(std::string_view relpath, bool isFolder) const;

 private:
  struct Token {
    enum Type { kChar, kAny, kStar, kClass } type = kChar;
    char32_t ch = 0;
    size_t cls = 0;  // index into Rule::classes for kClass
  };
  struct Class {
    bool negated = false;
    std::vector<std::pair<char32_t, char32_t>> ranges;
    std::vector<int (*)(int)> named;  // <cctype> tests, for ASCII
    bool Has(char32_t c) const;
  };
  struct Segment {
    bool globstar = false;  // "**": any number of names
    std::vector<Token> tokens;
  };
  struct Rule {
    Kind kind = Kind::kExclude;
    bool folderOnly = false;
    std::vector<Segment> segments;
    std::vector<Class> classes;
  };

  static Result<Rule> parse(Kind kind, const std::string& pattern);
  static bool matchName(const Rule& r, const Segment& s, const std::u32string& name);
  static bool matches(const Rule& r, const std::vector<std::u32string>& names);
  bool decide(std::string_view relpath, bool isFolder) const;

  std::vector<Rule> rules_;
  bool includes_ = false;
};

}  // namespace orvo::drive
