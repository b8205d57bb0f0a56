/*
 * Tests the command-line parser by its visible results: which command runs, with what arguments
 * and flag values, and which text lands on the output and error streams. Tests of whole command
 * lines build a fresh tree with makeTree, call Execute on its root and then read the Seen record
 * that the run operations fill in. One table of cases covers syntax and refusals; separate tests
 * cover help pages, the pre-run hook, hidden commands and --version. The remaining tests use a
 * FlagSet, an unattached Command or Quote directly.
 */
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "cli/command.h"

namespace orvo::cli {
namespace {

// What the runs of a test tree saw.
struct Seen {
  std::string ran;  // command path of the command whose run operation ran
  ArgList args;
  int preRuns = 0;
};

// The run operations and the hook keep references to `seen`, so a Tree must stay at one address.
// makeTree builds it on the heap, where moving the unique_ptr does not move the object.
struct Tree {
  std::unique_ptr<Command> root;
  Seen seen;
  std::ostringstream out, err;
};

// The returned operation captures seen by reference, so seen must outlive each command that uses
// it. A later run overwrites ran and args, so they describe the last run only.
RunFn record(Seen& seen) {
  return [&seen](Command& c, const ArgList& args) {
    seen.ran = c.CommandPath();
    seen.args = args;
  };
}

// app
//   cp src dst   -c int, bare value 8, exactly 2 args
//   ls           declares --help itself; -h/--human-readable text with bare "a"; -l int64
//   rm           -f bool, -r bool, -n text
//   num          --int int, --i32 int32, --i64 int64
//   own          --owner and --drive_name required, --role required with a default
//   mk           at least 1 arg
//   g            group with leaf; prints its help when run alone
std::unique_ptr<Tree> makeTree() {
  auto t = std::make_unique<Tree>();
  Seen& seen = t->seen;
  auto root = std::make_unique<Command>("app", "app does things");
  root->PersistentFlags().String("config", "", "", "env config");
  root->PersistentPreRun = [&seen](Command&, const ArgList&) { seen.preRuns++; };
  root->Run = record(seen);

  auto cp = std::make_unique<Command>("cp src dst", "copy");
  cp->Args = ExactArgs(2);
  cp->Flags().Int("c", "c", 8, "workers").SetNoOptDefVal("8");
  cp->Run = record(seen);
  root->AddCommand(std::move(cp));

  auto ls = std::make_unique<Command>("ls", "list");
  // By declaring its own help flag, ls keeps -h for the size unit, while --help still has to print
  // the help page.
  ls->Flags().Bool("help", "", false, "help");
  ls->Flags().String("human-readable", "h", "a", "size unit").SetNoOptDefVal("a");
  ls->Flags().Int64("limit", "l", 20, "page size");
  ls->Run = record(seen);
  root->AddCommand(std::move(ls));

  auto rm = std::make_unique<Command>("rm src...", "remove");
  rm->Flags().Bool("force", "f", false, "force");
  rm->Flags().Bool("recursive", "r", false, "recursive");
  rm->Flags().String("name", "n", "", "name");
  rm->Run = record(seen);
  root->AddCommand(std::move(rm));

  auto num = std::make_unique<Command>("num", "numbers");
  num->Flags().Int("int", "", 0, "int");
  num->Flags().Int32("i32", "", 0, "int32");
  num->Flags().Int64("i64", "", 0, "int64");
  num->Run = record(seen);
  root->AddCommand(std::move(num));

  auto own = std::make_unique<Command>("own", "required flags");
  own->Flags().String("owner", "o", "", "owner");
  own->Flags().String("drive_name", "n", "", "name");
  own->Flags().String("role", "r", "user", "role");
  // Only owner and drive_name are marked. role keeps its default "user" when it is left out and
  // does not appear in the message about missing flags.
  own->MarkFlagRequired("owner");
  own->MarkFlagRequired("drive_name");
  own->Run = record(seen);
  root->AddCommand(std::move(own));

  auto mk = std::make_unique<Command>("mk dir...", "make");
  mk->Args = MinimumNArgs(1);
  mk->Run = record(seen);
  root->AddCommand(std::move(mk));

  auto g = std::make_unique<Command>("g", "group");
  // Does not go through record, so after a run of `g` seen.ran is still empty although the hook
  // has counted the run.
  g->Run = [](Command& c, const ArgList&) { c.Help(); };
  auto leaf = std::make_unique<Command>("leaf", "a leaf");
  leaf->Run = record(seen);
  g->AddCommand(std::move(leaf));
  root->AddCommand(std::move(g));

  root->SetOut(t->out);
  root->SetErr(t->err);
  t->root = std::move(root);
  return t;
}

// Finds a command by its path below the root. ASSERT_NE works only in functions that return void,
// so a missing command is recorded as a failure with EXPECT_NE and root is returned in its place,
// which spares the caller a null reference.
Command& child(Command& root, const std::string& path) {
  Command* c = root.Find(path);
  EXPECT_NE(c, nullptr) << path;
  return c != nullptr ? *c : root;
}

// The exact usage block of cp, shared by two tests: the help page puts "copy" and a blank line
// before it, the error output puts the message before it and an empty line after it. Descriptions
// are aligned to the longest flag text, so a changed flag in makeTree can shift these lines.
const std::string kCpUsage =
            "Usage:\n"
            "  app cp src dst [flags]\n"
            "\n"
            "Flags:\n"
            "  -c, --c int[=8]   workers (default 8)\n"
            "  -h, --help        help for cp\n"
            "\n"
            "Global Flags:\n"
            "      --config string   env config\n";

struct Case {
  ArgList args;
  std::string error{};                          // expected parser error ("" = none)
  std::string ran{};                            // command path whose run operation ran
  ArgList positional{};                         // positional arguments it got
  std::map<std::string, std::string> values{};  // flag name -> value text on that command
};

class ParserCases : public ::testing::TestWithParam<Case> {};

// Runs one case on a tree of its own, so values cannot carry over from another case. Flag values
// are compared as text, which lets one map hold bool, integer and string flags alike.
TEST_P(ParserCases, ParsesLikeTheConventionalParser) {
  const Case& c = GetParam();
  auto t = makeTree();
  Error err = t->root->Execute(c.args);
  EXPECT_EQ(err.text(), c.error);
  // A refused case must stop here: its `ran` is left empty, and substr(3) on an empty string
  // throws std::out_of_range.
  if (!c.error.empty()) {
    EXPECT_EQ(t->seen.ran, "") << "run operation must not run on a refused command line";
    return;
  }
  EXPECT_EQ(t->seen.ran, c.ran);
  EXPECT_EQ(t->seen.args, c.positional);
  // Cuts the leading "app" off the path: "app g leaf" becomes " g leaf" and "app" becomes an empty
  // path, so Find must accept both the leading space and the empty path.
  Command& cmd = child(*t->root, c.ran.substr(std::string("app").size()));
  for (const auto& [name, value] : c.values) {
    Flag* f = cmd.LookupFlag(name);
    ASSERT_NE(f, nullptr) << name;
    EXPECT_EQ(f->ValueString(), value) << name;
  }
}

// Worked examples: in `-fnv`, f is a switch, so parsing goes on to n, which takes the rest, "v",
// as its value. -c has a bare value and does not take the next word, so `cp -c 10 a b` leaves
// three arguments, 10, a and b, and ExactArgs(2) refuses them. Messages quote the part of a
// shorthand group not yet consumed, so `-fx` is reported as -x but `-xf` as -xf. Integers follow
// their prefix: 0x10 is 16 and 010 is octal 8.
INSTANTIATE_TEST_SUITE_P(
    Syntax, ParserCases,
    ::testing::Values(
        // Flag syntaxes of a text flag.
        Case{{"rm", "--name=v", "x"}, "", "app rm", {"x"}, {{"name", "v"}}},
        Case{{"rm", "--name", "v", "x"}, "", "app rm", {"x"}, {{"name", "v"}}},
        Case{{"rm", "-n", "v", "x"}, "", "app rm", {"x"}, {{"name", "v"}}},
        Case{{"rm", "-n=v", "x"}, "", "app rm", {"x"}, {{"name", "v"}}},
        Case{{"rm", "-nv", "x"}, "", "app rm", {"x"}, {{"name", "v"}}},
        Case{{"rm", "--name="}, "", "app rm", {}, {{"name", ""}}},
        // Combined boolean shorthands, also ending in a shorthand with a value.
        Case{{"rm", "-rf", "x"}, "", "app rm", {"x"}, {{"force", "true"}, {"recursive", "true"}, {"name", ""}}},
        Case{{"rm", "-fnv"}, "", "app rm", {}, {{"force", "true"}, {"recursive", "false"}, {"name", "v"}}},
        Case{{"rm", "--force=false", "-r"}, "", "app rm", {}, {{"force", "false"}, {"recursive", "true"}}},
        // Flags after positionals; "--" ends the flags.
        Case{{"rm", "a", "-f", "b"}, "", "app rm", {"a", "b"}, {{"force", "true"}}},
        Case{{"rm", "--", "-f", "--name=x"}, "", "app rm", {"-f", "--name=x"}, {{"force", "false"}, {"name", ""}}},
        Case{{"rm", "-", ""}, "", "app rm", {"-", ""}, {}},
        // Bare values: written without "=" the flag takes its bare value.
        Case{{"cp", "-c", "a", "b"}, "", "app cp", {"a", "b"}, {{"c", "8"}}},
        Case{{"cp", "-c=10", "a", "b"}, "", "app cp", {"a", "b"}, {{"c", "10"}}},
        Case{{"cp", "--c=10", "a", "b"}, "", "app cp", {"a", "b"}, {{"c", "10"}}},
        Case{{"cp", "--c", "10", "a"}, "", "app cp", {"10", "a"}, {{"c", "8"}}},
        Case{{"cp", "-c", "10", "a", "b"}, "accepts 2 arg(s), received 3"},
        Case{{"ls", "-h", "k"}, "", "app ls", {"k"}, {{"human-readable", "a"}}},
        Case{{"ls", "-h=k"}, "", "app ls", {}, {{"human-readable", "k"}}},
        Case{{"ls", "--human-readable", "k"}, "", "app ls", {"k"}, {{"human-readable", "a"}}},
        Case{{"ls"}, "", "app ls", {}, {{"human-readable", "a"}, {"limit", "20"}}},
        Case{{"ls", "-l50"}, "", "app ls", {}, {{"limit", "50"}}},
        // "-c=" takes the bare value, and "=" is then read as a shorthand.
        Case{{"cp", "-c=", "a", "b"}, "unknown shorthand flag: '=' in -="},
        // Integers: base prefixes, separators, ranges.
        Case{{"num", "--int", "0x10", "--i32=-2147483648", "--i64", "1_000"},
             "",
             "app num",
             {},
             {{"int", "16"}, {"i32", "-2147483648"}, {"i64", "1000"}}},
        Case{{"num", "--int=010", "--i64=-9223372036854775808"}, "", "app num", {}, {{"int", "8"}, {"i64", "-9223372036854775808"}}},
        Case{{"num", "--i64", "abc"}, "invalid argument \"abc\" for \"--i64\" flag: not a whole number"},
        Case{{"num", "--i32=2147483648"},
             "invalid argument \"2147483648\" for \"--i32\" flag: out of range (-2147483648 to 2147483647)"},
        Case{{"num", "--i64=9223372036854775808"},
             "invalid argument \"9223372036854775808\" for \"--i64\" flag: out of range (-9223372036854775808 to 9223372036854775807)"},
        Case{{"num", "--int=_1"}, "invalid argument \"_1\" for \"--int\" flag: not a whole number"},
        Case{{"num", "--int="}, "invalid argument \"\" for \"--int\" flag: not a whole number"},
        Case{{"ls", "-l", "2x"},
             "invalid argument \"2x\" for \"-l, --limit\" flag: not a whole number"},
        Case{{"rm", "--force=maybe"},
             "invalid argument \"maybe\" for \"-f, --force\" flag: not true or false"},
        // Unknown flags and missing values.
        Case{{"rm", "--bogus"}, "unknown flag: --bogus"},
        Case{{"rm", "--bogus=1"}, "unknown flag: --bogus"},
        Case{{"rm", "-x"}, "unknown shorthand flag: 'x' in -x"},
        Case{{"rm", "-fx"}, "unknown shorthand flag: 'x' in -x"},
        Case{{"rm", "-xf"}, "unknown shorthand flag: 'x' in -xf"},
        Case{{"rm", "---x"}, "bad flag syntax: ---x"},
        Case{{"rm", "--name"}, "flag needs an argument: --name"},
        Case{{"rm", "-n"}, "flag needs an argument: 'n' in -n"},
        Case{{"rm", "-fn"}, "flag needs an argument: 'n' in -n"},
        // Positional rules.
        Case{{"cp", "a"}, "accepts 2 arg(s), received 1"},
        Case{{"mk"}, "requires at least 1 arg(s), only received 0"},
        Case{{"mk", "a", "b"}, "", "app mk", {"a", "b"}, {}},
        // Required flags, a default does not count as given.
        Case{{"own"}, "required flag(s) \"drive_name\", \"owner\" not set"},
        Case{{"own", "-o", "x"}, "required flag(s) \"drive_name\" not set"},
        Case{{"own", "-o", "x", "--drive_name="}, "", "app own", {}, {{"owner", "x"}, {"drive_name", ""}, {"role", "user"}}},
        // Persistent flags reach every descendant, before or after the command word.
        Case{{"cp", "--config", "c.json", "a", "b"}, "", "app cp", {"a", "b"}, {{"config", "c.json"}}},
        Case{{"--config", "c.json", "g", "leaf"}, "", "app g leaf", {}, {{"config", "c.json"}}},
        Case{{"--config", "g"}, "", "app", {}, {{"config", "g"}}},
        Case{{"g", "leaf", "x"}, "", "app g leaf", {"x"}, {}},
        // Unknown commands: only the root refuses them.
        Case{{"foo"}, "unknown command \"foo\" for \"app\""},
        Case{{"lss"}, "unknown command \"lss\" for \"app\"\n\nDid you mean this?\n\tls\n"},
        Case{{}, "", "app", {}, {{"config", ""}}}));

TEST(Parser, PersistentFlagSetThroughChildIsTheRootsFlag) {
  auto t = makeTree();
  ASSERT_TRUE(t->root->Execute({"cp", "a", "b", "--config=x"}).ok());
  Flag* f = t->root->PersistentFlags().Lookup("config");
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(f->Changed());
  EXPECT_EQ(f->StringValue(), "x");
  // Compares pointers: the child must hand back the root's Flag object itself, not a copy, so a
  // value set through cp is visible from the root.
  EXPECT_EQ(child(*t->root, "cp").LookupFlag("config"), f);
  EXPECT_EQ(child(*t->root, "cp").GetString("config").value, "x");
  EXPECT_FALSE(child(*t->root, "cp").LookupFlag("c")->Changed());
}

// The hook has to wait until the command line is fully accepted: `cp a` breaks the argument count
// and `own` lacks required flags, and both expect 0. Running the root or the group without
// arguments counts as a run, so these expect 1.
TEST(Parser, PreRunHookRunsForEveryRunButNeverForHelpOrErrors) {
  struct HookCase {
    ArgList args;
    int preRuns;
  };
  for (const HookCase& hc : std::vector<HookCase>{{{"cp", "a", "b"}, 1},
                                                  {{}, 1},
                                                  {{"g"}, 1},
                                                  {{"cp", "--help"}, 0},
                                                  {{"cp", "-h"}, 0},
                                                  {{"ls", "--help"}, 0},
                                                  {{"--help"}, 0},
                                                  {{"g", "leaf", "-h"}, 0},
                                                  {{"cp", "a"}, 0},
                                                  {{"own"}, 0},
                                                  {{"rm", "--bogus"}, 0}}) {
    auto t = makeTree();
    (void)t->root->Execute(hc.args);
    EXPECT_EQ(t->seen.preRuns, hc.preRuns) << ::testing::PrintToString(hc.args);
  }
}

TEST(Parser, HelpFlagUnlessTheCommandDeclaresHelp) {
  auto t = makeTree();
  ASSERT_TRUE(t->root->Execute({"ls", "-h"}).ok());
  EXPECT_EQ(t->seen.ran, "app ls") << "-h on ls is the size unit, not help";
  EXPECT_EQ(t->out.str(), "");

  auto t2 = makeTree();
  ASSERT_TRUE(t2->root->Execute({"ls", "--help"}).ok());
  EXPECT_EQ(t2->seen.ran, "");
  // The help row shows the text ls gave its own flag, "help", not a built-in "help for ls". A bare
  // value stands in brackets, quoted for a string ([="a"]) and plain for a number ([=8] in
  // kCpUsage), and an Int64 flag is listed as int.
  EXPECT_EQ(t2->out.str(),
            "list\n"
            "\n"
            "Usage:\n"
            "  app ls [flags]\n"
            "\n"
            "Flags:\n"
            "      --help                          help\n"
            "  -h, --human-readable string[=\"a\"]   size unit (default \"a\")\n"
            "  -l, --limit int                     page size (default 20)\n"
            "\n"
            "Global Flags:\n"
            "      --config string   env config\n");
  EXPECT_EQ(t2->err.str(), "");

  auto t3 = makeTree();
  // One argument would break ExactArgs(2), but help is answered before the count is checked, so
  // Execute succeeds.
  ASSERT_TRUE(t3->root->Execute({"cp", "-h", "a"}).ok());
  EXPECT_EQ(t3->seen.ran, "");
  EXPECT_EQ(t3->out.str(), "copy\n\n" + kCpUsage);
}

// `g` is run without arguments here, so this page comes from its run operation calling Help, not
// from a help flag.
TEST(Parser, GroupHelpListsCommandsSorted) {
  auto t = makeTree();
  ASSERT_TRUE(t->root->Execute({"g"}).ok());
  EXPECT_EQ(t->out.str(),
            "group\n"
            "\n"
            "Usage:\n"
            "  app g [flags]\n"
            "  app g [command]\n"
            "\n"
            "Available Commands:\n"
            "  leaf        a leaf\n"
            "\n"
            "Flags:\n"
            "  -h, --help   help for g\n"
            "\n"
            "Global Flags:\n"
            "      --config string   env config\n"
            "\n"
            "Use \"app g [command] --help\" for more information about a command.\n");

  auto t2 = makeTree();
  ASSERT_TRUE(t2->root->Execute({"-h"}).ok());
  const std::string help = t2->out.str();
  // rfind with position 0 matches only at the start, so this is a prefix test. g was added last
  // but is listed between cp and ls, which shows the sorting by name.
  EXPECT_EQ(help.rfind("app does things\n\nUsage:\n  app [flags]\n  app [command]\n\nAvailable Commands:\n"
                       "  cp          copy\n  g           group\n  ls          list\n",
                       0),
            0u)
      << help;
  // The root owns config, so its page lists the flag under Flags, while the pages of cp, ls and g
  // show it under Global Flags.
  EXPECT_NE(help.find("Flags:\n      --config string   env config\n  -h, --help            help for app\n"),
            std::string::npos)
      << help;
}

TEST(Parser, ErrorPrintsMessageThenUsageOnErrorStream) {
  auto t = makeTree();
  Error err = t->root->Execute({"cp", "a"});
  ASSERT_TRUE(err);
  EXPECT_EQ(t->out.str(), "");
  EXPECT_EQ(t->err.str(), "Error: accepts 2 arg(s), received 1\n" + kCpUsage + "\n");
}

TEST(Parser, CustomHelpPrinterIsUsedForHelpButNotForUsage) {
  auto t = makeTree();
  Command& cp = child(*t->root, "cp");
  cp.SetHelpFunc([](Command& c) { c.Out() << "fixed help\n"; });
  ASSERT_TRUE(t->root->Execute({"cp", "--help"}).ok());
  EXPECT_EQ(t->out.str(), "fixed help\n");
  // Executing the same tree again starts from the defaults: help is not still set.
  ASSERT_TRUE(t->root->Execute({"cp"}));
  // Unchanged since the first run: the refused second line adds only to the error stream, and the
  // usage there is the standard block even though cp has its own help printer.
  EXPECT_EQ(t->out.str(), "fixed help\n");
  EXPECT_NE(t->err.str().find("Usage:\n  app cp src dst [flags]"), std::string::npos);
}

TEST(Parser, UnattachedCommandRunsAloneWithoutParentFlags) {
  Seen seen;
  std::ostringstream out, err;
  auto make = [&] {
    auto cmd = std::make_unique<Command>("ls", "list");
    cmd->Flags().String("human-readable", "h", "a", "unit").SetNoOptDefVal("a");
    cmd->Run = record(seen);
    cmd->SetOut(out);
    cmd->SetErr(err);
    return cmd;
  };
  auto first = make();
  ASSERT_TRUE(first->Execute({"-h=k", "x"}).ok());
  EXPECT_EQ(seen.ran, "ls");
  EXPECT_EQ(first->LookupFlag("human-readable")->StringValue(), "k");

  // A second command from the same constructor starts with fresh values.
  auto second = make();
  EXPECT_EQ(second->LookupFlag("human-readable")->StringValue(), "a");
  EXPECT_FALSE(second->LookupFlag("human-readable")->Changed());
  // config belongs to the root of makeTree's tree, and this command has no parent, so the flag is
  // unknown here.
  EXPECT_TRUE(second->Execute({"--config", "x"}));
  // The expected text is 29 characters long, and whatever follows it is left unchecked. As both
  // commands share err, a match at its start also shows that the first one printed nothing there.
  EXPECT_EQ(err.str().substr(0, 29), "Error: unknown flag: --config");
}

TEST(Parser, FlagSetGetters) {
  FlagSet fs;
  fs.String("s", "", "d", "");
  fs.Int32("n", "", 7, "");
  fs.Bool("b", "", true, "");
  EXPECT_EQ(fs.GetString("s").value, "d");
  EXPECT_EQ(fs.GetInt32("n").value, 7);
  // An int32 flag may be read as int64, since every value fits, but reading it as a string gives
  // an error that names the flag's real type.
  EXPECT_EQ(fs.GetInt64("n").value, 7);
  EXPECT_TRUE(fs.GetBool("b").value);
  EXPECT_EQ(fs.GetString("n").err.text(), "trying to get string value of flag of type int32");
  EXPECT_EQ(fs.GetBool("missing").err.text(), "flag accessed but not defined: missing");
}

// A flag's check refuses a text as its type would: the parser's message
// names the text, the flag and the check's reason, and the value and the
// changed mark stay as they were.
TEST(Parser, AFlagsCheckRefusesATextLikeItsType) {
  FlagSet fs;
  Flag& rate = fs.String("rate", "", "off", "");
  // A default Error means the text is accepted; one with a message refuses it and supplies the
  // reason after the last colon.
  rate.SetCheck([](const std::string& text) { return text == "fast" ? Error() : Error::New("not fast"); });
  auto [words, err] = fs.Parse({"--rate", "slow", "a"});
  // rate has no shorthand, so the message names only --rate; in the table above, a flag with one
  // appears as "-l, --limit".
  EXPECT_EQ(err.text(), "invalid argument \"slow\" for \"--rate\" flag: not fast");
  EXPECT_EQ(rate.StringValue(), "off");
  EXPECT_FALSE(rate.Changed());
  auto [words2, err2] = fs.Parse({"--rate=fast", "a"});
  EXPECT_FALSE(err2) << err2.text();
  EXPECT_EQ(rate.StringValue(), "fast");
  EXPECT_TRUE(rate.Changed());
}

TEST(Parser, HelpWordsOnASetWithoutHelpAskForHelp) {
  FlagSet fs;
  fs.Bool("force", "f", false, "");
  // `-fh` reaches h only after the switch f, and `--help=1` counts in spite of its value. Parse
  // reports these requests through its error, which IsHelpRequest tells apart from a real failure
  // such as the unknown --helpx.
  for (const ArgList& args : std::vector<ArgList>{{"--help"}, {"-h"}, {"-fh"}, {"x", "--help=1"}}) {
    auto [rest, err] = fs.Parse(args);
    EXPECT_TRUE(IsHelpRequest(err)) << ::testing::PrintToString(args);
  }
  EXPECT_FALSE(IsHelpRequest(fs.Parse({"--helpx"}).err));
}

TEST(Parser, QuoteEscapesLikeGo) {
  EXPECT_EQ(Quote("abc"), "\"abc\"");
  EXPECT_EQ(Quote("a\"b\\c\n\t"), "\"a\\\"b\\\\c\\n\\t\"");
  // Control bytes without a short escape become \x and two hex digits, DEL (0x7f) included.
  EXPECT_EQ(Quote(std::string("\x01\x7f", 2)), "\"\\x01\\x7f\"");
  // Valid UTF-8 beyond ASCII is kept as it is, while the lone byte 0xff, which cannot occur in
  // UTF-8, is written as \xff.
  EXPECT_EQ(Quote("批量"), "\"批量\"");
  EXPECT_EQ(Quote("\xff"), "\"\\xff\"");
}

}  // namespace
}  // namespace orvo::cli

