// Shell lines split as a POSIX shell splits words, names written back for
// completion, and the shell running and completing such lines.
#include <gtest/gtest.h>

#include <sstream>

#include "cmd/lineedit.h"
#include "cmd/shell.h"
#include "cmd/shell_words.h"
#include "shell_capture.h"
#include "support/process.h"

namespace orvo::cmd {
namespace {

using Words = std::vector<std::string>;

// Each row pins the words together with where the last one begins and whether it is still open.
// The rules in play: adjoining quoted and bare pieces join into one word, an empty pair of quotes
// is a word of its own, and in double quotes a backslash stays when it has nothing to escape, so
// \x keeps it.
TEST(ShellWords, SplitsAsAShellDoes) {
  struct Case {
    std::string line;
    Words words;
    // The quote character still open at the end of the line, or NUL when none is.
    char openQuote;
    bool endsInBlank;
    // Byte offset at which the last word starts as typed, its opening quote included. After a
    // trailing blank, or on an empty line, it is the length of the line: 10 for the first row.
    size_t lastStart;
  };
  const std::vector<Case> cases = {
      {"ls   a  b ", {"ls", "a", "b"}, '\0', true, 10},
      {"ls \"a b\"", {"ls", "a b"}, '\0', false, 3},
      {"ls 'a b'", {"ls", "a b"}, '\0', false, 3},
      {"ls a\\ b", {"ls", "a b"}, '\0', false, 3},
      {"ls x\"a b\"y'c d'", {"ls", "xa byc d"}, '\0', false, 3},
      {"ls '' \"\"", {"ls", "", ""}, '\0', false, 6},
      {"ls 'it''s' \"say \\\"hi\\\" \\x\"", {"ls", "its", "say \"hi\" \\x"}, '\0', false, 11},
      {"ls 'a \\ b'", {"ls", "a \\ b"}, '\0', false, 3},
      {"ls \\'a \\\\", {"ls", "'a", "\\"}, '\0', false, 7},
      {"ls a\tb", {"ls", "a\tb"}, '\0', false, 3},  // a tab is no separator
      {"ls trailing\\", {"ls", "trailing\\"}, '\0', false, 3},
      {"ls \"my fo", {"ls", "my fo"}, '"', false, 3},
      {"cd 1:/'my f", {"cd", "1:/my f"}, '\'', false, 3},
      {"", {}, '\0', true, 0},
  };
  for (const Case& c : cases) {
    ShellWords w = SplitShellWords(c.line);
    EXPECT_EQ(w.words, c.words) << c.line;
    EXPECT_EQ(w.openQuote, c.openQuote) << c.line;
    EXPECT_EQ(w.endsInBlank, c.endsInBlank) << c.line;
    EXPECT_EQ(w.lastStart, c.lastStart) << c.line;
  }
  // Blanks and tabs alone are not quoting; one backslash is enough.
  EXPECT_FALSE(HasQuoting("ls   a\tb 1:/x"));
  EXPECT_TRUE(HasQuoting("ls a\\ b"));
}

TEST(ShellWords, QuotedPositionsAndEscapingRoundTrips) {
  const std::string line = "ls \"a b\" c\\ d 'e f'";
  std::string marks;
  // The quote characters count as quoted themselves. A backslash does not, but the character after
  // it does: the backslash at 10 gives a dot and the blank at 11 a q.
  for (size_t i = 0; i < line.size(); ++i) marks += IsQuotedAt(line, i) ? 'q' : '.';
  EXPECT_EQ(marks, "...qqqqq...q..qqqqq");

  for (const std::string name : {"plain", "my folder", "it's", "say \"hi\"", "back\\slash", "a  b", "$x `y`"}) {
    for (char quote : {'\0', '"', '\''}) {
      std::string typed = quote == '\0' ? "" : std::string(1, quote);
      // EscapeForShell returns only the inside of the word, so the test adds the opening and the
      // closing quote itself.
      ShellWords w = SplitShellWords("ls " + typed + EscapeForShell(name, quote) + typed);
      // An unescaped blank would show here: "a  b" would split into two words and make the count
      // 3.
      ASSERT_EQ(w.words.size(), 2u) << name << " in " << quote;
      EXPECT_EQ(w.words[1], name) << "in " << quote;
    }
  }
  EXPECT_EQ(EscapeForShell("my 'x' \"y\"", '\0'), "my\\ \\'x\\'\\ \\\"y\\\"");
}

// What bash makes of the escaped names, in a real bash: the names again. A
// name with a line end, a tab or another control character stays on one
// line (the completion script reads one candidate a line).
TEST(ShellWords, BashReadsItsEscapedNamesBack) {
  const Words names = {"st*r", "$HOME", "~x", "a b", "it's", "q\"x", "back\\s", "!bang", "#h", "[x]", "ü;|&<>()",
                       "new\nline", "tab\there", "bell\x01\x7f"};
  std::string script = "set +H; ";
  Words want;
  for (const std::string& name : names) {
    for (char quote : {'\0', '"', '\''}) {
      const std::string q = quote == '\0' ? "" : std::string(1, quote);
      const std::string escaped = EscapeForBash(name, quote);
      EXPECT_EQ(escaped.find_first_of("\n\t"), std::string::npos) << escaped;
      // Each name ends in a NUL, since some names contain a line end and a NUL can't be part of
      // one.
      script += "printf '%s\\0' " + q + escaped + q + "; ";
      want.push_back(name);
    }
  }
  // HOME gets a value no name has, so a $HOME left unescaped would come back as /nowhere and fail
  // the comparison.
  testsupport::ProcessResult r = testsupport::RunProcess({"bash", "--norc", "-c", script}, std::map<std::string, std::string>{{"HOME", "/nowhere"}});
  ASSERT_EQ(r.status, 0) << r.err;
  Words got;
  // Each NUL closes one name, so 14 names in 3 quotings give 42 entries, in the order in which
  // want was filled.
  for (size_t at = 0, end; (end = r.out.find('\0', at)) != std::string::npos; at = end + 1)
    got.push_back(r.out.substr(at, end - at));
  EXPECT_EQ(got, want);
  EXPECT_EQ(EscapeForBash("my-file_1.txt", '\0'), "my-file_1.txt");
}

// Stands in for the ls command and keeps the arguments of each run, without the command's own
// name.
class Recorder : public Shell {
 public:
  std::vector<std::string> Complete(const std::string&) override { return {}; }
  std::string Name() const override { return "ls"; }
  Error Run(const std::vector<std::string>& args) override {
    runs.push_back(args);
    return {};
  }
  std::vector<Words> runs;
};

// Three lines give two runs: the one with the open quote is refused with a message before ls is
// called. The last line shows that the command name is unquoted before it is looked up.
TEST(ShellWords, TheShellRunsQuotedWords) {
  Recorder ls;
  ShellMap m{{"ls", &ls}};
  testing::CaptureOut out;
  runShell(m, "  ls \"my docs\" 'a  b' c\\ d  ");
  runShell(m, "ls \"open");
  runShell(m, "'ls' x");
  ASSERT_EQ(ls.runs.size(), 2u);
  EXPECT_EQ(ls.runs[0], (Words{"my docs", "a  b", "c d"}));
  EXPECT_EQ(ls.runs[1], (Words{"x"}));
  EXPECT_EQ(out.str(), "Unclosed \" quote: the line was not run.\n");
}

TEST(ShellWords, CompletionOffersAndInsertsNamesWithBlanks) {
  // Ignores what was typed and returns all four names, so narrowing them to the typed prefix is
  // left to the completer.
  auto names = [](const std::string&) { return Words{"my docs", "my files", "mine", "it's"}; };
  auto tree = lineedit::Completer::Word(" ", {lineedit::Completer::Word("ls ", {lineedit::Completer::Dynamic(names)})});
  struct Case {
    std::string line, text;  // the edited line; the end of its last word the editor replaces
    // offered holds the plain names; inserted holds what takes the place of text alone, so
    // whatever of the name stands before text must not be repeated.
    Words offered, inserted;
  };
  const std::vector<Case> cases = {
      {"ls my", "my", {"my docs", "my files"}, {"my\\ docs", "my\\ files"}},
      {"ls my\\ d", "d", {"my docs"}, {"docs"}},                 // the editor's word begins after the blank
      {"ls \"my d", "my d", {"my docs"}, {"my docs"}},           // inside the open quote: written as it is
      {"ls 'it", "it", {"it's"}, {"it'\\''s"}},
      {"ls \"it", "it", {"it's"}, {"it's"}},
      {"ls it", "it", {"it's"}, {"it\\'s"}},
      {"ls mi", "mi", {"mine"}, {"mine"}},                       // a plain name stays plain
  };
  for (const Case& c : cases) {
    Words offered = lineedit::CompleteLine(*tree, c.line);
    EXPECT_EQ(offered, c.offered) << c.line;
    // For 'it the result closes the quote, adds an escaped quote and opens it again, as a
    // single-quoted string can't contain one.
    EXPECT_EQ(lineedit::CompletionReplacements(c.line, c.text, offered), c.inserted) << c.line;
  }
}

}  // namespace
}  // namespace orvo::cmd
