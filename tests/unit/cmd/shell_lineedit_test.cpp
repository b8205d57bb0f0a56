// The line editor: the completer tree's matching rules, the history file,
// end of input.
#include <gtest/gtest.h>
#include <readline/readline.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "cmd/lineedit.h"
#include "support/process.h"

namespace orvo::cmd::lineedit {
namespace {

// The line is ignored and the full list returned, so any narrowing seen in the results is done by
// CompleteLine and not by the callback.
std::vector<std::string> fixedWords(const std::vector<std::string>& ws, const std::string&) { return ws; }

// " " -> "ls " -> dynamic {a, ab, b/}; "cp " -> dyn1 -> dyn2; "d " -> "get " -> dynamic {}.
std::shared_ptr<Completer> sampleTree(std::vector<std::string>* seen) {
  // The lambda keeps the pointer, so the vector must outlive the tree. It serves both the "ls "
  // and the "ll " node.
  auto words = [seen](const std::string& line) {
    seen->push_back(line);
    return fixedWords({"a", "ab", "b/"}, line);
  };
  // The second position is built first, since a node receives its children when it is created. The
  // prefixes record which position was asked.
  auto cp2 = Completer::Dynamic([seen](const std::string& line) {
    seen->push_back("second:" + line);
    return fixedWords({"x1", "x2"}, line);
  });
  auto cp1 = Completer::Dynamic([seen](const std::string& line) {
    seen->push_back("first:" + line);
    return fixedWords({"x1", "x2"}, line);
  }, {cp2});
  auto get = Completer::Word("get ", {Completer::Dynamic([](const std::string&) { return std::vector<std::string>{}; })});
  return Completer::Word(" ", {Completer::Word("d ", {get}), Completer::Word("ls ", {Completer::Dynamic(words)}),
                               Completer::Word("ll ", {Completer::Dynamic(words)}), Completer::Word("cp ", {cp1})});
}

// Fixed words come back without their trailing blank and in the order of the tree. The blank
// decides the level: "ls" still completes the command itself, while "ls " moves on to its
// children. Leading and repeated blanks change nothing.
TEST(CompleteLine, MatchingRules) {
  struct Case {
    std::string line;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"", {"d", "ls", "ll", "cp"}},
      {"l", {"ls", "ll"}},
      {"ls", {"ls"}},
      {"ls ", {"a", "ab", "b/"}},
      {"ls a", {"a", "ab"}},
      {"ls b", {"b/"}},
      {"ls   a", {"a", "ab"}},
      {"   ls a", {"a", "ab"}},
      {"ls z", {}},
      {"x", {}},
      {"d ", {"get"}},
      {"d g", {"get"}},
      {"d get ", {}},
      {"cp ", {"x1", "x2"}},
      {"cp x", {"x1", "x2"}},
      {"cp x1 ", {"x1", "x2"}},    // the second position is completed too
      {"cp any x", {"x1", "x2"}},  // whatever the first word is
  };
  for (const auto& c : cases) {
    std::vector<std::string> seen;
    auto tree = sampleTree(&seen);
    EXPECT_EQ(CompleteLine(*tree, c.line), c.want) << "line: '" << c.line << "'";
  }
}

TEST(CompleteLine, CallbacksGetTheWholeLineOnce) {
  std::vector<std::string> seen;
  auto tree = sampleTree(&seen);
  CompleteLine(*tree, "  ls a");
  // Leading blanks are gone from the line that the callback receives.
  EXPECT_EQ(seen, std::vector<std::string>{"ls a"});
  seen.clear();
  CompleteLine(*tree, "cp one tw");
  // Only the position being typed is asked. The callback of the first position is not called for
  // the finished word "one".
  EXPECT_EQ(seen, std::vector<std::string>{"second:cp one tw"});
}

class HistoryFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testsupport::MakeTempDir("shell_hist_");
    path_ = dir_ + "/history";
  }
  void TearDown() override { testsupport::RemoveTree(dir_); }

  // A file that cannot be opened gives an empty list.
  static std::vector<std::string> lines(const std::string& p) {
    std::vector<std::string> out;
    std::ifstream in(p);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }

  // Feeds `input` to an editor on this history file; returns the lines read
  // until end of input.
  std::vector<std::string> feed(const std::string& input, const std::string& history, int limit = 500) {
    int fds[2];
    // These checks cannot be the ASSERT kind, which returns without a value and so does not
    // compile in a function with a result.
    EXPECT_EQ(pipe(fds), 0);
    // The whole input is written before anything reads it, so it has to fit into the pipe's
    // buffer. Closing the write end afterwards is what lets the reader reach the end of input.
    EXPECT_EQ(write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    close(fds[1]);
    FILE* in = fdopen(fds[0], "r");
    FILE* out = fopen("/dev/null", "w");
    FILE* oldIn = rl_instream;
    FILE* oldOut = rl_outstream;
    // Readline takes its streams from these globals, so they are swapped before the editor is made
    // and put back later.
    rl_instream = in;
    rl_outstream = out;
    std::vector<std::string> got;
    {
      // The inner block destroys the editor before the streams are restored and closed.
      Config cfg{history, "> ", Completer::Word(" "), limit};
      auto [ed, err] = Editor::New(cfg);
      EXPECT_FALSE(err);
      while (true) {
        auto [line, rerr] = ed->Readline();
        if (rerr) {
          EXPECT_EQ(rerr.text(), kEndOfInput);
          break;
        }
        got.push_back(line);
      }
    }
    rl_instream = oldIn;
    rl_outstream = oldOut;
    fclose(in);
    fclose(out);
    return got;
  }

  std::string dir_, path_;
};

