// The completion scripts in real shells against the test's emulator: the
// bash script is loaded into bash, which runs its completion function for
// command lines given as COMP_LINE/COMP_WORDS (as bash's own completion
// would); zsh and fish run theirs the same way where they are installed.
// In a terminal each shell completes a folder with its "/" and no blank,
// so the next Tab goes on inside it.
#include <chrono>
#include <fstream>

#include "e2e_fixture.h"
#include "support/process.h"
#include "tmux.h"

namespace orvo::e2e {
namespace {

using Words = std::vector<std::string>;

std::string shellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

class CompletionScriptTest : public E2eTest {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    std::string docs = Folder("docs");
    FileWith("a.txt", "a", docs);
    Folder("sub", docs);
    Folder("downloads");
    Folder("my docs");
    Folder("my files");
    Folder("st*r");
    Folder("new\nline");
    Folder("tab\there");
  }

  // Writes the script `orvocli completion <shell>` prints; its path.
  std::string script(const std::string& shell) {
    CliRun r = Run({"completion", shell});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string path = home + "/orvocli." + shell;
    std::ofstream(path) << r.out;
    return path;
  }

  testsupport::ProcessResult shell(const std::vector<std::string>& argv, const std::string& cwd = "") {
    std::map<std::string, std::string> env = emu.env();
    const char* path = getenv("PATH");
    env["PATH"] = path ? path : "/usr/bin:/bin";
    env["HOME"] = home;
    env["TZ"] = "UTC";
    testsupport::ProcessOptions opts;
    opts.env = env;
    opts.inherit_env = false;
    opts.timeout = std::chrono::seconds(30);
    opts.cwd = cwd;
    return testsupport::RunProcess(argv, opts);
  }

  // What bash's completion of orvocli offers for a line (the cursor at its
  // end): COMP_WORDS split at COMP_WORDBREAKS as bash splits them.
  Words bash(const std::string& line) {
    static const std::string split =
        // bash's split of the line into COMP_WORDS (breaks: unescaped blanks, and ':' '=' kept as words).
        "words=(); w=''; for ((i = 0; i < ${#COMP_LINE}; i++)); do c=${COMP_LINE:i:1};"
        " if [[ $c == '\\' ]]; then w+=$c${COMP_LINE:i+1:1}; ((i++));"
        " elif [[ $c == ' ' ]]; then [[ -n $w ]] && words+=(\"$w\"); w='';"
        " elif [[ $c == : || $c == = ]]; then [[ -n $w ]] && words+=(\"$w\"); words+=(\"$c\"); w='';"
        " else w+=$c; fi; done; words+=(\"$w\");";
    const std::string prog = std::string("orvocli_bin=") + shellQuote(ORVOCLI_BIN) + "; ";
    const std::string body = prog + "source " + shellQuote(bashScript_) + "; COMP_LINE=" + shellQuote(line) +
                             "; COMP_POINT=${#COMP_LINE}; " + split +
                             " COMP_WORDS=(\"${words[@]}\"); COMP_CWORD=$((${#words[@]} - 1));"
                             " _orvocli \"$orvocli_bin\" \"${COMP_WORDS[COMP_CWORD]}\" \"${COMP_WORDS[COMP_CWORD-1]}\";"
                             " printf '%s\\n' \"${COMPREPLY[@]}\"";
    // A local file a file name pattern in a name would match.
    std::ofstream(home + "/stXr").put('x');
    testsupport::ProcessResult r = shell({"bash", "--norc", "--noprofile", "-c", body}, home);
    EXPECT_EQ(r.status, 0) << r.err;
    Words out = SplitLines(r.out);
    if (out.size() == 1 && out[0].empty()) out.clear();
    std::sort(out.begin(), out.end());
    return out;
  }

