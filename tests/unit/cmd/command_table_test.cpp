// The command table: its rows hang together, and a command line is read as
// the completion scripts read it (the README's reference: readme_test.cpp).
#include <gtest/gtest.h>

#include <set>

#include "cmd/command_table.h"
#include "cmd/completion.h"
#include "cmd/root.h"

namespace orvo::cmd {
namespace {

TEST(CommandRows, PathsGroupsAndShellUsesHangTogether) {
  std::set<std::string> paths;
  for (const CommandRow& r : CommandRows()) {
    SCOPED_TRACE(r.path);
    EXPECT_TRUE(paths.insert(r.path).second) << "a second row";
    EXPECT_EQ(std::string(r.use).substr(0, std::string(r.use).find(' ')), r.Name());
    if (!r.Group().empty()) {
      EXPECT_EQ(Row(r.Group()).shell, ShellUse::Group);
      EXPECT_EQ(r.shell, ShellUse::Child);
    }
    if (r.shell == ShellUse::Group) {
      EXPECT_FALSE(ChildRows(r.path).empty());
    }
    EXPECT_EQ(r.run == nullptr, r.shell == ShellUse::Group || r.shell == ShellUse::ShellOnly || *r.path == '\0');
    if (r.shellRuns != nullptr) {
      EXPECT_NE(Row(r.shellRuns).run, nullptr);
    }
  }
  // The one-shot tree holds every row but the shell's own; the hidden ones are not listed.
  auto root = NewRootCmd();
  for (const CommandRow& r : CommandRows()) {
    if (*r.path == '\0') continue;
    cli::Command* c = root->Find(r.path);
    EXPECT_EQ(c == nullptr, r.shell == ShellUse::ShellOnly) << r.path;
    if (c != nullptr) {
      EXPECT_EQ(c->Hidden, r.shown != Shown::Listed) << r.path;
    }
  }
}

TEST(ReadLineCommand, CommandsFlagsAndArguments) {
  struct Case {
    std::vector<std::string> words;
    std::string path;
    std::vector<std::string> args;
    bool flagValue;
  };
  const std::vector<Case> cases = {
      {{""}, "", {}, false},
      {{"l"}, "", {}, false},
      {{"ls", ""}, "ls", {}, false},
      {{"--config", "c.json", "d", "li"}, "d", {}, false},
      {{"d", "list", "-o", ""}, "d list", {}, true},        // -o takes the next word
      {{"ls", "-h", "1:/a", ""}, "ls", {"1:/a"}, false},    // -h takes its bare value
      {{"ls", "-l=5", "x", "y"}, "ls", {"x"}, false},
      {{"cp", "-c", "4", "a", ""}, "cp", {"4", "a"}, false},
      {{"user", "get", "-d"}, "user get", {}, false},       // the flag itself is being typed
      {{"frob", "ls", ""}, "", {"frob", "ls"}, false},      // no such command: words are arguments
      {{"cd", ""}, "", {"cd"}, false},                      // the shell's own commands are no commands here
  };
  for (const Case& c : cases) {
    LineCommand lc = ReadLineCommand(c.words);
    EXPECT_EQ(lc.path, c.path) << ::testing::PrintToString(c.words);
    EXPECT_EQ(lc.args, c.args) << ::testing::PrintToString(c.words);
    EXPECT_EQ(lc.typed, c.words.back());
    EXPECT_EQ(lc.flagValue, c.flagValue) << ::testing::PrintToString(c.words);
  }
}

TEST(CompletionScripts, MadeFromTheTable) {
  for (const char* shell : {"bash", "zsh", "fish"}) {
    const std::string script = CompletionScript(shell);
    ASSERT_FALSE(script.empty()) << shell;
    // Every command a user may type is in it (the hidden mode only as what the script calls).
    for (const CommandRow& r : CommandRows()) {
      if (*r.path == '\0' || r.shell == ShellUse::ShellOnly || r.shown == Shown::Internal) continue;
      EXPECT_NE(script.find(std::string(r.path)), std::string::npos) << shell << " " << r.path;
      for (const FlagRow& f : r.flags) EXPECT_NE(script.find(std::string("--") + f.name), std::string::npos) << f.name;
    }
    EXPECT_EQ(script.find("__complete "), script.rfind("__complete ")) << shell;
  }
  EXPECT_EQ(CompletionScript("csh"), "");
}

}  // namespace
}  // namespace orvo::cmd
