// The interactive shell in a real terminal: the built orvocli runs inside a
// private tmux server against the test's emulator; keys are sent with
// send-keys and the screen is polled with capture-pane until the awaited
// text shows (every wait is bounded).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "e2e_fixture.h"
#include "support/process.h"
#include "tmux.h"

namespace orvo::e2e {
namespace {

using namespace std::chrono_literals;

class ShellTest : public E2eTest {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    cwd = home + "/work";
    ASSERT_EQ(system(("mkdir -p " + cwd).c_str()), 0);
  }

  std::map<std::string, std::string> Env() const {
    std::map<std::string, std::string> env = emu.env();
    const char* path = getenv("PATH");
    env["PATH"] = path ? path : "/usr/bin:/bin";
    env["HOME"] = home;
    env["TZ"] = "UTC";
    env["TERM"] = "screen";
    testsupport::AddSanitizerOptions(env);
    return env;
  }

  // Starts the shell and waits for its first prompt.
  void StartShell(Tmux& t, const std::vector<std::string>& extraArgs = {}) {
    std::vector<std::string> argv{ORVOCLI_BIN};
    argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
    ASSERT_TRUE(t.Start(argv, Env(), cwd));
    ASSERT_TRUE(t.WaitFor(Prompt("1", "/"))) << t.Screen();
  }

  std::string Prompt(const std::string& drive, const std::string& remote) const {
    return " ➜  @work " + drive + ":" + remote + " ";
  }

  std::string HistoryPath() const { return home + "/.orvocli/orvocli.history"; }

  static std::vector<std::string> FileLines(const std::string& path) {
    std::vector<std::string> out;
    std::ifstream in(path);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }

  std::string cwd;
};

TEST_F(ShellTest, PromptPwdCdAndDispatch) {
  std::string docs = Folder("docs");
  Folder("sub", docs);
  Tmux t;
  StartShell(t);

  t.Line("pwd");
  ASSERT_TRUE(t.WaitFor("orvo:   1:/:")) << t.Screen();
  ASSERT_TRUE(t.WaitFor("local:  @" + cwd + ":")) << t.Screen();

  t.Line("cd 2:");
  ASSERT_TRUE(t.WaitFor(Prompt("2", "/"))) << t.Screen();
  t.Line("cd 1:/docs/sub");
  ASSERT_TRUE(t.WaitFor(Prompt("1", "sub"))) << t.Screen();
  t.Line("cd ..");
  ASSERT_TRUE(t.WaitFor(Prompt("1", "docs"))) << t.Screen();

  t.Line("  ls    1:/docs  ");
  ASSERT_TRUE(t.WaitFor("path: 1:/docs")) << t.Screen();

  t.Line("foo bar");
  ASSERT_TRUE(t.WaitFor("Unknown foo bar cmd.\nCommand list:\ncat")) << t.Screen();

  t.Line("d foo");
  ASSERT_TRUE(t.WaitFor("Unknown foo cmd.\nCommand list:\ncreate  delete  get     list    update")) << t.Screen();
  t.Line("user");
  ASSERT_TRUE(t.WaitFor("Command list:   create  delete  get     list    search")) << t.Screen();
  t.Line("user foo");
  ASSERT_TRUE(t.WaitFor("Unknown foo cmd.\nuser command list:\ncreate  delete  get     list    search")) << t.Screen();

  t.Line("exit");
  ASSERT_TRUE(t.WaitFor("[exit 0]")) << t.Screen();
}

TEST_F(ShellTest, ParserErrorsAndHelpKeepTheShell) {
  Tmux t;
  StartShell(t);
  t.Line("ls --help");
  ASSERT_TRUE(t.WaitFor("linux ls cmd")) << t.Screen();
  ASSERT_TRUE(t.WaitFor(Prompt("1", "/"), 2)) << t.Screen();
  t.Line("ls --config x");
  ASSERT_TRUE(t.WaitFor("Error: unknown flag: --config")) << t.Screen();
  ASSERT_TRUE(t.WaitFor(Prompt("1", "/"), 3)) << t.Screen();
  t.Line("user get");  // a required flag missing
  ASSERT_TRUE(t.WaitFor("Error: required flag(s) \"user_id\" not set")) << t.Screen();
  t.Line("pwd");
  ASSERT_TRUE(t.WaitFor("orvo:   1:/:")) << t.Screen();
  t.Line("exit");
  ASSERT_TRUE(t.WaitFor("[exit 0]")) << t.Screen();
}

TEST_F(ShellTest, InterruptKey) {
  Tmux t;
  StartShell(t);
  t.Type("ls par");
  ASSERT_TRUE(t.WaitFor("ls par")) << t.Screen();
  t.Key("C-c");
  ASSERT_TRUE(t.WaitFor(Prompt("1", "/") + "ls par^C\nInterrupt\n[exit 0]")) << t.Screen();
}

// The interrupt key while a command runs cancels that command only: its
// temporary file goes, a line says so, and the shell goes on with its state.
TEST_F(ShellTest, InterruptKeyCancelsTheRunningCommand) {
  FileWith("slow.bin", std::string(1 << 20, 's'));
  ASSERT_EQ(system(("mkdir -p " + cwd + "/sub").c_str()), 0);
  Tmux t;
  StartShell(t);
  t.Line("cd @sub");
  std::string subPrompt = " ➜  @sub 1:/ ";
  ASSERT_TRUE(t.WaitFor(subPrompt)) << t.Screen();
  Fault({{"delay", {{"count", 1}, {"ms", 4000}, {"path", "/_storage/dl/"}}}});
  ResetStats();
  auto start = std::chrono::steady_clock::now();
  t.Line("cp 1:/slow.bin @" + cwd + "/sub/slow.bin");
  for (int i = 0; i < 400 && Calls("/v2/file/get_download_url") < 1; ++i) std::this_thread::sleep_for(50ms);
  std::this_thread::sleep_for(300ms);
  t.Key("C-c");
  ASSERT_TRUE(t.WaitFor("^C cp cancelled\n")) << t.Screen();
  ASSERT_TRUE(t.WaitFor(subPrompt, 2)) << t.Screen();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3500ms);
  std::string left = testsupport::RunProcess({"ls", "-A", cwd + "/sub"}, std::map<std::string, std::string>{}).out;
  EXPECT_EQ(left, "");
  t.Line("exit");
  ASSERT_TRUE(t.WaitFor("[exit 0]")) << t.Screen();
  std::this_thread::sleep_for(4000ms - (std::chrono::steady_clock::now() - start));  // the held answer ends
}

