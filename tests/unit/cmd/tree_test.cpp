/*
 * Runs whole command lines through the command tree and compares exit status, output and error
 * text with the expected bytes. The fixture builds a new tree for each run, counts calls of the
 * hook that comes before a command, and points the service client at a port that refuses
 * connections, so a command that gets past parsing fails quickly. Other tests skip the fixture and
 * build trees or single commands directly, checking them against the declared tables or with a
 * recording run function. The root hook and the root run function are shared by the whole process,
 * so the fixture puts them back after each test.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "cmd/command_table.h"
#include "cmd/root.h"
#include "cmd/run_table.h"
#include "declared_commands.h"
#include "drive/context.h"
#include "drive/init.h"

namespace orvo::cmd {
namespace {

using cli::Command;

// The path is taken from this source file, not from the working directory. A file that can't be
// opened gives an empty string, so callers have to check for that. Binary mode keeps the bytes as
// they are.
std::string dataFile(const std::string& name) {
  std::ifstream in(std::filesystem::path(__FILE__).parent_path() / "data" / name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Takes a path of command names separated by blanks, such as "user search". When nothing is found
// it records a failure and returns the root, so the caller still has a valid reference and the
// test goes on.
Command& find(Command& root, const std::string& path) {
  Command* c = root.Find(path);
  EXPECT_NE(c, nullptr) << path;
  return c != nullptr ? *c : root;
}

const char* kGlobalFlags =
    "Global Flags:\n"
    "      --config string    env config\n"
    "      --logfile string   log file\n";

// The usage block that follows an error of cp. It shows only the flags of the fixed help page;
// --bwlimit, --json and the others beyond that page are left out here.
const std::string kCpUsage = std::string(
                                 "Usage:\n"
                                 "  orvocli cp src dst [flags]\n"
                                 "\n"
                                 "Flags:\n"
                                 "  -c, --c int[=8]   download/upload 批量下载/上传，默认8个线程 (default 8)\n"
                                 "  -h, --help        help for cp\n"
                                 "\n") +
                             kGlobalFlags;

struct Outcome {
  int status;
  // What was written to the streams set on the tree. Text a command prints straight to the
  // process's standard output is not in here.
  std::string out, err;
};

class CommandTree : public ::testing::Test {
 protected:
  void SetUp() override {
    // Replaces the real hook by a counter, so a test can tell a line refused while parsing (0)
    // from one that got as far as running (1).
    SetRootPreRun([this](Command&, const cli::ArgList&) { preRuns++; });
    // Commands that reach the service meet a refused loopback port: nothing
    // leaves the machine and every run ends at once with its error.
    client::Config cfg;
    cfg.DomainId = "t";
    cfg.Protocol = "http";
    cfg.Endpoint = "127.0.0.1:1";
    // Init returns an error that tests true when set, so false means the client was set up. It
    // does not mean that the endpoint answers.
    ASSERT_FALSE(drive::orvoClient.Init(&cfg));
  }
  void TearDown() override {
    SetRootPreRun(nullptr);
    // Put back after every test, whether or not the test changed it, because the slot outlives the
    // fixture.
    SetRootRun(Runs().shell);
  }

  // Runs a command line on a fresh tree with captured streams.
  Outcome run(const cli::ArgList& args) {
    // A new tree for each line, so flag values given in one run can't show up in the next.
    auto root = NewRootCmd();
    std::ostringstream out, err;
    root->SetOut(out);
    root->SetErr(err);
    int status = ExecuteTree(*root, args);
    return {status, out.str(), err.str()};
  }

  // Starts at 0 in each test, as each gets its own fixture object, but adds up over several runs
  // within a test unless the test resets it.
  int preRuns = 0;
};

// A wrong number of arguments is found before the hook: the message and the usage go to the error
// stream, the output stays empty and the status is 1.
TEST_F(CommandTree, PositionalRuleErrorsPrintMessageAndUsage) {
  Outcome o = run({"cp", "a"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");
  // The usage text already ends in a line end; the one added here makes the blank line that closes
  // the error output.
  EXPECT_EQ(o.err, "Error: accepts 2 arg(s), received 1\n" + kCpUsage + "\n");
  EXPECT_EQ(preRuns, 0);

  o = run({"mkdir"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err,
            "Error: requires at least 1 arg(s), only received 0\n"
            "Usage:\n"
            "  orvocli mkdir dir1... [flags]\n"
            "\n"
            "Flags:\n"
            "  -h, --help   help for mkdir\n"
            "\n" +
                std::string(kGlobalFlags) + "\n");

  // The bare value leaves 10 positional: three arguments for cp.
  o = run({"cp", "-c", "10", "a", "b"});
  EXPECT_EQ(o.status, 1);
  // Only the first line is compared, since the usage after it is checked above.
  EXPECT_EQ(o.err.substr(0, o.err.find('\n')), "Error: accepts 2 arg(s), received 3");
}

// The pages are compared with files in the data directory. Help wins over the other arguments: "cp
// --help a" has one argument too few and "rm -f -h x" has another flag, yet both print the page
// with status 0.
TEST_F(CommandTree, FixedHelpTextsAreByteExact) {
  struct HelpCase {
    cli::ArgList args;
    std::string file;
  };
  for (const HelpCase& hc : std::vector<HelpCase>{{{"cp", "-h"}, "cp_help.txt"},
                                                  {{"cp", "--help", "a"}, "cp_help.txt"},
                                                  {{"touch", "-h"}, "touch_help.txt"},
                                                  {{"touch", "--help"}, "touch_help.txt"},
                                                  {{"rm", "--help"}, "rm_help.txt"},
                                                  {{"rm", "-f", "-h", "x"}, "rm_help.txt"}}) {
    const std::string expected = dataFile(hc.file);
    // Without this a missing data file would be compared as an empty page, and the failure would
    // not name the cause.
    ASSERT_FALSE(expected.empty()) << hc.file;
    Outcome o = run(hc.args);
    EXPECT_EQ(o.status, 0);
    // The page as it stands; cp's is followed by the flags it does not show.
    if (hc.args[0] == "cp") {
      // The one extra byte is the line end printed after the page; the list of further flags
      // starts right behind it.
      EXPECT_EQ(o.out.substr(0, expected.size() + 1), expected + "\n") << ::testing::PrintToString(hc.args);
      EXPECT_EQ(o.out.substr(expected.size() + 1),
                "\nFlags beyond the page above:\n"
                "      --bwlimit RATE        limit the bytes of all uploads and downloads together (not the API calls) "
                "to RATE a second: 512k, 4M, 1.5M (k, M, G: powers of 1024, so 1M is 1048576 bytes; 4m, 4MB and 4MiB "
                "alike; B: bytes) or off; a timetable \"08:00,512k 19:00,off\" changes it at those times of the local "
                "day (default \"off\")\n"
                "      --exclude pattern     leave out paths matching pattern, as in .gitignore (repeatable)\n"
                "      --exclude-from file   leave out the patterns listed in file, one per line (repeatable)\n"
                "      --include pattern     copy only paths matching pattern; --include and --exclude are tried in "
                "the order given and the first match wins (repeatable)\n"
                "      --json                print one JSON object per file and a closing summary object on standard "
                "output\n"
                "  -q, --quiet               print only what failed: no line per file, no progress line, no timing "
                "line\n");
    } else {
      EXPECT_EQ(o.out, expected + "\n") << ::testing::PrintToString(hc.args);
    }
    EXPECT_EQ(o.err, "");
  }
  // None of the help runs reached the hook.
  EXPECT_EQ(preRuns, 0);
}

// A row with a fixed page: every flag the page does not name is listed after
// it (so a flag added later shows without editing a text), and every flag
// the page names is left out of that list.
TEST_F(CommandTree, FlagsBeyondAFixedPageAreListedAfterIt) {
  for (const CommandRow& r : CommandRows()) {
    // Rows without a fixed page have their help built from the flags, so there is no page to
    // compare with.
    if (r.help == nullptr) continue;
    SCOPED_TRACE(r.path);
    const std::string page = r.help;
    Outcome o = run({r.path, "--help"});
    // substr throws when the start lies past the end, so the start is capped at the length of the
    // output. Output shorter than the page then leaves after empty.
    const std::string after = o.out.substr(std::min(o.out.size(), page.size()));
    for (const FlagRow& f : r.flags) {
      // The blank at the end keeps one name from matching a longer one: "--exclude " is not found
      // in "--exclude-from file".
      const std::string longName = std::string("--") + f.name + " ";
      // A flag with a shorthand is looked for by that, as "-c"; one without is looked for by name
      // with one dash, which also matches inside "--json".
      const bool onPage = page.find(std::string("-") + (*f.shorthand != '\0' ? f.shorthand : f.name)) !=
                          std::string::npos;
      // The unlisted mark in the table has to agree with the page in both directions: set for a
      // flag the page lacks, clear for one it names. A flag added without the mark fails here.
      EXPECT_EQ(f.unlisted, !onPage) << f.name;
      EXPECT_EQ(after.find(longName) != std::string::npos, f.unlisted) << f.name;
    }
  }
}

// On ls the shorthand -h belongs to --human-readable, so --help has no short form in the listing
// and is the one flag that prints it.
TEST_F(CommandTree, ListingHelpOnlyThroughLongFlag) {
  Outcome o = run({"ls", "--help"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out,
            "linux ls cmd\n"
            "\n"
            "Usage:\n"
            "  orvocli ls [flags]\n"
            "\n"
            "Flags:\n"
            "      --help                          help\n"
            "  -h, --human-readable string[=\"a\"]   size b[k,m,g,t][B,K,M,G,T] (default \"a\")\n"
            "  -l, --limit int                     the number of one page (default 20)\n"
            "      --marker string                 next page for list\n"
            "  -s, --spec string                   keysearch: status=(uploading, available), type=(file, folder), "
            "category=(image, video, music, doc, other) ...\n"
            "\n" +
                std::string(kGlobalFlags));
  EXPECT_EQ(preRuns, 0);

  // -h is the size unit on ls and df: the command runs (its error and timing
  // line go to the process's standard output, not to the parser's streams)
  // and fails at the refused endpoint.
  for (const char* name : {"ls", "df"}) {
    o = run({name, "-h", "k"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "");
  }
  // One call each for ls and df; the help run before them added none.
  EXPECT_EQ(preRuns, 2);
}

// A command that only groups others prints its help and succeeds, even when the word after it
// names no subcommand, as in "d foo". At the root such a word is an error instead.
TEST_F(CommandTree, GroupsPrintTheirHelp) {
  const std::string dHelp = std::string(
                                "drvie op\n"
                                "\n"
                                "Usage:\n"
                                "  orvocli d [flags]\n"
                                "  orvocli d [command]\n"
                                "\n"
                                "Available Commands:\n"
                                "  create      create new drive\n"
                                "  delete      delete drive\n"
                                "  get         drive info\n"
                                "  list        show drives\n"
                                "  update      update drive info\n"
                                "\n"
                                "Flags:\n"
                                "  -h, --help   help for d\n"
                                "\n") +
                            kGlobalFlags +
                            "\n"
                            "Use \"orvocli d [command] --help\" for more information about a command.\n";
  // The first usage line shows the declared use text, "user op", while the lines built from the
  // command's name say "user".
  const std::string userHelp = std::string(
                                   "user CRUD op\n"
                                   "\n"
                                   "Usage:\n"
                                   "  orvocli user op [flags]\n"
                                   "  orvocli user [command]\n"
                                   "\n"
                                   "Available Commands:\n"
                                   "  create      user create\n"
                                   "  delete      delete user\n"
                                   "  get         get user info\n"
                                   "  list        users list\n"
                                   "  search      search users\n"
                                   "\n"
                                   "Flags:\n"
                                   "  -h, --help   help for user\n"
                                   "\n") +
                               kGlobalFlags +
                               "\n"
                               "Use \"orvocli user [command] --help\" for more information about a command.\n";
  for (const cli::ArgList& args : std::vector<cli::ArgList>{{"d"}, {"d", "foo"}, {"d", "--help"}}) {
    Outcome o = run(args);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, dHelp) << ::testing::PrintToString(args);
  }
  for (const cli::ArgList& args : std::vector<cli::ArgList>{{"user"}, {"user", "-h"}}) {
    Outcome o = run(args);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, userHelp) << ::testing::PrintToString(args);
  }
}

TEST_F(CommandTree, RootHelpAndUnknownCommand) {
  Outcome o = run({"--help"});
  EXPECT_EQ(o.status, 0);
  // The text ahead of the command list is compared as a whole. The list itself is checked by
  // samples, so a new command between them needs no change here, unless it sorts next to cat,
  // completion or cp, or after xxd.
  EXPECT_EQ(o.out.substr(0, o.out.find("Available Commands:")),
            "orvocli manage your own ORVO\n\nUsage:\n  orvocli [flags]\n  orvocli [command]\n\n");
  // The commands of the table, version, completion and help among them.
  EXPECT_NE(o.out.find("\n  cat         cat like linux cmd\n"
                       "  completion  print a script that completes orvocli's commands, flags and paths in bash, zsh "
                       "or fish\n  cp          cp src dst"),
            std::string::npos)
      << o.out;
  EXPECT_NE(o.out.find("\n  help        print the help of a command, the same as the command with --help\n"),
            std::string::npos);
  EXPECT_NE(o.out.find("\n  size        count the files, folders and bytes below remote folders\n"), std::string::npos);
  EXPECT_NE(o.out.find("\n  version     print the program's version"), std::string::npos);
  EXPECT_NE(o.out.find("\n  xxd         xxd like linux cmd\n\nFlags:\n      --config string    env config\n"
                       "  -h, --help             help for orvocli\n      --logfile string   log file\n\n"
                       "Use \"orvocli [command] --help\" for more information about a command.\n"),
            std::string::npos)
      << o.out;
  EXPECT_EQ(preRuns, 0);

  o = run({"frob"});
  // Unlike a run error of the root, which ends with status 0, an unknown command gives 1.
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err.substr(0, o.err.find('\n')), "Error: unknown command \"frob\" for \"orvocli\"");
}

// help COMMAND... prints what COMMAND... --help prints, with the same
// status; a word that names no command is refused as the parser refuses it.
TEST_F(CommandTree, HelpIsTheCommandsHelp) {
  struct Case {
    // Two command lines that must give the same status, output and error text.
    cli::ArgList help, same;
  };
  const std::vector<Case> cases = {
      {{"help"}, {"--help"}},
      {{"help", "ls"}, {"ls", "--help"}},
      {{"help", "cp"}, {"cp", "-h"}},
      {{"help", "d"}, {"d", "--help"}},
      {{"help", "d", "list"}, {"d", "list", "--help"}},
      {{"help", "size"}, {"size", "--help"}},
      {{"help", "help"}, {"help", "--help"}},
      {{"help", "frob"}, {"frob"}},
      {{"help", "lss"}, {"lss"}},
  };
  for (const Case& c : cases) {
    Outcome got = run(c.help), want = run(c.same);
    EXPECT_EQ(got.status, want.status) << ::testing::PrintToString(c.help);
    EXPECT_EQ(got.out, want.out) << ::testing::PrintToString(c.help);
    EXPECT_EQ(got.err, want.err) << ::testing::PrintToString(c.help);
    // Two runs that both print nothing would count as equal, so at least one stream must hold
    // text.
    EXPECT_FALSE(got.out.empty() && got.err.empty()) << ::testing::PrintToString(c.help);
  }
  // Fixes the two statuses themselves, as the loop shows only that both forms agree.
  EXPECT_EQ(run({"help", "frob"}).status, 1);
  EXPECT_EQ(run({"help", "ls"}).status, 0);
  EXPECT_EQ(preRuns, 0);
}

// Follows command lines past the parser: the hook is called once, then the command's own function
// runs. The root's function must stay out of it whenever a subcommand is named.
TEST_F(CommandTree, RunsGoThroughTheHookAndTheRunTable) {
  std::vector<std::string> rootRuns;
  // Takes the place of the interactive shell. It notes who called it and returns an error, so that
  // the printing of that error can be checked as well.
  SetRootRun([&](cli::Command& cmd, const std::vector<std::string>&) -> Error {
    rootRuns.push_back(cmd.Name());
    return Error::New("shell ended");
  });
  for (const cli::ArgList& args : std::vector<cli::ArgList>{
           {"ls", "-h", "k"},
           {"hex", "1:/f"},
           {"cp", "-c=4", "1:/a", "1:/b"},
           {"d", "create", "-n", "x", "-o", "y"},
           {"user", "get", "-d", "superadmin"},
       }) {
    // Reset for each line, so that the count below belongs to this run alone.
    preRuns = 0;
    Outcome o = run(args);
    // Each ran and failed at the refused endpoint.
    EXPECT_EQ(o.status, 1) << ::testing::PrintToString(args);
    // A failure of the run is not a parser error: the error stream gets neither a message nor the
    // usage.
    EXPECT_EQ(o.err, "") << ::testing::PrintToString(args);
    EXPECT_EQ(preRuns, 1) << ::testing::PrintToString(args);
  }
  // All five lines named a subcommand, so the root's function has not been called so far.
  EXPECT_TRUE(rootRuns.empty());

  // Without a subcommand the root's own run comes after the hook; its error is
  // printed as one line.
  for (const cli::ArgList& args : std::vector<cli::ArgList>{{}, {"--config", "c.json"}}) {
    preRuns = 0;
    Outcome o = run(args);
    // The error that ends the root's run is printed but does not count as a failure, so the status
    // stays 0.
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "shell ended\n");
    EXPECT_EQ(preRuns, 1);
  }
  // One entry for the empty line and one for the line with only --config, which is a root flag and
  // not a subcommand.
  EXPECT_EQ(rootRuns, (std::vector<std::string>{"orvocli", "orvocli"}));
}

// Missing required flags are reported together in one message, as for "d update". The last row is
// about a range instead: 3000000000 is above the 32-bit limit of 2147483647 and is refused while
// the flag is parsed.
TEST_F(CommandTree, RequiredFlagsRefusedBeforeTheHook) {
  struct ReqCase {
    cli::ArgList args;
    std::string error;
  };
  for (const ReqCase& rc : std::vector<ReqCase>{
           {{"d", "create", "-n", "x"}, "Error: required flag(s) \"owner\" not set"},
           {{"d", "update"}, "Error: required flag(s) \"drive_id\", \"drive_name\" not set"},
           {{"user", "get"}, "Error: required flag(s) \"user_id\" not set"},
           {{"user", "create"}, "Error: required flag(s) \"user_id\" not set"},
           {{"user", "search", "-l", "3000000000"},
            "Error: invalid argument \"3000000000\" for \"-l, --limit\" flag: out of range (-2147483648 to 2147483647)"},
       }) {
    Outcome o = run(rc.args);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err.substr(0, o.err.find('\n')), rc.error);
  }
  // No line came as far as the hook, so nothing has been started for a command that is refused.
  EXPECT_EQ(preRuns, 0);
}

// The exit status tells a failed run from a good one; the shell's end is no failure.
TEST_F(CommandTree, RunFailuresSetTheExitStatus) {
  struct Case {
    const char* name;
    Error err;
    std::string out;
    int status;
  } cases[] = {
      {"success", Error(), "", 0},
      {"error printed by the wrapper", Error::New("bad \x1b[1m range"), "bad \\x1b[1m range\n", 1},
      {"error shown already", drive::AsReported(Error::New("shown")), "", 1},
  };
  for (const auto& c : cases) {
    auto root = NewRootCmd();
    // The probe command returns the error of the case, so the wrapper and the status are tested
    // without the service. The lambda refers to c, which lives until the end of this pass.
    root->AddCommand(NewCommand("probe", "probe", nullptr, [&](Command&, const std::vector<std::string>&) { return c.err; }));
    std::ostringstream out, err;
    root->SetOut(out);
    root->SetErr(err);
    EXPECT_EQ(ExecuteTree(*root, {"probe"}), c.status) << c.name;
    EXPECT_EQ(out.str(), c.out) << c.name;
    // The next command line on the same tree starts afresh.
    EXPECT_EQ(ExecuteTree(*root, {"--help"}), 0) << c.name;
  }
}

// The shell's closing error goes to the output as one line, with status 0, after one call of the
// hook.
TEST_F(CommandTree, RootRunSlotErrorIsPrinted) {
  SetRootRun([](Command&, const cli::ArgList&) { return Error::New("Interrupt"); });
  Outcome o = run({});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "Interrupt\n");
  EXPECT_EQ(preRuns, 1);
}

TEST(CommandTable, CommandsAsDeclared) {
  auto root = NewRootCmd();
  EXPECT_EQ(root->Use, "orvocli");
  EXPECT_EQ(root->Short, "orvocli manage your own ORVO");
  // Counts the commands directly below the root. Together with the declared list it makes an added
  // or dropped top-level command show up.
  EXPECT_EQ(root->Commands().size(), 20u);
  for (const DeclaredCommand& dc : kDeclaredCommands) {
    SCOPED_TRACE(dc.path);
    Command& c = find(*root, dc.path);
    EXPECT_EQ(c.Use, dc.use);
    EXPECT_EQ(c.Short, dc.shortDesc);
    cli::ArgList args;
    // Makes one argument fewer than the rule asks for, so the first call below has to fail. For
    // "exact" with n = 2 that is one argument and the message "accepts 2 arg(s), received 1".
    for (int i = 0; i < dc.n - 1; i++) args.push_back("p");
    if (dc.rule == "none") {
      // Having no rule at all and having one that accepts any number are both fine here.
      if (c.Args) {
        EXPECT_FALSE(c.Args(c, {"a", "b", "c"}));
      }
    } else if (dc.rule == "exact") {
      ASSERT_TRUE(c.Args);
      EXPECT_EQ(c.Args(c, args).text(), "accepts " + std::to_string(dc.n) + " arg(s), received " +
                                            std::to_string(dc.n - 1));
      args.push_back("p");
      EXPECT_FALSE(c.Args(c, args));
      args.push_back("p");
      // One more than n. The exact rule must refuse too many arguments as well as too few.
      EXPECT_TRUE(c.Args(c, args));
    } else {
      ASSERT_TRUE(c.Args);
      EXPECT_EQ(c.Args(c, args).text(), "requires at least " + std::to_string(dc.n) + " arg(s), only received " +
                                            std::to_string(dc.n - 1));
      // Two more make n + 1, which shows that the rule is a minimum and sets no upper limit there.
      args.push_back("p");
      args.push_back("p");
      EXPECT_FALSE(c.Args(c, args));
    }
  }
}

TEST(CommandTable, FlagsAsDeclared) {
  auto root = NewRootCmd();
  // How many declared flags each command has, counted in the first loop and compared with the real
  // number in the second.
  std::map<std::string, size_t> perCommand;
  for (const DeclaredFlag& df : kDeclaredFlags) {
    SCOPED_TRACE(df.path + " --" + df.name);
    Command& c = find(*root, df.path);
    // An empty path stands for the root, whose declared flags are persistent ones that subcommands
    // inherit.
    const cli::FlagSet& set = df.path.empty() ? c.PersistentFlags() : c.Flags();
    cli::Flag* f = set.Lookup(df.name);
    // Stops the test here, since the checks below would use a null pointer.
    ASSERT_NE(f, nullptr);
    perCommand[df.path]++;
    EXPECT_EQ(f->Shorthand(), df.shorthand);
    EXPECT_EQ(f->TypeName(), df.type);
    EXPECT_EQ(f->DefValue(), df.def);
    // The value a flag takes when it is given without one, such as 8 for a bare -c of cp.
    EXPECT_EQ(f->NoOptDefVal(), df.bare);
    EXPECT_EQ(f->Usage(), df.usage);
    EXPECT_EQ(f->Required(), df.required);
  }
  // No flag beyond the declared ones (the default help flag is added only when a command runs).
  for (const DeclaredCommand& dc : kDeclaredCommands) {
    Command& c = find(*root, dc.path);
    // A command with no declared flags gets a count of 0 from the map, so it must have none in the
    // tree either. This is how an undeclared flag is caught.
    EXPECT_EQ(c.Flags().All().size(), perCommand[dc.path]) << dc.path;
    EXPECT_TRUE(c.PersistentFlags().Empty()) << dc.path;
  }
  EXPECT_EQ(root->PersistentFlags().All().size(), 2u);
  EXPECT_TRUE(root->Flags().Empty());
}

// A run operation that keeps what the command saw.
struct Recorder {
  // The positional arguments of the latest run; an earlier run's are overwritten.
  cli::ArgList args;
  int runs = 0;
  RunFunc fn() {
    // The function holds a pointer to this object, so the recorder has to live at least as long as
    // any command that may still run it.
    return [this](Command&, const cli::ArgList& a) -> Error {
      args = a;
      runs++;
      return {};
    };
  }
};

TEST(Constructors, FreshCommandWithFreshValuesEachCall) {
  Recorder rec;
  std::ostringstream out, err;
  auto first = NewCommandFromRow(Row("ls"), rec.fn());
  first->SetOut(out);
  first->SetErr(err);
  // Changes two flags on the first command, so that values shared between commands would show in
  // the second one.
  ASSERT_TRUE(first->Execute({"-h=k", "-l", "5"}).ok());
  EXPECT_EQ(first->GetString("human-readable").value, "k");

  auto second = NewCommandFromRow(Row("ls"), rec.fn());
  EXPECT_NE(first.get(), second.get());
  EXPECT_EQ(second->GetString("human-readable").value, "a");
  EXPECT_EQ(second->GetInt64("limit").value, 20);
  // A default value is not enough: the flag must also count as not given, because the option maps
  // treat given flags differently.
  EXPECT_FALSE(second->LookupFlag("limit")->Changed());

  // An unattached command has no root persistent flags.
  second->SetOut(out);
  second->SetErr(err);
  EXPECT_TRUE(second->Execute({"--config", "x"}));
  EXPECT_EQ(err.str().substr(0, 29), "Error: unknown flag: --config");
  // Both commands share the recorder. The count of 1 is the first command's run; the second was
  // refused before its own.
  EXPECT_EQ(rec.runs, 1);
}

// These flags take a value only when it is joined by an equals sign. In "-h k" the flag gets its
// bare value "a" and k becomes a positional argument, while "-h=k" sets k and leaves no argument.
TEST(Constructors, BareValuesOfCpAndLs) {
  struct BareCase {
    const char* path;
    cli::ArgList args;
    std::string flag, value;
    cli::ArgList positional;
  };
  for (const BareCase& bc : std::vector<BareCase>{
           {"cp", {"-c", "a", "b"}, "c", "8", {"a", "b"}},
           {"cp", {"-c=10", "a", "b"}, "c", "10", {"a", "b"}},
           {"cp", {"a", "b", "--c=3"}, "c", "3", {"a", "b"}},
           {"ls", {"-h", "k"}, "human-readable", "a", {"k"}},
           {"ls", {"-h=k"}, "human-readable", "k", {}},
           {"ls", {"-h"}, "human-readable", "a", {}},
           {"df", {"--human-readable=m", "-o", "u1"}, "human-readable", "m", {}},
           {"d list", {"-h", "k"}, "human-readable", "a", {"k"}},
           {"d list", {"-h=k"}, "human-readable", "k", {}},
       }) {
    Recorder rec;
    std::ostringstream out, err;
    auto cmd = NewCommandFromRow(Row(bc.path), rec.fn());
    cmd->SetOut(out);
    cmd->SetErr(err);
    ASSERT_TRUE(cmd->Execute(bc.args).ok()) << err.str();
    EXPECT_EQ(cmd->LookupFlag(bc.flag)->ValueString(), bc.value) << ::testing::PrintToString(bc.args);
    EXPECT_EQ(rec.args, bc.positional) << ::testing::PrintToString(bc.args);
    EXPECT_EQ(out.str(), "");
  }
}

// An error returned by the run is printed as one line on the output stream. For cp nothing is
// printed here.
TEST(Constructors, RunWrapperPrintsTheErrorExceptForCp) {
  RunFunc failing = [](Command&, const cli::ArgList&) -> Error { return Error::New("boom"); };
  struct WrapCase {
    std::unique_ptr<Command> cmd;
    cli::ArgList args;
    std::string out;
  };
  // Filled by push_back, as the cases own their commands through unique_ptr and can't be copied
  // out of an initializer list.
  std::vector<WrapCase> cases;
  cases.push_back({NewCommandFromRow(Row("mkdir"), failing), {"x"}, "boom\n"});
  cases.push_back({NewCommandFromRow(Row("xxd"), failing), {"x"}, "boom\n"});
  cases.push_back({NewCommandFromRow(Row("user delete"), failing), {"-d", "u"}, "boom\n"});
  cases.push_back({NewCommandFromRow(Row("cp"), failing), {"a", "b"}, ""});
  for (WrapCase& wc : cases) {
    std::ostringstream out, err;
    wc.cmd->SetOut(out);
    wc.cmd->SetErr(err);
    // Execute reports parsing only; the error "boom" from the run does not come back through it.
    EXPECT_TRUE(wc.cmd->Execute(wc.args).ok()) << "a run error is not a parser error";
    EXPECT_EQ(out.str(), wc.out) << wc.cmd->Name();
    EXPECT_EQ(err.str(), "");
  }
}

// A flag goes into the map when it was given or when its default is not empty. So limit appears as
// 20 unasked, marker and spec stay out, and "--spec=" adds spec with an empty value because it was
// given.
TEST(OptionMaps, PaserFlagToMapTakesNonEmptyDefaultsAndGivenFlags) {
  struct MapCase {
    cli::ArgList args;
    SsMap expected;
  };
  // The last name belongs to no flag of ls and must be passed over without an entry.
  const std::vector<std::string> names = {"human-readable", "limit", "marker", "spec", "help", "nope"};
  for (const MapCase& mc : std::vector<MapCase>{
           {{}, SsMap().Set("human-readable", "a").Set("limit", "20").Set("help", "false")},
           {{"--marker", "m1", "-l", "5", "-h=k"},
            SsMap().Set("human-readable", "k").Set("limit", "5").Set("marker", "m1").Set("help", "false")},
           {{"--spec="}, SsMap().Set("human-readable", "a").Set("limit", "20").Set("spec", "").Set("help", "false")},
       }) {
    Recorder rec;
    std::ostringstream out, err;
    auto cmd = NewCommandFromRow(Row("ls"), rec.fn());
    cmd->SetOut(out);
    cmd->SetErr(err);
    ASSERT_TRUE(cmd->Execute(mc.args).ok());
    SsMap fields;
    // An entry that was there before must survive the call, as the function adds to the map and
    // does not replace it.
    fields.Set("keep", "1");
    paserFlagToMap(fields, names, cmd->Flags());
    SsMap expected = mc.expected;
    expected.Set("keep", "1");
    EXPECT_EQ(fields, expected) << ::testing::PrintToString(mc.args);
  }
}

// This variant takes the command instead of its flag set, so it also finds flags inherited from
// the root, and it leaves out defaults.
TEST(OptionMaps, PaserFlagToMapV2TakesOnlyGivenFlagsIncludingInherited) {
  auto root = NewRootCmd();
  std::ostringstream out, err;
  root->SetOut(out);
  root->SetErr(err);
  ASSERT_TRUE(root->Execute({"user", "search", "--config", "c.json", "-r", "admin", "-l", "7"}).ok());
  // Looked up after the run in the same tree, where the command still holds the parsed values.
  Command& search = find(*root, "user search");
  SsMap fields;
  paserFlagToMapV2(fields, {"config", "logfile", "role", "status", "limit", "email", "nope"}, search);
  // --config comes from the root. The status flag was not given, so its default "enabled" is
  // missing here, although the other function adds it below.
  EXPECT_EQ(fields, SsMap().Set("config", "c.json").Set("role", "admin").Set("limit", "7"));

  SsMap withDefaults;
  paserFlagToMap(withDefaults, {"role", "status", "limit", "email"}, search.Flags());
  EXPECT_EQ(withDefaults, SsMap().Set("role", "admin").Set("status", "enabled").Set("limit", "7"));
}

// Set returns the map itself and not a copy, which lets calls be chained. Setting a key again
// replaces its value: a goes from 1 to 3 and stays a single entry.
TEST(OptionMaps, SetChains) {
  SsMap m;
  SsMap& same = m.Set("a", "1").Set("b", "2").Set("a", "3");
  EXPECT_EQ(&same, &m);
  EXPECT_EQ(m, (SsMap().Set("a", "3").Set("b", "2")));
}

}  // namespace
}  // namespace orvo::cmd
