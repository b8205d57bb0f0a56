// Malformed input end to end: every command with bad paths, flags, numbers
// and configuration files. Whatever the input, orvocli ends by itself with
// status 1 (a command's error, printed once on standard output before the
// timing line; or the command line or the start-up refused, one "Error:"
// or start-up line on standard error), never by a signal, and leaves no
// record or local file behind.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "drive/part_size.h"
#include "e2e_fixture.h"

namespace orvo::e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Lines() gives the timing line with its two times masked as N and M, so one constant matches it
// on each run.
const std::string kTiming = "server/client: N/M ms";
// Longer than the limits the cases below run into: 1024 for a file name and 255 for a user id. The
// length appears in the expected messages as 100000, so a change here must be made there too.
const std::string kLong(100000, 'a');
// Four parts in one name: a letter, the byte 0x01, ESC, and the rest of a terminal colour
// sequence. The '[' is no hex digit, so it ends the \x1b escape. Printed raw, the name would
// change the terminal's colour; the expected line spells both control bytes out as the text \x01
// and \x1b.
const std::string kControl = "a\x01\x1b[31m";

// Gives the whole block of lines for an error answered by the service, ready to stand as the lines
// of a CommandCase. Here status is the HTTP status, such as 404, and not the exit status of
// orvocli, which stays 1.
std::vector<std::string> Sdk(const std::string& code, const std::string& message, int status,
                             const std::string& statusText) {
  return SdkErrorLines(code, message, status, statusText);
}

// The argument is echoed in full, path included, and it appears twice: "0:/x" gives "[400
// InvalidParameterWrongFormat.0:/x]The input parameter 0:/x has invalid format...".
std::string WrongFormat(const std::string& field) {
  return "[400 InvalidParameterWrongFormat." + field + "]The input parameter " + field +
         " has invalid format. Please refer to document.";
}

// Joins the arguments for failure messages. One longer than 40 bytes is cut there, so a failed
// case with kLong prints "rm 1:/", 37 letters and "..." rather than 100000 letters. The cut counts
// bytes, not characters.
std::string Printable(const std::vector<std::string>& args) {
  std::string s;
  for (const auto& a : args) s += (s.empty() ? "" : " ") + (a.size() > 40 ? a.substr(0, 40) + "..." : a);
  return s;
}

// A command's own error: status 1, the expected lines, then the timing line
// (unless the error comes before the timing record, as cat's range errors do).
struct CommandCase {
  std::vector<std::string> args;
  // The complete standard output expected before the timing line, not a sample of it: one extra
  // line fails the case.
  std::vector<std::string> lines;
  // The default lets a case leave this value out; only the malformed ranges of cat set it to
  // false. The same kind of error from xxd does come with a timing line.
  bool timing = true;
};

// Gives each test a working folder with one known file, so that whatever else turns up there was
// left by a command. The helpers run a table of cases first, then the test looks at the drive and
// the folder for leftovers.
class BadInputTest : public E2eTest {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    work = home + "/w";
    fs::create_directories(work);
    // The stream is a temporary, destroyed at the end of this statement, so the single byte is
    // written and the file closed before a command opens it.
    std::ofstream(work + "/f.txt") << "x";
  }
  // Runs orvocli in the working folder (so "@" forms land there).
  CliRun RunHere(const std::vector<std::string>& args) { return Run(args, {}, {}, "", work); }
  // Runs the cases in order against the same drive and folder. EXPECT rather than ASSERT lets the
  // rest of the table run after a failure, and the arguments added to the message tell which case
  // it was.
  void ExpectCommandErrors(const std::vector<CommandCase>& cases) {
    for (const auto& c : cases) {
      CliRun r = RunHere(c.args);
      EXPECT_EQ(r.status, 1) << Printable(c.args) << r.err;
      // The case is const and holds no timing line, so the line is added to a copy.
      std::vector<std::string> want = c.lines;
      if (c.timing) want.push_back(kTiming);
      EXPECT_EQ(r.Lines(), want) << Printable(c.args);
    }
  }
  // The names in the root folder of drive 1.
  std::vector<std::string> RootNames() {
    // One page of up to 100 entries is read and no further page is asked for. That is plenty for
    // these tests, which expect no more than one entry in the root.
    json page = Api("/v2/file/list", {{"drive_id", "1"}, {"parent_file_id", "root"}, {"limit", 100}});
    std::vector<std::string> names;
    // An entry without a name still counts, as an empty string, so it can't slip past a comparison
    // with an empty list.
    for (const auto& it : page["items"]) names.push_back(it.value("name", ""));
    return names;
  }
  // The entries of the working folder besides f.txt.
  std::vector<std::string> LocalLeftovers() {
    std::vector<std::string> out;
    // Looks at the top level only, hidden names included; a folder left behind shows under its own
    // name. The iteration order is unspecified, which doesn't matter while the result is compared
    // with an empty list.
    for (const auto& e : fs::directory_iterator(work))
      if (e.path().filename() != "f.txt") out.push_back(e.path().filename().string());
    return out;
  }
  // Set in SetUp from home, and the current folder of each RunHere, so "@f.txt" means the file
  // made there.
  std::string work;
};