TEST_F(ShellTest, EndOfInput) {
  Tmux t;
  StartShell(t);
  t.Key("C-d");
  ASSERT_TRUE(t.WaitFor(Prompt("1", "/") + "^D\nEOF\n[exit 0]")) << t.Screen();
}

TEST_F(ShellTest, TabCompletesRemoteAndLocalNames) {
  std::string docs = Folder("docs");
  Folder("unique_folder", docs);
  FileWith("unrelated.txt", "x", docs);
  ASSERT_EQ(system(("mkdir -p " + cwd + "/local_only_dir").c_str()), 0);
  Tmux t;
  StartShell(t);

  ResetStats();
  t.Type("cd 1:/docs/uni");
  t.Key("Tab");
  ASSERT_TRUE(t.WaitFor("cd 1:/docs/unique_folder ")) << t.Screen();
  // The word is a partial name: its folder is walked twice (the word, then its parent).
  EXPECT_EQ(Calls("/v2/file/list"), 4);
  t.Key("Enter");
  ASSERT_TRUE(t.WaitFor(Prompt("1", "unique_folder"))) << t.Screen();

  t.Type("ls @local_o");
  t.Key("Tab");
  ASSERT_TRUE(t.WaitFor("ls @local_only_dir ")) << t.Screen();
  t.Key("C-u");
  // A word that cannot be read: the error once, nothing completed.
  t.Type("ls abc:/x");
  t.Key("Tab");
  ASSERT_TRUE(t.WaitFor("abc:/x: No such file or directory")) << t.Screen();
  t.Key("C-u");
  t.Line("exit");
  ASSERT_TRUE(t.WaitFor("[exit 0]")) << t.Screen();
  EXPECT_EQ(Tmux::count(t.Screen(), "abc:/x: No such file or directory"), 1);
}

