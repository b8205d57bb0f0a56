// The shell: line dispatch and normalisation, the prompt, the dispatch map,
// cd, pwd and the group commands.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "cmd/shell.h"
#include "cmd/shell_commands.h"
#include "shell_capture.h"
#include "support/process.h"

namespace orvo::cmd {
namespace {

using testing::CaptureOut;
using testing::Session;

// Records the arguments of each run.
class FakeShell : public Shell {
 public:
  // With an error text, each run fails with that text after being recorded; without one, each run
  // succeeds.
  explicit FakeShell(std::string name, std::string err = "") : name_(std::move(name)), err_(std::move(err)) {}
  std::vector<std::string> Complete(const std::string&) override { return {}; }
  std::string Name() const override { return name_; }
  Error Run(const std::vector<std::string>& args) override {
    runs.push_back(args);
    return err_.empty() ? Error() : Error::New(err_);
  }
  std::vector<std::vector<std::string>> runs;

 private:
  std::string name_, err_;
};

// Blanks at the ends are dropped and a run of blanks separates once, so "ls a  b" gives two
// arguments and no empty one between them. The command name itself is not among the arguments.
TEST(RunShell, NormalisesAndDispatches) {
  struct Case {
    std::string line;
    std::vector<std::string> args;  // of the one run of "ls"
  };
  const std::vector<Case> cases = {
      {"ls", {}},
      {"  ls    1:/docs  ", {"1:/docs"}},
      {"ls a  b", {"a", "b"}},
      {"ls @./x\t y", {"@./x\t", "y"}},  // a tab is no blank
  };
  for (const auto& c : cases) {
    // A new fake for each row, so the count of one run belongs to this line alone.
    FakeShell ls("ls");
    ShellMap m{{"ls", &ls}};
    CaptureOut out;
    runShell(m, c.line);
    ASSERT_EQ(ls.runs.size(), 1u) << c.line;
    EXPECT_EQ(ls.runs[0], c.args) << c.line;
    EXPECT_EQ(out.str(), "") << c.line;
  }
}

TEST(RunShell, BlankLinesDoNothing) {
  FakeShell ls("ls");
  ShellMap m{{"ls", &ls}};
  CaptureOut out;
  // A line of blanks leaves no command word, and it must not reach the unknown-command message
  // either.
  for (const char* line : {"", " ", "     "}) runShell(m, line);
  EXPECT_TRUE(ls.runs.empty());
  EXPECT_EQ(out.str(), "");
}

TEST(RunShell, UnknownCommandPrintsTheList) {
  FakeShell ls("ls"), cd("cd");
  ShellMap m{{"ls", &ls}, {"cd", &cd}};
  CaptureOut out;
  runShell(m, "  foo   bar ");
  // The message shows the line after normalisation, "foo bar". The names are listed in sorted
  // order, whatever the order of insertion, and each is followed by a tab, the last one too.
  EXPECT_EQ(out.str(), "Unknown foo bar cmd.\nCommand list:\ncd\tls\t\n");
  // A tab inside the first word makes it unknown, not a separator.
  CaptureOut out2;
  // out2 was opened while out is still active, so this text goes to out2 alone; the captures are
  // undone in reverse order.
  runShell(m, "ls\t1:/");
  EXPECT_EQ(out2.str(), "Unknown ls\t1:/ cmd.\nCommand list:\ncd\tls\t\n");
  EXPECT_TRUE(ls.runs.empty());
}

TEST(RunShell, CommandErrorIsOneLine) {
  FakeShell bad("bad", "it broke");
  ShellMap m{{"bad", &bad}};
  CaptureOut out;
  runShell(m, "bad x");
  // The error a command returns is printed by runShell, followed by one line end.
  EXPECT_EQ(out.str(), "it broke\n");
}

TEST(RunShell, VeryLongLine) {
  FakeShell ls("ls");
  ShellMap m{{"ls", &ls}};
  std::string arg(100000, 'a');
  // Neither the 5000 blanks nor the argument of 100000 characters may meet a fixed limit or be
  // cut.
  runShell(m, "ls " + std::string(5000, ' ') + arg);
  ASSERT_EQ(ls.runs.size(), 1u);
  EXPECT_EQ(ls.runs[0], std::vector<std::string>{arg});
}

// Only the last part of each folder is shown, so "/a/b/c" becomes "c", but the root stays "/". The
// prompt is built from the session state and takes no arguments.
TEST(Prompt, FolderNamesAndDrive) {
  struct Case {
    std::string drive, remote, local, prompt;
  };
  const std::vector<Case> cases = {
      {"1", "/docs", "/home/ann/work", " ➜  @work 1:docs "},
      {"2", "/", "/home/ann/work", " ➜  @work 2:/ "},
      {"10", "/a/b/c", "/", " ➜  @/ 10:c "},
  };
  for (const auto& c : cases) {
    Session s(c.drive, c.remote, c.local);
    EXPECT_EQ(cmdPrefixPrompt(), c.prompt);
  }
}

TEST(MergeShellm, AbsentSidesAndReplacement) {
  FakeShell a("a"), b("b"), a2("a");
  // a2 is stored under "x" although its Name() is "a"; the difference shows which of the two the
  // merge uses as key.
  ShellMap m1{{"a", &a}}, m2{{"b", &b}, {"x", &a2}};
  EXPECT_EQ(mergeShellm(std::nullopt, m2)->size(), 2u);
  EXPECT_EQ(mergeShellm(m1, std::nullopt)->at("a"), &a);
  // Two absent sides give an absent result, not an empty map.
  EXPECT_FALSE(mergeShellm(std::nullopt, std::nullopt).has_value());
  // Stored by Name(): the later "a" replaces the earlier one.
  ShellMap merged = *mergeShellm(m1, m2);
  EXPECT_EQ(merged.at("a"), &a2);
  EXPECT_EQ(merged.at("b"), &b);
  EXPECT_EQ(merged.count("x"), 0u);
}

TEST(InitShell, EveryCommandAndTheCompleterOrder) {
  ShellSetup s = initShell();
  std::set<std::string> names;
  for (const auto& [name, sh] : s.shellm) {
    names.insert(name);
    EXPECT_EQ(sh->Name(), name);
  }
  EXPECT_EQ(names, (std::set<std::string>{"cat", "cd", "cp", "d", "df", "exit", "hex", "ll", "ls", "mkdir", "mv",
                                          "pwd", "rm", "sha1", "size", "sync", "touch", "tree", "user", "xxd"}));
  std::vector<std::string> words;
  for (const auto& n : s.completers) words.push_back(n->word);
  EXPECT_EQ(words, (std::vector<std::string>{"d ", "user ", "cat ", "cd ", "df ", "exit ", "hex ", "ll ", "ls ",
                                             "mkdir ", "pwd ", "rm ", "sha1 ", "size ", "touch ", "tree ", "xxd ", "cp ",
                                             "mv ", "sync "}));
  // A group node holds its five children by short name.
  std::vector<std::string> kids;
  for (const auto& k : s.completers[1]->children) kids.push_back(k->word);
  EXPECT_EQ(kids, (std::vector<std::string>{"get ", "create ", "delete ", "list ", "search "}));
  // cp: two positions.
  ASSERT_EQ(s.completers.back()->children.size(), 1u);
  EXPECT_EQ(s.completers.back()->children[0]->children.size(), 1u);
}

TEST(Cd, RemoteRules) {
  struct Case {
    std::string drive, remote, word, wantDrive, wantRemote;
  };
  // The path is worked out as text, with no look at the drive, so "missing/folder" is accepted.
  // "/a/./b/../c" goes to /a, /a/b, back to /a and ends at /a/c. A drive alone starts at its root,
  // but "2:rel" joins the current folder and gives /docs/rel on drive 2.
  const std::vector<Case> cases = {
      {"1", "/docs", "2:", "2", "/"},
      {"1", "/docs/sub", "..", "1", "/docs"},
      {"1", "/", "..", "1", "/"},
      {"1", "/docs", "sub", "1", "/docs/sub"},
      {"1", "/docs", "sub/", "1", "/docs/sub"},
      {"1", "/docs", "/a/./b/../c", "1", "/a/c"},
      {"1", "/docs", "3:/x/y/", "3", "/x/y"},
      {"1", "/docs", "2:rel", "2", "/docs/rel"},
      {"1", "/docs", "./whatever", "1", "/docs"},
      {"1", "/docs", "orvo://", "1", "/"},
      {"1", "/docs", "missing/folder", "1", "/docs/missing/folder"},
  };
  // One object can serve all rows because the position lives in the session state, which each row
  // sets anew.
  CdShell cd;
  for (const auto& c : cases) {
    Session s(c.drive, c.remote, "/tmp");
    CaptureOut out;
    EXPECT_FALSE(cd.Run({c.word}));
    EXPECT_EQ(CurRemoteDrive, c.wantDrive) << c.word;
    EXPECT_EQ(CurRemotePath, c.wantRemote) << c.word;
    EXPECT_EQ(out.str(), "") << c.word;
  }
}

TEST(Cd, NoneOrSeveralWordsChangeNothing) {
  CdShell cd;
  for (const auto& args : {std::vector<std::string>{}, std::vector<std::string>{"2:", "3:"}}) {
    Session s("1", "/docs", "/tmp");
    CaptureOut out;
    // A wrong number of words is neither an error nor a message.
    EXPECT_FALSE(cd.Run(args));
    EXPECT_EQ(CurRemoteDrive, "1");
    EXPECT_EQ(CurRemotePath, "/docs");
    EXPECT_EQ(CurPath, "/tmp");
    EXPECT_EQ(out.str(), "");
  }
}

TEST(Cd, ParseErrorsArePrintedOnce) {
  CdShell cd;
  Session s("1", "/docs", "/tmp");
  CaptureOut out;
  cd.Run({"abc:/x"});
  // The same message as the completion prints for this word. The session keeps its drive and
  // folder when the word cannot be parsed.
  EXPECT_EQ(out.str(), "abc:/x: No such file or directory\n");
  EXPECT_EQ(CurRemoteDrive, "1");
  EXPECT_EQ(CurRemotePath, "/docs");
}

TEST(Cd, WrongFormatChangesNothing) {
  CdShell cd;
  Session s("1", "/docs", "/tmp");
  CaptureOut out;
  cd.Run({"0x"});
  const std::string printed = out.str();
  EXPECT_NE(printed, "");
  // The wording is left open; only a single line is required.
  EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
  EXPECT_EQ(CurRemotePath, "/docs");
}

TEST(Cd, LocalFolders) {
  const std::string dir = testsupport::MakeTempDir("shell_cd_");
  ASSERT_EQ(system(("mkdir -p " + dir + "/a/b && touch " + dir + "/a/f.txt").c_str()), 0);
  CdShell cd;
  {
    Session s("1", "/", dir);
    CaptureOut out;
    // The steps depend on each other, since a relative word starts from the CurPath left by the
    // step before. "@../.." from a/b, for instance, ends at the temporary folder itself.
    cd.Run({"@a"});
    EXPECT_EQ(CurPath, dir + "/a");
    cd.Run({"@b/.."});
    EXPECT_EQ(CurPath, dir + "/a");
    cd.Run({"@f.txt"});  // a file is accepted too
    EXPECT_EQ(CurPath, dir + "/a/f.txt");
    cd.Run({"@" + dir + "/a/b"});
    EXPECT_EQ(CurPath, dir + "/a/b");
    cd.Run({"@../.."});
    EXPECT_EQ(CurPath, dir);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(CurRemotePath, "/");  // local cd leaves the remote folder
  }
  {
    Session s("1", "/", dir);
    CaptureOut out;
    cd.Run({"@/no/such/folder"});
    // Here the folder must exist, unlike a remote one. The failure is printed and CurPath stays.
    EXPECT_EQ(out.str(), "open /no/such/folder: no such file or directory\n");
    EXPECT_EQ(CurPath, dir);
  }
  testsupport::RemoveTree(dir);
}

TEST(Pwd, BothFolders) {
  Session s("2", "/docs", "/home/ann");
  CaptureOut out;
  PwdShell pwd;
  EXPECT_FALSE(pwd.Run({}));
  EXPECT_EQ(out.str(), "orvo:\t2:/docs:\nlocal:\t@/home/ann:\n");
}

TEST(Groups, UnknownChildAndEmptyLine) {
  GroupShell d(Row("d"));
  GroupShell user(Row("user"));
  d.Children();
  user.Children();
  struct Case {
    Shell* sh;
    std::vector<std::string> args;
    std::string out;
  };
  const std::vector<Case> cases = {
      {&d, {}, ""},
      {&d, {"foo"}, "Unknown foo cmd.\nCommand list:\ncreate\tdelete\tget\tlist\tupdate\t\n"},
      {&user, {}, "Command list:\tcreate\tdelete\tget\tlist\tsearch\t\n"},
      {&user, {"foo", "x"}, "Unknown foo cmd.\nuser command list:\ncreate\tdelete\tget\tlist\tsearch\t\n"},
  };
  for (const auto& c : cases) {
    CaptureOut out;
    EXPECT_FALSE(c.sh->Run(c.args));
    EXPECT_EQ(out.str(), c.out);
  }
  EXPECT_TRUE(d.Complete("d ").empty());
  for (ShellShortName* child : d.Children()) {
    EXPECT_EQ(child->Name(), child->ShortName());
    EXPECT_TRUE(child->Complete("d " + child->Name() + " ").empty());
  }
}

TEST(Groups, ChildRunsAFreshCommandAndSurvivesParserErrors) {
  GroupShell user(Row("user"));
  user.Children();
  // "get" requires -d: the parser refuses; the shell object carries on and
  // the next run starts from the defaults again.
  CaptureOut out;
  EXPECT_FALSE(user.Run({"get"}));
  EXPECT_FALSE(user.Run({"get", "--nope"}));
  EXPECT_FALSE(user.Run({"list", "--help"}));
  EXPECT_NE(out.str().find("users list"), std::string::npos);
}

}  // namespace
}  // namespace orvo::cmd