TEST_F(BadInputTest, BadPathsGiveOneErrorAndStatusOne) {
  // What stands before this suffix differs: a drive part that can't be read is echoed with its
  // argument ("abc:/x"), while a path missing on a valid drive is shown without the drive
  // ("/a/b/c").
  const std::string notFound = ": No such file or directory";
  // Some expected lines need a key. "map[]" is touch listing its options, none given, before it
  // fails. The length 4 is that of "root", the id the root folder resolves to. A drive number
  // beyond 64 bits is reported as not found, like "abc:", while "0:" has the wrong format. A
  // backslash separates like a slash, so "a\b/c" is looked up as /a/b/c. Commands that create
  // something name the missing parent: touch on that path reports /a/b.
  std::vector<CommandCase> cases = {
      // Bad drive parts.
      {{"ls", "0:"}, {WrongFormat("0:")}},
      {{"mv", "1:/x", "0:"}, {WrongFormat("0:")}},
      {{"ll", "abc:"}, {"abc:" + notFound}},
      {{"mv", "abc:", "1:/"}, {"abc:" + notFound}},
      {{"touch", "abc:/x"}, {"map[]", "abc:/x" + notFound}},
      {{"tree", "99999999999999999999:"}, {"99999999999999999999:" + notFound}},
      {{"cp", "@f.txt", "99999999999999999999:/x"}, {"99999999999999999999:/x" + notFound}},
      {{"ls", "2:/x"}, Sdk("NotFound.Drive", "The resource drive cannot be found. 2", 404, "Not Found")},
      {{"touch", "0:/x"}, {"map[]", WrongFormat("0:/x")}},
      // "1:" and the empty argument name the root folder, which is no file
      // and cannot be deleted or moved.
      {{"cat", ""}, {"catRun, : Is a directory"}},
      {{"xxd", "1:"}, {"1:: Is a directory"}},
      {{"rm", "1:"}, {"The length of FileId is 4 which is less than 40"}},
      {{"rm", ""}, {"The length of FileId is 4 which is less than 40"}},
      {{"mv", "1:", "1:/a"}, {"The length of FileId is 4 which is less than 40"}},
      // Very long names: the lookup fails, or the request is refused before it is sent.
      {{"cat", "1:/" + kLong}, {"/" + kLong + notFound}},
      {{"rm", "1:/" + kLong}, {"/" + kLong + notFound}},
      {{"mkdir", "1:/" + kLong}, {"The length of Name is 100000 which is more than 1024"}},
      {{"touch", "1:/" + kLong}, {"map[]", "The length of Name is 100000 which is more than 1024"}},
      {{"cp", "@f.txt", "1:/" + kLong}, {"1 of 1 files failed: f.txt; first error: The length of Name is 100000 which is more than 1024"}},
      // Control characters (shown escaped), unicode, "..", separators: plain names that are not there.
      {{"xxd", "1:/" + kControl}, {"/a\\x01\\x1b[31m" + notFound}},
      {{"hex", "1:/日本/x"}, {"/日本/x" + notFound}},
      {{"mkdir", "1:/日本/x"}, {"/日本" + notFound}},
      {{"rm", "1:/../.."}, {"/../.." + notFound}},
      {{"cp", "1:/../..", "@out"}, {"/../.." + notFound}},
      {{"ls", "a\\b/c"}, {"/a/b/c" + notFound}},
      {{"touch", "a\\b/c"}, {"map[]", "/a/b" + notFound}},
      {{"sha1", "@/nonexistent/x"}, {"open /nonexistent/x: no such file or directory"}},
      {{"sha1", "@"}, {"read ./: Is a directory"}},
  };
  ExpectCommandErrors(cases);
  // The table holds mkdir, touch and cp cases, and none of them may have made a record before its
  // error.
  EXPECT_EQ(RootNames(), std::vector<std::string>{});
  // The failed download to "@out" must not leave an empty target behind.
  EXPECT_EQ(LocalLeftovers(), std::vector<std::string>{});
}