TEST_F(HistoryFile, LinesAppendedWithoutBlanksOrRepeats) {
  std::vector<std::string> got = feed("ls\nls\n\n   \npwd\nls\n", path_);
  // The caller gets every line as typed, blank ones and repeats included; the filter applies to
  // the history alone. There the second "ls" is dropped as a direct repeat, while the one after
  // "pwd" stays.
  EXPECT_EQ(got, (std::vector<std::string>{"ls", "ls", "", "   ", "pwd", "ls"}));
  EXPECT_EQ(lines(path_), (std::vector<std::string>{"ls", "pwd", "ls"}));
  // A second session appends after what was loaded.
  feed("ls\ncd 2:\n", path_);
  // The first "ls" of this session repeats the last loaded line, so only "cd 2:" is added.
  EXPECT_EQ(lines(path_), (std::vector<std::string>{"ls", "pwd", "ls", "cd 2:"}));
}

TEST_F(HistoryFile, LoadSkipsBlanksAndKeepsTheLimit) {
  {
    std::ofstream f(path_);
    // Writes 600 commands, with an empty and a blank line after every hundredth one, 612 lines in
    // all. Without the blanks, the newest 500 are cmd100 to cmd599.
    for (int i = 0; i < 600; ++i) f << "cmd" << i << "\n" << (i % 100 == 0 ? "\n  \n" : "");
  }
  std::vector<std::string> loaded = LoadHistory(path_, 500);
  ASSERT_EQ(loaded.size(), 500u);
  EXPECT_EQ(loaded.front(), "cmd100");
  EXPECT_EQ(loaded.back(), "cmd599");
  feed("new1\nnew2\n", path_);
  std::vector<std::string> file = lines(path_);
  ASSERT_EQ(file.size(), 500u);
  // Two new lines push out the two oldest, cmd100 and cmd101. The remaining 498 loaded lines fill
  // indexes 0 to 497.
  EXPECT_EQ(file.front(), "cmd102");
  EXPECT_EQ(file[497], "cmd599");
  EXPECT_EQ(file.back(), "new2");
}

TEST_F(HistoryFile, SmallLimitStaysBounded) {
  feed("a\nb\nc\nd\ne\n", path_, 3);
  // Five lines against a limit of three leave the newest three.
  EXPECT_EQ(lines(path_), (std::vector<std::string>{"c", "d", "e"}));
}

TEST_F(HistoryFile, UnwritablePathRunsWithoutHistory) {
  // A folder where the file should be: nothing can be written, reads still work.
  std::vector<std::string> got = feed("ls\npwd\n", dir_);
  EXPECT_EQ(got, (std::vector<std::string>{"ls", "pwd"}));
  // The missing parent folders are no error for the editor either; feed checks that New succeeds.
  got = feed("ls\n", dir_ + "/no/such/folder/history");
  EXPECT_EQ(got, (std::vector<std::string>{"ls"}));
}

TEST_F(HistoryFile, NoHistoryFile) {
  EXPECT_EQ(feed("x\n", ""), std::vector<std::string>{"x"});
}

}  // namespace
}  // namespace orvo::cmd::lineedit