// Names holding control characters (U+009B, ESC) are offered escaped, as the
// listings show them, and their raw bytes never go into the line, which the
// line editor echoes as it is.
TEST_F(ShellTest, CompletionShowsNamesWithControlCharactersEscaped) {
  Folder("c1\xc2\x9b" "31mred");
  Folder("c1\x1b[2Jesc");
  Folder("c1plain");
  Folder("only\xc2\x9b" "2J");
  Tmux t;
  StartShell(t);
  // The second Tab lists what the first found.
  t.Type("ls 1:/c1");
  t.Key("Tab");
  t.Key("Tab");
  ASSERT_TRUE(t.WaitFor("1:/c1\\xc2\\x9b31mred")) << t.Screen();
  EXPECT_TRUE(t.WaitFor("1:/c1\\x1b[2Jesc")) << t.Screen();
  EXPECT_TRUE(t.WaitFor("1:/c1plain")) << t.Screen();
  t.Key("C-u");
  // The one name that fits: its beginning goes in, the rest is listed.
  t.Type("ls 1:/on");
  t.Key("Tab");
  ASSERT_TRUE(t.WaitFor("ls 1:/only")) << t.Screen();
  t.Key("Tab");  // nothing more to put in
  t.Key("Tab");  // the list
  ASSERT_TRUE(t.WaitFor("1:/only\\xc2\\x9b2J")) << t.Screen();
  EXPECT_EQ(Tmux::count(t.Screen(), "\xc2\x9b"), 0) << t.Screen();  // no raw U+009B on the screen
  t.Key("C-u");
  t.Line("exit");
  ASSERT_TRUE(t.WaitFor("[exit 0]")) << t.Screen();
}

TEST_F(ShellTest, HistoryFileAndRecall) {
  ASSERT_EQ(system(("mkdir -p " + home + "/.orvocli").c_str()), 0);
  {
    std::ofstream f(HistoryPath());
    for (int i = 0; i < 600; ++i) f << "old" << i << "\n" << (i % 50 == 0 ? "\n" : "");
  }
  {
    Tmux t;
    StartShell(t);
    for (const char* line : {"pwd", "pwd", "", "    ", "cd 2:"}) {
      t.Line(line);
    }
    ASSERT_TRUE(t.WaitFor(Prompt("2", "/"))) << t.Screen();
    t.Line("exit");
    ASSERT_TRUE(t.WaitFor("[exit 0]")) << t.Screen();
  }
  std::vector<std::string> lines = FileLines(HistoryPath());
  ASSERT_EQ(lines.size(), 500u);
  EXPECT_EQ(std::vector<std::string>(lines.end() - 4, lines.end()),
            (std::vector<std::string>{"old599", "pwd", "cd 2:", "exit"}));
  EXPECT_EQ(lines.front(), "old103");

  Tmux t;
  StartShell(t);
  t.Key("Up");
  ASSERT_TRUE(t.WaitFor(Prompt("1", "/") + "exit")) << t.Screen();
  t.Key("Up");
  ASSERT_TRUE(t.WaitFor(Prompt("1", "/") + "cd 2:")) << t.Screen();
  t.Key("Enter");
  ASSERT_TRUE(t.WaitFor(Prompt("2", "/"))) << t.Screen();
  t.Line("exit");
  ASSERT_TRUE(t.WaitFor("[exit 0]")) << t.Screen();
}