TEST_F(BadInputTest, OutOfRangeNumbersAreRefusedByTheServiceRules) {
  // The file has to exist, so that the range cases below fail for their range and not for a
  // missing path.
  FileWith("f.txt", "content");
  // These numbers pass the command line's parser and are refused later, by the rules for the
  // request or by the service. 99999999999 fits in 64 bits, for example, and only then meets the
  // limit of 100. The smallest limit differs by command: 0 for ls, 1 for df and d list. In the
  // last case the number is the lowest 64-bit integer, whose negation doesn't fit in 64 bits.
  std::vector<CommandCase> cases = {
      {{"ls", "-l", "-1", "1:/"}, {"", "path: 1:/", "The size of Limit is -1.000000 which is less than 0.000000"}},
      {{"df", "-l", "-1"}, {"The size of Limit is -1.000000 which is less than 1.000000"}},
      {{"d", "list", "-l", "0"}, {"The size of Limit is 0.000000 which is less than 1.000000"}},
      {{"user", "list", "-l", "99999999999"},
       {"The size of Limit is 99999999999.000000 which is greater than 100.000000"}},
      {{"d", "create", "-n", "x", "-o", "superadmin", "-t", "-5"},
       Sdk("InvalidParameter.total_size", "The input parameter total_size is not valid. It must be -1 or more.", 400,
           "Bad Request")},
      {{"d", "get", "-d", "../1"}, Sdk("NotFound.Drive", "The resource drive cannot be found. ../1", 404, "Not Found")},
      {{"user", "get", "-d", "../superadmin"},
       Sdk("NotFound.User", "The resource user cannot be found. ../superadmin", 404, "Not Found")},
      {{"user", "create", "-d", kLong},
       Sdk("InvalidParameter.user_id", "The input parameter user_id is not valid. It is longer than 255.", 400,
           "Bad Request")},
      {{"rm", "-d", "1", "-i", "../../x"}, {"The length of FileId is 7 which is less than 40"}},
      // Byte ranges: malformed, reversed, or offsets beyond 64 bits.
      {{"cat", "-r", "abc", "1:/f.txt"}, {"verifyRange, range=abc invalid"}, false},
      {{"cat", "-r", "99999999999999999999-", "1:/f.txt"}, {"verifyRange, range=99999999999999999999- invalid"}, false},
      {{"cat", "-r", "0-99999999999999999999", "1:/f.txt"}, {"verifyRange, range=0-99999999999999999999 invalid"}, false},
      {{"xxd", "-r", "5-2", "1:/f.txt"}, {"verifyRange, range=5-2 invalid"}},
      {{"xxd", "-r", "-9223372036854775808-", "1:/f.txt"}, {"verifyRange, range=-9223372036854775808- invalid"}},
  };
  ExpectCommandErrors(cases);
  // Only the file made above remains: neither the rm case nor a refused range touched it.
  EXPECT_EQ(RootNames(), std::vector<std::string>{"f.txt"});
  json drives = Api("/v2/drive/list", json::object());
  // Still the one drive there was: d create with a total size of -5 added none.
  EXPECT_EQ(drives["items"].size(), 1u);
}