  std::string bashScript_;
};

TEST_F(CompletionScriptTest, BashCompletesCommandsFlagsAndRemotePaths) {
  bashScript_ = script("bash");
  testsupport::ProcessResult loaded = shell({"bash", "--norc", "-c", "source " + shellQuote(bashScript_) + "; complete -p orvocli"});
  EXPECT_EQ(loaded.out, "complete -F _orvocli orvocli\n") << loaded.err;

  struct Case {
    std::string line;
    Words want;
  };
  const std::vector<Case> cases = {
      {"orvocli l", {"ll", "ls"}},
      {"orvocli c", {"cat", "completion", "cp"}},
      {"orvocli d l", {"list"}},
      {"orvocli --config x.json user s", {"search"}},
      {"orvocli ls --li", {"--limit"}},
      {"orvocli d list --j", {"--json"}},
      {"orvocli ls -l ", {}},          // the value of a flag
      {"orvocli completion ", {"bash", "fish", "zsh"}},
      {"orvocli ls 1:/do", {"/docs/", "/downloads/"}},        // bash replaces the word after the ':'
      {"orvocli ls /docs/", {"/docs/a.txt", "/docs/sub/"}},    // a folder ends in "/"
      {"orvocli ls /docs/s", {"/docs/sub/"}},
      {"orvocli cp -c=4 1:/docs/a.txt 1:/d", {"/docs/", "/downloads/"}},
      {"orvocli cp -c 4 1:/docs/a.txt 1:/d", {}},  // -c takes its bare value: 4 is the first of three paths
      {"orvocli mkdir /docs/", {"/docs/sub/"}},                 // folders only
      {"orvocli ls my", {"my\\ docs/", "my\\ files/"}},         // names with blanks, escaped
      {"orvocli ls my\\ d", {"my\\ docs/"}},                   // typed escaped, completed so
      {"orvocli ls st", {"st\\*r/"}},                         // bash's pattern characters escaped too
      {"orvocli ls /new", {"/new$'\\n'line/"}},                // a line end: one candidate, on one line
      {"orvocli ls /tab", {"/tab$'\\t'here/"}},
      {"orvocli ls 9:/", {}},                                   // no such drive: nothing
  };
  for (const Case& c : cases) EXPECT_EQ(bash(c.line), c.want) << c.line;
}

TEST_F(CompletionScriptTest, HiddenModeIsSilentOnFailureAndBounded) {
  // A service that does not answer in time: nothing at all, within the limit.
  Fault({{"delay", {{"count", 1}, {"ms", 1200}, {"path", "/v2/"}}}});
  auto start = std::chrono::steady_clock::now();
  CliRun slow = Run({"__complete", "bash", "--", "orvocli ls 1:/do", "/do"}, {{"ORVO_COMPLETION_TIMEOUT", "0.3"}});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1100));
  EXPECT_EQ(slow.out, "");
  EXPECT_EQ(slow.err, "");
  // A configuration that cannot be read, and a line without a command.
  for (const Words& args : std::vector<Words>{{"__complete", "bash", "--", "orvocli --config /no/such ls 1:/", ""},
                                               {"__complete", "zsh", "--", "orvocli frob 1:/"},
                                               {"__complete", "csh", "--", "orvocli ls 1:/"}}) {
    CliRun r = Run(args);
    EXPECT_EQ(r.out, "") << args[3];
    EXPECT_EQ(r.err, "") << args[3];
  }
  // Local paths need no service.
  ASSERT_EQ(system(("mkdir -p " + home + "/here/photos").c_str()), 0);
  CliRun local = Run({"__complete", "zsh", "--", "orvocli sha1 @ph"}, {}, {"ORVO_ENDPOINT"}, "", home + "/here");
  const char kLocal[] = "@./\0@../\0@photos/\0";  // names ended by NUL, folders by "/"
  EXPECT_EQ(local.out, std::string(kLocal, sizeof kLocal - 1));
}