namespace orvo::cli {
namespace {

// A hidden command and an unlisted flag work like the others but stay out of
// the help pages, the command list and the suggestions; --version answers
// on the root as help does, without the pre-run hook.
TEST(Parser, HiddenCommandsUnlistedFlagsAndVersion) {
  auto t = makeTree();
  t->root->Version = "app 1.2.3 (Release)";
  auto secret = std::make_unique<Command>("secret", "not listed");
  secret->Hidden = true;
  secret->Run = record(t->seen);
  t->root->AddCommand(std::move(secret));
  child(*t->root, "ls").UnlistedFlags().Bool("json", "", false, "one JSON document");

  ASSERT_TRUE(t->root->Execute({"--help"}).ok());
  const std::string rootHelp = t->out.str();
  EXPECT_EQ(rootHelp.find("secret"), std::string::npos) << rootHelp;
  EXPECT_EQ(rootHelp.find("version"), std::string::npos) << rootHelp;
  // The seven are cp, ls, rm, num, own, mk and g; secret is kept in the other list.
  EXPECT_EQ(t->root->Commands().size(), 7u);
  ASSERT_EQ(t->root->HiddenCommands().size(), 1u);

  t->out.str("");
  ASSERT_TRUE(t->root->Execute({"ls", "--help"}).ok());
  EXPECT_EQ(t->out.str().find("json"), std::string::npos) << t->out.str();

  ASSERT_TRUE(t->root->Execute({"secret", "x"}).ok());
  EXPECT_EQ(t->seen.ran, "app secret");
  EXPECT_EQ(t->seen.args, ArgList{"x"});

  ASSERT_TRUE(t->root->Execute({"ls", "--json", "-l", "3", "p"}).ok());
  EXPECT_TRUE(child(*t->root, "ls").LookupFlag("json")->BoolValue());
  EXPECT_EQ(t->seen.args, ArgList{"p"});
  // Flags start from their defaults on the next command line.
  ASSERT_TRUE(t->root->Execute({"ls"}).ok());
  EXPECT_FALSE(child(*t->root, "ls").LookupFlag("json")->BoolValue());

  t->out.str("");
  // Three runs came before, secret once and ls twice, so preRuns stands at 3 and must be reset for
  // the check below. The assignment keeps the object's address, on which the references held by
  // the run operations depend.
  t->seen = Seen{};
  ASSERT_TRUE(t->root->Execute({"--version"}).ok());
  EXPECT_EQ(t->out.str(), "app 1.2.3 (Release)\n");
  EXPECT_EQ(t->seen.preRuns, 0);
  EXPECT_EQ(t->seen.ran, "");
  // Only the root knows it; a word that names no command is still refused.
  EXPECT_TRUE(t->root->Execute({"cp", "a", "b", "--version"}));
  // One letter short of secret, yet the message ends without a suggestion, unlike the one for
  // `lss`, which offers ls.
  Error refused = t->root->Execute({"secre"});
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused.text(), "unknown command \"secre\" for \"app\"");
}

}  // namespace
}  // namespace orvo::cli