// The command line refused: status 1, nothing on standard output, one
// "Error:" line first on standard error (the usage follows).
TEST_F(BadInputTest, ParserRefusalsEndWithStatusOne) {
  // The line is compared whole, quotes included, which is why most are raw strings. In the
  // out-of-range texts the first of the two closing brackets belongs to the message and the second
  // ends the literal. The values sit at the edges: 2147483648 is one more than a signed 32-bit
  // integer holds, and "1e3" is refused although it equals 1000.
  struct Case {
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {{"nosuchcmd"}, R"(Error: unknown command "nosuchcmd" for "orvocli")"},
      {{"ls", "--nope"}, "Error: unknown flag: --nope"},
      {{"ls", "--日本"}, "Error: unknown flag: --日本"},
      {{"tree", "-\x01"}, "Error: unknown shorthand flag: '\x01' in -\x01"},
      {{"ls", "-l"}, "Error: flag needs an argument: 'l' in -l"},
      {{"ll", "--config"}, "Error: flag needs an argument: --config"},
      {{"cat", "-r"}, "Error: flag needs an argument: 'r' in -r"},
      {{"rm", "-i"}, "Error: flag needs an argument: 'i' in -i"},
      {{"d", "get", "-d"}, "Error: flag needs an argument: 'd' in -d"},
      {{"ls", "-l", "99999999999999999999", "1:/"},
       R"(Error: invalid argument "99999999999999999999" for "-l, --limit" flag: out of range (-9223372036854775808 to 9223372036854775807))"},
      {{"d", "list", "-l", "1e3"},
       R"(Error: invalid argument "1e3" for "-l, --limit" flag: not a whole number)"},
      {{"user", "search", "-l", "2147483648"},
       R"(Error: invalid argument "2147483648" for "-l, --limit" flag: out of range (-2147483648 to 2147483647))"},
      {{"user", "list", "--limit="},
       R"(Error: invalid argument "" for "-l, --limit" flag: not a whole number)"},
      {{"touch", "-l", "abc", "1:/x"},
       R"(Error: invalid argument "abc" for "-l, --file_size" flag: not a whole number)"},
      {{"cp", "-c=abc", "@f.txt", "1:/"},
       R"(Error: invalid argument "abc" for "-c, --c" flag: not a whole number)"},
      {{"mv", "-f=maybe", "1:/a", "1:/b"},
       R"(Error: invalid argument "maybe" for "-f, --f" flag: not true or false)"},
      {{"d", "delete"}, R"(Error: required flag(s) "drive_id" not set)"},
      {{"user", "create"}, R"(Error: required flag(s) "user_id" not set)"},
      {{"mkdir"}, "Error: requires at least 1 arg(s), only received 0"},
      {{"sha1"}, "Error: accepts 1 arg(s), received 0"},
      {{"cp", kLong}, "Error: accepts 2 arg(s), received 1"},
  };
  // Set-up sends requests of its own, so the counters start again here; otherwise the zero
  // expected at the end could not hold.
  ResetStats();
  for (const auto& c : cases) {
    CliRun r = RunHere(c.args);
    EXPECT_EQ(r.status, 1) << Printable(c.args);
    EXPECT_EQ(r.out, "") << Printable(c.args);
    // With nothing on standard error, at() throws and the test fails with a report, where an index
    // would be undefined behaviour.
    EXPECT_EQ(SplitLines(r.err).at(0), c.line) << Printable(c.args);
    // The search starts at position 1 to pass over the "Error:" that opens the text; finding
    // another means the reason was printed twice.
    EXPECT_EQ(r.err.find("Error:", 1), std::string::npos) << "one Error line: " << Printable(c.args);
  }
  // Refused command lines never reach the service.
  EXPECT_EQ(Stats().value("total", -1), 0);
}