// After cd to a local folder, every local path of a line is taken in it:
// uploads, downloads and sha1 as well as ls and cat. A line that fails
// leaves the shell running, and the shell still ends with status 0.
TEST_F(ShellTest, LocalFolderCountsForEveryLocalPath) {
  FileWith("remote.txt", "from the drive\n");
  ASSERT_EQ(system(("mkdir -p " + cwd + "/sub").c_str()), 0);
  std::ofstream(cwd + "/sub/up.txt") << "from sub\n";
  std::ofstream(cwd + "/up.txt") << "from the start folder\n";  // the same name where the shell started
  CliRun oneShot = Run({"sha1", "@sub/up.txt"}, {}, {}, "", cwd);
  ASSERT_EQ(oneShot.status, 0) << oneShot.out;
  const std::string digest = oneShot.Lines().at(0).substr(std::string("sub/up.txt sha1:").size());

  Tmux t;
  StartShell(t);
  t.Line("cd @sub");
  ASSERT_TRUE(t.WaitFor(" ➜  @sub 1:/ ")) << t.Screen();
  t.Line("cp @up.txt 1:/up.txt");
  ASSERT_TRUE(t.WaitFor("uploading " + cwd + "/sub/up.txt -> /up.txt parts:1")) << t.Screen();
  t.Line("cp 1:/remote.txt @down.txt");
  t.Line("sha1 @up.txt");
  ASSERT_TRUE(t.WaitFor("up.txt sha1:" + digest)) << t.Screen();
  t.Line("ls 1:/nope");
  ASSERT_TRUE(t.WaitFor("/nope: No such file or directory")) << t.Screen();
  ASSERT_TRUE(t.WaitFor(" ➜  @sub 1:/ ", 5)) << t.Screen();
  t.Key("C-d");
  ASSERT_TRUE(t.WaitFor("[exit 0]")) << t.Screen();

  std::ifstream down(cwd + "/sub/down.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(down), {}), "from the drive\n");
  EXPECT_FALSE(std::ifstream(cwd + "/down.txt").good());
  EXPECT_EQ(Run({"cat", "1:/up.txt"}).Lines(),
            (std::vector<std::string>{"orvocli cat 1:/up.txt:", "from sub", "", "server/client: N/M ms"}));
}

TEST_F(ShellTest, UnwritableHistoryPath) {
  const std::string cfg = home + "/cfg.json";
  std::ofstream(cfg) << R"({"ReadlineHistoryPath": "/proc/orvocli/history"})";
  Tmux t;
  StartShell(t, {"--config", cfg});
  t.Line("pwd");
  ASSERT_TRUE(t.WaitFor("orvo:   1:/:")) << t.Screen();
  t.Line("exit");
  ASSERT_TRUE(t.WaitFor("[exit 0]")) << t.Screen();
}

// Words with blanks, quoted or escaped as in a POSIX shell, and completion
// that writes such names so that they stay one word.
TEST_F(ShellTest, QuotedWordsAndNamesWithBlanks) {
  std::string docs = Folder("my docs");
  FileWith("a b.txt", "spaced out\n", docs);
  Folder("my files");
  Tmux t;
  StartShell(t);

  t.Line("ls \"my docs\"");
  ASSERT_TRUE(t.WaitFor("path: my docs")) << t.Screen();
  ASSERT_TRUE(t.WaitFor("a b.txt")) << t.Screen();
  t.Line("cat 'my docs'/a\\ b.txt");
  ASSERT_TRUE(t.WaitFor("orvocli cat my docs/a b.txt:\nspaced out")) << t.Screen();
  t.Line("cat \"my docs/a b.txt");  // a quote left open runs nothing
  ASSERT_TRUE(t.WaitFor("Unclosed \" quote: the line was not run.")) << t.Screen();

  // Completion escapes the blank of a name it inserts ...
  t.Line("cd my\\ docs");
  ASSERT_TRUE(t.WaitFor(Prompt("1", "my docs"))) << t.Screen();
  t.Type("cat a");
  t.Key("Tab");
  ASSERT_TRUE(t.WaitFor("cat a\\ b.txt ")) << t.Screen();
  t.Key("Enter");
  ASSERT_TRUE(t.WaitFor("orvocli cat a b.txt:\nspaced out")) << t.Screen();

  // ... and completes inside an open quote, closing it.
  t.Line("cd /");
  ASSERT_TRUE(t.WaitFor(Prompt("1", "/"), 2)) << t.Screen();
  t.Type("ls \"/my d");
  t.Key("Tab");
  ASSERT_TRUE(t.WaitFor("ls \"/my docs\" ")) << t.Screen();
  t.Key("Enter");
  ASSERT_TRUE(t.WaitFor("path: /my docs")) << t.Screen();
  // Two names share "my ": the common part is inserted escaped.
  t.Type("ls my");
  t.Key("Tab");
  ASSERT_TRUE(t.WaitFor("ls my\\ ")) << t.Screen();
  t.Key("C-u");
  t.Line("exit");
  ASSERT_TRUE(t.WaitFor("[exit 0]")) << t.Screen();
}

}  // namespace
}  // namespace orvo::e2e