TEST_F(CompletionScriptTest, ZshAndFishCompleteTheSameWay) {
  if (shell({"sh", "-c", "command -v zsh && command -v fish"}).status != 0) GTEST_SKIP() << "zsh or fish missing";
  const std::string zsh = script("zsh");
  // compadd and compdef stand in for zsh's completion system: compadd prints
  // what it is offered that matches the word typed (PREFIX, without its
  // quote); words and CURRENT are the command's words as zsh gives them.
  auto zshOffers = [&](const std::string& line, const std::string& prefix) {
    const std::string body =
        "compadd() { while (($#)) && [[ $1 != -- ]]; do shift; done; shift; local w; for w in \"$@\"; do "
        "[[ $w == ${PREFIX}* ]] && print -rN -- $w; done; : }; compdef() { :; }; source " +
        shellQuote(zsh) + "; words=(${(z)$(print -r -- " + shellQuote(line) + ")}); [[ " + shellQuote(line) +
        " == *' ' ]] && words+=(''); CURRENT=${#words}; words[1]=" + shellQuote(ORVOCLI_BIN) +
        "; PREFIX=" + shellQuote(prefix) + "; _orvocli";
    testsupport::ProcessResult r = shell({"zsh", "-f", "-c", body});
    EXPECT_EQ(r.status, 0) << r.err;
    Words out;  // ended by NUL: a name may hold a line end
    for (size_t at = 0, end; (end = r.out.find('\0', at)) != std::string::npos; at = end + 1)
      out.push_back(r.out.substr(at, end - at));
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(zshOffers("orvocli l", "l"), (Words{"ll", "ls"}));
  EXPECT_EQ(zshOffers("orvocli user ", ""), (Words{"create", "delete", "get", "list", "search"}));
  EXPECT_EQ(zshOffers("orvocli ls --js", "--js"), (Words{"--json"}));
  EXPECT_EQ(zshOffers("orvocli ls 1:/do", "1:/do"), (Words{"1:/docs/", "1:/downloads/"}));
  EXPECT_EQ(zshOffers("orvocli ls \"my", "my"), (Words{"my docs/", "my files/"}));  // zsh writes them for the line
  EXPECT_EQ(zshOffers("orvocli ls 1:/new", "1:/new"), (Words{"1:/new\nline/"}));
  EXPECT_EQ(zshOffers("orvocli ls 1:/tab", "1:/tab"), (Words{"1:/tab\there/"}));

  const std::string fish = script("fish");
  // complete --escape writes each candidate on one line, as fish would put it in.
  auto fishOffers = [&](const std::string& line) {
    const std::string body = "function orvocli; " + shellQuote(ORVOCLI_BIN) + " $argv; end; source " +
                             shellQuote(fish) + "; complete --escape -C " + shellQuote(line);
    testsupport::ProcessResult r = shell({"fish", "--no-config", "-c", body});
    EXPECT_EQ(r.status, 0) << r.err;
    Words out;
    for (const std::string& l : SplitLines(r.out)) out.push_back(l.substr(0, l.find('\t')));
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(fishOffers("orvocli l"), (Words{"ll", "ls"}));
  EXPECT_EQ(fishOffers("orvocli ls --hu"), (Words{"--human-readable"}));
  EXPECT_EQ(fishOffers("orvocli ls 1:/do"), (Words{"1:/docs/", "1:/downloads/"}));
  EXPECT_EQ(fishOffers("orvocli ls 1:/new"), (Words{"1:/new\\nline/"}));
  EXPECT_EQ(fishOffers("orvocli ls 1:/tab"), (Words{}));  // fish cannot take a tab in a candidate
}

// Each shell in a terminal, its script loaded: a folder is completed with
// its "/" and no blank, on the drive and on the local disk, so the next Tab
// goes on inside it; a file gets its blank; a "{" typed in the word stays a
// character of the name (zsh would take it for a brace expansion).
class CompletionInATerminal : public CompletionScriptTest {
 protected:
  void SetUp() override {
    CompletionScriptTest::SetUp();
    Folder("{a,b}", Folder("br"));
    ASSERT_EQ(system(("mkdir -p " + home + "/here/photos").c_str()), 0);
  }

  // Starts the shell `argv` in a terminal in HOME with the emulator's
  // variables and orvocli on the PATH, runs `setup` there and waits for it.
  void StartShell(Tmux& t, const std::vector<std::string>& argv, const std::string& setup) {
    std::map<std::string, std::string> env = emu.env();
    const char* path = getenv("PATH");
    const std::string bin = ORVOCLI_BIN;
    env["PATH"] = bin.substr(0, bin.rfind('/')) + ":" + (path ? path : "/usr/bin:/bin");
    env["HOME"] = home;
    env["TZ"] = "UTC";
    env["TERM"] = "screen";
    testsupport::AddSanitizerOptions(env);
    ASSERT_TRUE(t.Start(argv, env, home));
    t.Line(setup + "; echo RE''ADY");
    ASSERT_TRUE(t.WaitFor("\nREADY")) << t.Screen();
  }

  // Types `line`, Tab and a Z; expects the line to read `want` then Z.
  void ExpectCompletion(Tmux& t, const std::string& line, const std::string& want) {
    t.Type(line);
    t.Key("Tab");
    t.Type("Z");
    EXPECT_TRUE(t.WaitFor(want + "Z")) << line << "\n" << t.Screen();
    t.Key("C-u");
  }

  // braced: how the shell writes the rest of "{a,b}/" after a typed "{",
  // every way of it reading back as the name.
  void ExpectEveryCase(Tmux& t, const std::string& braced) {
    ExpectCompletion(t, "orvocli ls 1:/docs/s", "orvocli ls 1:/docs/sub/");
    ExpectCompletion(t, "orvocli ls 1:/docs/a", "orvocli ls 1:/docs/a.txt ");
    ExpectCompletion(t, "orvocli ls @here/ph", "orvocli ls @here/photos/");
    ExpectCompletion(t, "orvocli ls 1:/br/{", "orvocli ls 1:/br/{" + braced);
  }
};

TEST_F(CompletionInATerminal, Bash) {
  Tmux t;
  StartShell(t, {"bash", "--norc", "--noprofile"}, "source " + ShellQuoted(script("bash")) + "; PS1='$ '");
  ExpectEveryCase(t, "a,b\\}/");
}

TEST_F(CompletionInATerminal, Zsh) {
  if (shell({"sh", "-c", "command -v zsh"}).status != 0) GTEST_SKIP() << "zsh missing";
  const std::string dir = home + "/zfunc";
  ASSERT_EQ(system(("mkdir -p " + dir + " && cp " + script("zsh") + " " + dir + "/_orvocli").c_str()), 0);
  Tmux t;
  StartShell(t, {"zsh", "-f"},
             "fpath=(" + ShellQuoted(dir) + " $fpath); autoload -Uz compinit; compinit -u -D; PS1='%% '");
  ExpectEveryCase(t, "a\\,b\\}/");
}

TEST_F(CompletionInATerminal, Fish) {
  if (shell({"sh", "-c", "command -v fish"}).status != 0) GTEST_SKIP() << "fish missing";
  Tmux t;
  StartShell(t, {"fish", "--no-config"},
             "source " + ShellQuoted(script("fish")) + "; function fish_prompt; echo '> '; end");
  ExpectEveryCase(t, "a,b\\}/");
}

}  // namespace
}  // namespace orvo::e2e