TEST_F(BadInputTest, MalformedConfigurationFilesEndStartUp) {
  const std::string dir = home + "/cfg";
  fs::create_directories(dir + "/folder");
  // Writes one file and returns its full path, so the table below creates its files while it is
  // being initialised, before the first run.
  auto write = [&](const std::string& name, const std::string& content) {
    std::ofstream(dir + "/" + name, std::ios::binary) << content;
    return dir + "/" + name;
  };
  // Only the start is compared, as the rest of a parser's message may vary. Where a start ends in
  // a line break it fixes the whole message, since a single line is allowed: the two cases with
  // secrets do so, leaving no room for the value after it. big.json stops before the number, whose
  // printed form isn't fixed.
  struct Case {
    std::string path;
    std::string start;  // the start of standard error
  } cases[] = {
      {write("text.json", "not json"), "unmarshal config err:"},
      {write("empty.json", ""), "unmarshal config err:unexpected end of JSON input"},
      {write("cut.json", R"({"ORVO_DOMAIN_ID":)"), "unmarshal config err:"},
      {write("list.json", "[1,2]"), "unmarshal config err:the file holds a list, not an object of settings"},
      {write("bool.json", R"({"ORVO_USE_TOKEN":"yes"})"),
       "unmarshal config err:ORVO_USE_TOKEN must be true or false, not a text"},
      {write("int.json", R"({"LogBakNum": 1.5})"),
       "unmarshal config err:LogBakNum must be a whole number from -2147483648 to 2147483647, not the number 1.5"},
      {write("big.json", R"({"LogSize": 99999999999999999999})"),
       "unmarshal config err:LogSize must be a whole number from -9223372036854775808 to 9223372036854775807, not "
       "the number "},
      // Secrets are never shown: a stray line break in one, one written as a number.
      {write("leak.json", "{\"ORVO_ACCESS_KEY_SECRET\": \"s3cr3t\nvalue\"}"),
       "unmarshal config err:[json.exception.parse_error.101] parse error at line 2, column 0: syntax error while "
       "parsing value - invalid string: control character U+000A (LF) must be escaped to \\u000A or \\n\n"},
      {write("number.json", R"({"ORVO_ACCESS_TOKEN": 5333})"),
       "unmarshal config err:ORVO_ACCESS_TOKEN must be a text, not a number\n"},
      {dir + "/folder", "config read err:read " + dir + "/folder: Is a directory"},
      {dir + "/missing.json", "config read err:open " + dir + "/missing.json: No such file or directory"},
  };
  for (const auto& c : cases) {
    CliRun r = RunHere({"--config", c.path, "ls", "1:/"});
    EXPECT_EQ(r.status, 1) << c.path;
    EXPECT_EQ(r.out, "") << c.path;
    EXPECT_THAT(r.err, StartsWith(c.start)) << c.path;
    // One line means the usage text doesn't follow, unlike after a refused command line.
    EXPECT_EQ(SplitLines(r.err).size(), 1u) << r.err;
    EXPECT_THAT(r.err, Not(HasSubstr("s3cr3t")));
    EXPECT_THAT(r.err, Not(HasSubstr("5333")));
  }
  // A large but well-formed file is read as usual.
  std::string huge = write("huge.json", R"({"padding":")" + std::string(8 << 20, 'p') + R"("})");
  CliRun big = RunHere({"--config", huge, "ls", "1:/"});
  EXPECT_EQ(big.status, 0) << big.err;
  EXPECT_EQ(big.Lines(), (std::vector<std::string>{"", "path: 1:/", kTiming}));
  if (::geteuid() != 0) {  // root reads any file
    // The content is valid and the mode is taken away only after writing, so opening the file is
    // the one step that can fail.
    std::string locked = write("locked.json", "{}");
    ::chmod(locked.c_str(), 0);
    CliRun r = RunHere({"--config", locked, "ls"});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, StartsWith("config read err:open " + locked + ": Permission denied"));
  }
}

// Sizes and worker counts that once made a command run without end.
TEST_F(BadInputTest, HugeSizesAndWorkerCountsEndPromptly) {
  // The largest signed 64-bit value: adding anything to it, as when rounding up to whole parts,
  // would overflow. The size has to be refused before parts are counted out or content is
  // generated.
  CliRun touch = RunHere({"touch", "-l", "9223372036854775807", "-d", "ab", "1:/huge"});
  EXPECT_EQ(touch.status, 1);
  EXPECT_EQ(touch.Lines(),
            (std::vector<std::string>{"map[file_size:9223372036854775807 fill_data:ab]",
                                      "size 9223372036854775807 is too large: an upload holds at most 10000 parts of " +
                                          std::to_string(drive::PartUploadMaxSize) + " bytes",
                                      kTiming}));
  // Refused before anything was created.
  EXPECT_EQ(RootNames(), std::vector<std::string>{});

  // The log may hold lines of other runs, and the count below must cover this run alone. A file
  // that isn't there is no error for fs::remove.
  fs::remove(home + "/.orvocli/orvocli.log");
  CliRun cp = RunHere({"cp", "-c=2000000000", "@f.txt", "1:/f.txt"});
  EXPECT_EQ(cp.status, 0) << cp.err;
  EXPECT_THAT(cp.out, HasSubstr("uploading f.txt -> /f.txt parts:1"));
  std::ifstream in(home + "/.orvocli/orvocli.log");
  std::string log((std::istreambuf_iterator<char>(in)), {});
  int started = 0;
  // Counts the occurrences; the search goes on one position after each hit, as it would otherwise
  // find the same one for ever.
  for (size_t at = log.find("Process Start"); at != std::string::npos; at = log.find("Process Start", at + 1)) ++started;
  // Each worker logs its start even though there is a single file to send, so the count shows how
  // many were started for the 2000000000 asked for.
  EXPECT_EQ(started, 1024);  // lowered to the most parallel transfers
  EXPECT_EQ(RootNames(), std::vector<std::string>{"f.txt"});
}

}  // namespace
}  // namespace orvo::e2e
