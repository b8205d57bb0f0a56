// The words of an interactive shell line, split as a POSIX shell splits
// them: 'single quotes' keep everything as it is, "double quotes" keep all
// but a backslash before ", \, $ or `, and a backslash outside quotes keeps
// the character after it; so "a b", 'a b' and a\ b are one word. The only
// separator is the blank (a tab belongs to its word, as it always has), and
// nothing is expanded. A line without quotes or backslashes splits at its
// blanks exactly as before such words existed.
//
// Also the other way round: a name written so that the splitting gives it
// back, for completion to insert. Pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvo::cmd {

struct ShellWords {
  std::vector<std::string> words;  // as the command gets them
  // Where the last word begins in the line: the line's length when it ends
  // in a separator (the word being typed is then empty and not in words).
  size_t lastStart = 0;
  // The quote the line ends inside: '\0' for none, '\'' or '"'.
  char openQuote = '\0';
  // Whether the line ends in a separator (the next word has not begun).
  bool endsInBlank = true;
};

// Whether a line holds a quote or a backslash (else it is split at blanks alone).
bool HasQuoting(std::string_view line);

// The words of a line. A quote left open ends the last word (see openQuote).
ShellWords SplitShellWords(std::string_view line);

// Whether the character at index is quoted: inside quotes, or after a
// backslash that escapes it. Quote characters themselves count as quoted.
bool IsQuotedAt(std::string_view line, size_t index);

// text written to stand inside the quote `quote` ('\0', '\'' or '"') so that
// splitting gives it back: outside quotes, a backslash before each blank,
// quote and backslash; inside double quotes before " and \; inside single
// quotes a ' closes the quote, is escaped and opens it again.
std::string EscapeForShell(std::string_view text, char quote);
// The same for bash, which reads more: outside quotes every character but
// letters, digits, "_./:@%+=,-" and bytes of UTF-8 characters gets its
// backslash (file name patterns, "$", "~", "!" ... stay text); inside double
// quotes ", \, $ and ` do. A control character (a line end, a tab) is
// written as $'\n' (inside a quote: the quote closed before it and opened
// again after it), so the text stays on one line and one word.
std::string EscapeForBash(std::string_view text, char quote);

}  // namespace orvo::cmd
