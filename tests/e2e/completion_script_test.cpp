// The completion scripts in real shells against the test's emulator: the
// bash script is loaded into bash, which runs its completion function for
// command lines given as COMP_LINE/COMP_WORDS (as bash's own completion
// would); zsh and fish run theirs the same way where they are installed.
#include <chrono>
#include <fstream>

#include "e2e_fixture.h"
#include "support/process.h"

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
      {"orvocli ls 1:/do", {"/docs", "/downloads"}},          // bash replaces the word after the ':'
      {"orvocli ls /docs/", {"/docs/a.txt", "/docs/sub"}},
      {"orvocli cp -c=4 1:/docs/a.txt 1:/d", {"/docs", "/downloads"}},
      {"orvocli cp -c 4 1:/docs/a.txt 1:/d", {}},  // -c takes its bare value: 4 is the first of three paths
      {"orvocli mkdir /docs/", {"/docs/sub"}},                  // folders only
      {"orvocli ls my", {"my\\ docs", "my\\ files"}},           // names with blanks, escaped
      {"orvocli ls my\\ d", {"my\\ docs"}},                    // typed escaped, completed so
      {"orvocli ls st", {"st\\*r"}},                          // bash's pattern characters escaped too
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
  EXPECT_EQ(local.out, "@.\n@./\n@..\n@photos\n");
}

TEST_F(CompletionScriptTest, ZshAndFishCompleteTheSameWay) {
  if (shell({"sh", "-c", "command -v zsh && command -v fish"}).status != 0) GTEST_SKIP() << "zsh or fish missing";
  const std::string zsh = script("zsh");
  // compadd and compdef stand in for zsh's completion system: compadd prints
  // what it is offered that matches the word typed (PREFIX, without its
  // quote); words and CURRENT are the command's words as zsh gives them.
  auto zshOffers = [&](const std::string& line, const std::string& prefix) {
    const std::string body =
        "compadd() { [[ $1 == -- ]] && shift; local w; for w in \"$@\"; do [[ $w == ${PREFIX}* ]] && print -r -- $w; "
        "done; : }; compdef() { :; }; source " +
        shellQuote(zsh) + "; words=(${(z)$(print -r -- " + shellQuote(line) + ")}); [[ " + shellQuote(line) +
        " == *' ' ]] && words+=(''); CURRENT=${#words}; words[1]=" + shellQuote(ORVOCLI_BIN) +
        "; PREFIX=" + shellQuote(prefix) + "; _orvocli";
    testsupport::ProcessResult r = shell({"zsh", "-f", "-c", body});
    EXPECT_EQ(r.status, 0) << r.err;
    Words out = SplitLines(r.out);
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(zshOffers("orvocli l", "l"), (Words{"ll", "ls"}));
  EXPECT_EQ(zshOffers("orvocli user ", ""), (Words{"create", "delete", "get", "list", "search"}));
  EXPECT_EQ(zshOffers("orvocli ls --js", "--js"), (Words{"--json"}));
  EXPECT_EQ(zshOffers("orvocli ls 1:/do", "1:/do"), (Words{"1:/docs", "1:/downloads"}));
  EXPECT_EQ(zshOffers("orvocli ls \"my", "my"), (Words{"my docs", "my files"}));  // zsh writes them for the line

  const std::string fish = script("fish");
  auto fishOffers = [&](const std::string& line) {
    const std::string body = "function orvocli; " + shellQuote(ORVOCLI_BIN) + " $argv; end; source " +
                             shellQuote(fish) + "; complete -C " + shellQuote(line);
    testsupport::ProcessResult r = shell({"fish", "--no-config", "-c", body});
    EXPECT_EQ(r.status, 0) << r.err;
    Words out;
    for (const std::string& l : SplitLines(r.out)) out.push_back(l.substr(0, l.find('\t')));
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(fishOffers("orvocli l"), (Words{"ll", "ls"}));
  EXPECT_EQ(fishOffers("orvocli ls --hu"), (Words{"--human-readable"}));
  EXPECT_EQ(fishOffers("orvocli ls 1:/do"), (Words{"1:/docs", "1:/downloads"}));
}

}  // namespace
}  // namespace orvo::e2e
