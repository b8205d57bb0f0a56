/*
 * Checks the log library from the text of a single value up to rotated files that several writers
 * share. Records are raised through small functions in namespace probe, so the caller's name in a
 * record can be compared with a known one, and are read back from captured console output or from
 * files in a temporary folder. The logger is process-wide state: both fixtures reset it before a
 * test, and LogFile resets it once more before deleting its folder. Most rotation tests drive
 * RotatingWriter directly, many with a clock moved by hand, which makes backup names exact
 * strings.
 */
#include "orvolog/log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "orvolog/rotate.h"

// Functions with known names that raise records, as the rest of the program does.
namespace probe {
// Set by raiseError when it runs, so a test reads it after the call; before that it is 0.
int errorLine = 0;
void raiseInfo() { orvo::orvolog::Infov("Call", "x"); }
// Three items leave the last key without a value; the record then shows "b:" with nothing after
// the colon.
void raiseOdd() { orvo::orvolog::Infov("a", 1, "b"); }
void raiseDebug() { orvo::orvolog::Debugv("Command", "ls"); }
void raiseError() {
  // Names the line of the Errorv statement right below. The two must stay adjacent: anything put
  // between them shifts the number the tests expect.
  errorLine = __LINE__ + 1;
  orvo::orvolog::Errorv("Call", "orvoClient.GetDrive", "Error", orvo::Error::New("boom"));
}
// With no items at all the record still carries the caller and the timestamp.
void raiseNothing() { orvo::orvolog::Warnv(); }
}  // namespace probe

namespace orvo::orvolog {
namespace {

namespace fs = std::filesystem;

// A file that does not exist reads as the empty string, so a missing log shows up as a failed
// count or comparison in the caller.
std::string readAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A final newline adds no empty entry: "a\nb\n" gives two lines, and so does "a\nb".
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream ss(text);
  for (std::string l; std::getline(ss, l);) out.push_back(l);
  return out;
}

// A record type with a String() method, whose text LogValue takes as it is, line breaks included.
struct Rec {
  std::string String() const { return "{\n   \"drive_id\": \"1\"\n}"; }
};
// Has neither String() nor another text form; its log text need only contain the type's name.
struct Opaque {
  int a = 1;
};
// A scoped enum does not convert to int by itself, yet it is logged as its number.
enum class Color { Red = 2 };

// The inputs are signatures as a compiler spells them. The name cannot simply be cut at the first
// space or parenthesis: template arguments hold spaces, parameters nest parentheses, and
// operator() has a pair in the name itself.
TEST(FunctionName, StripsReturnTypeParametersAndQualifiers) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"void probe::raiseInfo()", "probe::raiseInfo"},
      {"int main()", "main"},
      {"void a::B::f(T, int) [with T = double]", "a::B::f"},
      {"std::map<int, int> ns::C<x, y>::get(int) const", "ns::C<x, y>::get"},
      {"const char* ns::name(std::function<void(int)>)", "ns::name"},
      {"ns::C::C()", "ns::C::C"},
      {"void ns::C::operator()(int)", "ns::C::operator()"},
      {"main()::<lambda()>", "main()::<lambda()>"},
  };
  for (const auto& c : cases) EXPECT_EQ(FunctionName(c.in), c.want) << c.in;
}

TEST(LogValue, ItemTexts) {
  std::shared_ptr<Rec> nullRec;
  auto rec = std::make_shared<Rec>();
  // A null of type const char*, which selects another conversion than the literal nullptr; both
  // have to read "nil".
  const char* nullText = nullptr;
  // A LogValue borrows text (it lives only as long as the call it is passed to), so the
  // string it views must outlive the table.
  const std::string text = "text";
  // Temporaries such as Rec{} or the vector are gone once the table is built, while text() is
  // called later, so their LogValue must not refer back to them. Among the numbers, -0.0004 rounds
  // to zero at three decimals but keeps its sign, and the largest uint64_t would come out as -1 if
  // it passed through a signed type.
  struct Case {
    LogValue v;
    std::string want;
  } cases[] = {
      {nullptr, "nil"},
      {nullText, "nil"},
      {true, "true"},
      {false, "false"},
      {1.5, "1.500"},
      {-0.0004, "-0.000"},
      {2.0f, "2.000"},
      {-3, "-3"},
      {uint64_t{18446744073709551615ULL}, "18446744073709551615"},
      {text, "text"},
      {std::string_view("view"), "view"},
      {Error(), "nil"},
      {Error::New("failed"), "failed"},
      {std::optional<int64_t>(), "nil"},
      {std::optional<int64_t>(7), "7"},
      {Rec{}, "{\n   \"drive_id\": \"1\"\n}"},
      {nullRec, "nil"},
      {rec, "{\n   \"drive_id\": \"1\"\n}"},
      {std::vector<int>{1, 2}, "[1 2]"},
      {std::map<std::string, int>{{"b", 2}, {"a", 1}}, "map[a:1 b:2]"},
      {Color::Red, "2"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.v.text(), c.want);
  EXPECT_NE(LogValue(Opaque{}).text().find("Opaque"), std::string_view::npos);
}

TEST(LogValue, TimeIsLocalWithNumericOffset) {
  const char* old = std::getenv("TZ");
  // Copied before setenv, which may invalidate the text getenv pointed to. Afterwards the old
  // pointer serves just to tell an unset variable from a set one.
  std::string saved = old ? old : "";
  // The sign in a POSIX TZ value counts westward, so UTC-8 lies eight hours east of UTC: 02:11:12Z
  // becomes 10:11:12 with the offset +0800.
  setenv("TZ", "UTC-8", 1);
  // Makes the C library take up the changed variable; the same call follows the restore below, or
  // later tests would keep this zone.
  tzset();
  auto t = std::chrono::system_clock::time_point(std::chrono::seconds(1589940672));  // 2020-05-20T02:11:12Z
  EXPECT_EQ(LogValue(t).text(), "2020-05-20T10:11:12+0800");
  if (old) setenv("TZ", saved.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

// Puts the logger back to its state before InitLogger, in which records go to the console,
// whatever file an earlier test had opened.
class LogConsole : public ::testing::Test {
 protected:
  void SetUp() override { ResetLoggerForTesting(); }
};

TEST_F(LogConsole, OneLinePerRecordBeforeInitLogger) {
  testing::internal::CaptureStdout();
  probe::raiseInfo();
  std::string out = testing::internal::GetCapturedStdout();
  // regex_match has to cover the whole output, so a second line or stray text fails. The timestamp
  // and the latency differ from run to run and are matched by their digits alone.
  EXPECT_TRUE(std::regex_match(
      out, std::regex("Call:x\tFullFuncName:probe::raiseInfo\ttimestamp:[0-9]{19}\tGetBufferLatency:[0-9]+\n")))
      << out;
}

TEST_F(LogConsole, LinkSignaturesAreMaskedInKeysAndValues) {
  testing::internal::CaptureStdout();
  // The second link is the third item, a key without a value, so masking has to cover keys as
  // well. The parameter name is matched in either case, and the mask ends at the closing quote.
  Debugv("Resp", R"({"url":"http://h/d?expires=1&signature=s3cr3t"})", R"(GET "http://h/u?Signature=k3y": refused)");
  std::string out = testing::internal::GetCapturedStdout();
  // rfind with position 0 looks for a match at the very start, so a result of 0 means "begins
  // with". The idiom recurs in the tests below, where the tail of a record varies.
  EXPECT_EQ(out.rfind(R"(Resp:{"url":"http://h/d?expires=1&signature=****"})"
                      "\t" R"(GET "http://h/u?Signature=****": refused:)" "\t", 0),
            0u)
      << out;
  EXPECT_EQ(out.find("s3cr3t"), std::string::npos);
  EXPECT_EQ(out.find("k3y"), std::string::npos);
}

TEST_F(LogConsole, OddItemsNothingAndDebugAllReachTheConsole) {
  testing::internal::CaptureStdout();
  probe::raiseOdd();
  probe::raiseDebug();
  probe::raiseNothing();
  auto got = lines(testing::internal::GetCapturedStdout());
  // Three calls, three lines: the debug record counts too, since the console does not apply the
  // threshold that InitLogger gives a file.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].rfind("a:1\tb:\tFullFuncName:probe::raiseOdd\t", 0), 0u) << got[0];
  EXPECT_EQ(got[1].rfind("Command:ls\tFullFuncName:probe::raiseDebug\t", 0), 0u) << got[1];
  EXPECT_EQ(got[2].rfind("FullFuncName:probe::raiseNothing\ttimestamp:", 0), 0u) << got[2];
}

TEST_F(LogConsole, ErrorvNamesTheCallerWithItsLine) {
  testing::internal::CaptureStdout();
  // Has to run before the expected text is built, because it fills errorLine. The record of an
  // Errorv carries ":line" after the function name; the Infov record checked above has the bare
  // name.
  probe::raiseError();
  std::string out = testing::internal::GetCapturedStdout();
  std::string want = "Call:orvoClient.GetDrive\tError:boom\tFullFuncName:probe::raiseError:" +
                     std::to_string(probe::errorLine) + "\ttimestamp:";
  EXPECT_EQ(out.rfind(want, 0), 0u) << out;
}

class LogFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the name it chose over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/orvo_log_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ResetLoggerForTesting();
  }
  void TearDown() override {
    // Reset before the removal, so the logger is no longer set up for a path in the folder being
    // deleted.
    ResetLoggerForTesting();
    // With an error code, remove_all reports a failure there instead of throwing out of the
    // teardown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // A directory is read in no particular order, hence the sort. It compares bytes, and '-' comes
  // before '.': "app-2020...log" sorts before "app.log", and "...345-1.log" before "...345.log".
  // The expected lists rely on this.
  std::vector<std::string> listDir() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string dir_;
};

TEST_F(LogFile, FileLinesCarryTimeLevelPidAndPosition) {
  std::string path = dir_ + "/orvocli.log";
  InitLogger(path, 100, 3, 30);
  EXPECT_FALSE(fs::exists(path));  // opened at the first write
  testing::internal::CaptureStdout();
  probe::raiseInfo();
  probe::raiseDebug();  // dropped: the file logger's threshold is info
  probe::raiseError();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  auto got = lines(readAll(path));
  ASSERT_EQ(got.size(), 2u);
  std::string prefix = R"(\[[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{6}\]\t)";
  std::string pid = std::to_string(getpid());
  // The line of raiseInfo is matched as any digits; for raiseError the position below must be
  // exactly errorLine.
  EXPECT_TRUE(std::regex_match(got[0], std::regex(prefix + R"(\[INFO\]\t\[)" + pid +
                                                  R"(\]\t\[/.*log_test\.cpp:[0-9]+\]\tCall:x\tFullFuncName:probe::raiseInfo\ttimestamp:[0-9]+\tGetBufferLatency:[0-9]+)")))
      << got[0];
  EXPECT_TRUE(std::regex_match(got[1], std::regex(prefix + R"(\[ERROR\]\t\[)" + pid + R"(\]\t\[.*:)" +
                                                  std::to_string(probe::errorLine) +
                                                  R"(\]\tCall:orvoClient.GetDrive\tError:boom\tFullFuncName:probe::raiseError:[0-9]+\t.*)")))
      << got[1];
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // A new file gets 0644 less the umask's bits. The umask can be read only by setting it, so the
  // lambda sets 0 and puts the old value back at once; no other thread may create files in
  // between.
  EXPECT_EQ(st.st_mode & 0777, 0644u & ~[] { mode_t m = umask(0); umask(m); return m; }());
}

TEST_F(LogFile, ConcurrentWritersLeaveWholeLines) {
  std::string path = dir_ + "/c.log";
  InitLogger(path, 100, 3, 30);
  constexpr int kThreads = 8, kEach = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      // One letter per thread: worker 3 writes 300 times 'd'. The pattern below takes one digit
      // and the letters a to h, so more than 8 threads would need a wider one.
      std::string payload(300, static_cast<char>('a' + t));
      for (int i = 0; i < kEach; ++i) Infov("worker", t, "i", i, "payload", payload);
    });
  }
  for (auto& th : threads) th.join();
  auto got = lines(readAll(path));
  ASSERT_EQ(got.size(), static_cast<size_t>(kThreads * kEach));
  // The backreference asks for 299 repeats of the first payload letter, 300 in all, so a line with
  // another thread's bytes mixed in does not match.
  std::regex whole(R"(\[[^\]]+\]\t\[INFO\]\t\[[0-9]+\]\t\[[^\]]+\]\tworker:([0-9])\ti:[0-9]+\tpayload:([a-h])\2{299}\tFullFuncName:.*\ttimestamp:[0-9]+\tGetBufferLatency:[0-9]+)");
  for (const auto& l : got) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(l, m, whole)) << l;
    // Ties the worker number to its letter (3 and 'd' both give 3), which catches a whole line put
    // together from two records.
    EXPECT_EQ(m[1].str()[0] - '0', m[2].str()[0] - 'a');
  }
}

// A file that cannot be written is said once on standard error; its records
// go nowhere, neither to standard output (the command's own) nor to standard
// error (where a good run's routine records would bury the warning).
TEST_F(LogFile, RecordsAFileDoesNotTakeAreDroppedAfterOneWarning) {
  const std::string missing = dir_ + "/missing/folder/x.log";
  struct Case {
    const char* what;
    std::function<Error()> open;
    bool openWarns;  // the warning comes at the open, not at the first record
  } cases[] = {
      {"found at the first write", [&] { InitLogger(missing, 100, 3, 30); return Error(); }, false},
      {"found by OpenLog", [&] { return OpenLog({.path = missing}); }, true},
      {"said by the caller", [] { OpenLogUnkept(Level::Info, "no home"); return Error(); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::internal::CaptureStdout();
    // Standard error is captured in two stretches, one for the open and one for the records, to
    // tell at which moment the warning came.
    testing::internal::CaptureStderr();
    Error opened = c.open();
    std::string atOpen = testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    probe::raiseError();
    probe::raiseInfo();
    probe::raiseDebug();
    probe::raiseError();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    const std::string warning =
        R"(Warning: the log file cannot be written \(.*\); its records are not kept\n)";
    // An empty pattern matches just the empty string, so on the side where no warning is due this
    // asserts silence.
    EXPECT_TRUE(std::regex_match(atOpen, std::regex(c.openWarns ? warning : ""))) << atOpen;
    EXPECT_TRUE(std::regex_match(err, std::regex(c.openWarns ? "" : warning))) << err;
    if (c.openWarns) {
      // One side is made a std::string because comparing two const char* would compare addresses,
      // not text.
      EXPECT_NE(atOpen.find(c.what == std::string("said by the caller") ? "(no home)" : missing + ": No such file"),
                std::string::npos);
    } else {
      EXPECT_NE(err.find(missing + ": No such file or directory"), std::string::npos) << err;
    }
    // Of the three ways to open, OpenLog alone hands back an error here; the other two lambdas
    // return an empty one.
    EXPECT_EQ(bool(opened), c.openWarns && c.what != std::string("said by the caller"));
    // The missing parent folders are not created on the way.
    EXPECT_FALSE(fs::exists(dir_ + "/missing"));
    // Within the loop, so that the next case meets a fresh logger rather than one that has given
    // its warning.
    ResetLoggerForTesting();
  }
}

// A clock the test moves by hand.
struct FakeClock {
  // The seconds are 2020-05-20T02:11:12 UTC; with the milliseconds a rotation at this moment names
  // its backup "...2020-05-20T02-11-12.345".
  std::chrono::system_clock::time_point t =
      std::chrono::system_clock::time_point(std::chrono::seconds(1589940672)) + std::chrono::milliseconds(345);
  RotatingWriter::Clock fn() {
    // Captures the clock by pointer: a change to t is seen at the writer's next call, and the
    // clock must outlive the writer.
    return [this] { return t; };
  }
};

TEST_F(LogFile, RotatesBeforeAWriteThatWouldPassTheLimit) {
  FakeClock clock;
  std::string path = dir_ + "/app.log";
  RotatingWriter w(path, 100, 3, 30, clock.fn());
  std::string line1(60, '1'), line2(60, '2');
  // Write returns an Error, so false means success. 60 bytes fit in 100; the second 60 would make
  // 120, so the first line moves to a backup before the second is written.
  ASSERT_FALSE(w.Write(line1));
  ASSERT_FALSE(w.Write(line2));
  EXPECT_EQ(listDir(), (std::vector<std::string>{"app-2020-05-20T02-11-12.345.log", "app.log"}));
  EXPECT_EQ(readAll(dir_ + "/app-2020-05-20T02-11-12.345.log"), line1);
  EXPECT_EQ(readAll(path), line2);
}

TEST_F(LogFile, AppendsToAnExistingFileThatHasRoom) {
  std::string path = dir_ + "/app.log";
  // The temporary stream closes at the end of the statement, so the bytes are in the file before
  // the writer opens it.
  std::ofstream(path) << "old\n";
  {
    RotatingWriter w(path, 100, 3, 30);
    ASSERT_FALSE(w.Write("new\n"));
  }
  EXPECT_EQ(readAll(path), "old\nnew\n");
  EXPECT_EQ(listDir().size(), 1u);
}

TEST_F(LogFile, AFullExistingFileIsRotatedAtTheFirstWrite) {
  FakeClock clock;
  std::string path = dir_ + "/app.log";
  std::ofstream(path) << std::string(95, 'x');
  chmod(path.c_str(), 0600);
  RotatingWriter w(path, 100, 3, 30, clock.fn());
  // The 95 bytes already there count: 95 + 6 is 101, one past the limit.
  ASSERT_FALSE(w.Write("fresh\n"));
  EXPECT_EQ(readAll(path), "fresh\n");
  EXPECT_EQ(readAll(dir_ + "/app-2020-05-20T02-11-12.345.log"), std::string(95, 'x'));
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // the fresh file keeps the mode of the one it replaces
}

TEST_F(LogFile, KeepsOnlyTheNewestBackups) {
  FakeClock clock;
  std::string path = dir_ + "/app.log";
  RotatingWriter w(path, 10, 3, 30, clock.fn());
  for (int i = 0; i < 5; ++i) {
    // Ten bytes fill the limit exactly, which is allowed. The clock reads 12 to 16 seconds at the
    // five writes, so the rotations are named 13, 14, 15 and 16, and keeping three drops 13.
    ASSERT_FALSE(w.Write("0123456789"));  // each write after the first rotates
    clock.t += std::chrono::seconds(1);
  }
  // Five writes, four rotations: the oldest backup went.
  EXPECT_EQ(listDir(), (std::vector<std::string>{"app-2020-05-20T02-11-14.345.log", "app-2020-05-20T02-11-15.345.log",
                                                 "app-2020-05-20T02-11-16.345.log", "app.log"}));
}

TEST_F(LogFile, DeletesBackupsOlderThanMaxAge) {
  FakeClock clock;
  std::string path = dir_ + "/app.log";
  std::ofstream(dir_ + "/app-2020-05-01T00-00-00.000.log") << "old";
  std::ofstream(dir_ + "/app-2020-05-19T00-00-00.000.log") << "recent";
  std::ofstream(dir_ + "/other-2020-05-01T00-00-00.000.log") << "not ours";
  // A count of 0 sets no limit on the number of backups, so age alone decides. Seven days before
  // the clock is May 13: the backup of May 1 goes and that of May 19 stays. Files with another
  // prefix are left alone.
  RotatingWriter w(path, 100, 0, 7, clock.fn());
  // Nothing is rotated here, as there is no app.log yet; the old backup is still removed at this
  // first write.
  ASSERT_FALSE(w.Write("x"));
  EXPECT_EQ(listDir(), (std::vector<std::string>{"app-2020-05-19T00-00-00.000.log", "app.log",
                                                 "other-2020-05-01T00-00-00.000.log"}));
}

TEST_F(LogFile, AWriteLargerThanTheLimitGoesWholeIntoAFreshFile) {
  FakeClock clock;
  const std::string path = dir_ + "/app.log";
  RotatingWriter w(path, 10, 3, 30, clock.fn());
  const std::string big = "0123456789abcdef";
  ASSERT_FALSE(w.Write(big));  // no file yet: nothing to rotate
  EXPECT_EQ(listDir(), std::vector<std::string>{"app.log"});
  clock.t += std::chrono::seconds(1);
  // The file holds 16 bytes, already past 10, so even one byte rotates it, at second 13. The next
  // big write finds 1 + 16 and rotates again at second 14.
  ASSERT_FALSE(w.Write("x"));
  clock.t += std::chrono::seconds(1);
  ASSERT_FALSE(w.Write(big));
  EXPECT_EQ(listDir(), (std::vector<std::string>{"app-2020-05-20T02-11-13.345.log", "app-2020-05-20T02-11-14.345.log",
                                                 "app.log"}));
  EXPECT_EQ(readAll(dir_ + "/app-2020-05-20T02-11-13.345.log"), big);
  EXPECT_EQ(readAll(dir_ + "/app-2020-05-20T02-11-14.345.log"), "x");
  EXPECT_EQ(readAll(path), big);
}

// Rotations within one millisecond (many processes at once) never reuse a
// name: the later backups take a number, and the pruning of the oldest knows
// their order.
TEST_F(LogFile, BackupNamesNeverCollide) {
  FakeClock clock;
  const std::string path = dir_ + "/app.log";
  {
    RotatingWriter w(path, 10, 0, 0, clock.fn());
    // The clock stands still, so the four rotations fall in one millisecond: 'a' gets the plain
    // name, then 'b', 'c' and 'd' get -1, -2 and -3. 'e' stays in app.log.
    for (int i = 0; i < 5; ++i) ASSERT_FALSE(w.Write(std::string(10, static_cast<char>('a' + i))));
  }
  EXPECT_EQ(listDir(), (std::vector<std::string>{"app-2020-05-20T02-11-12.345-1.log", "app-2020-05-20T02-11-12.345-2.log",
                                                 "app-2020-05-20T02-11-12.345-3.log", "app-2020-05-20T02-11-12.345.log",
                                                 "app.log"}));
  EXPECT_EQ(readAll(dir_ + "/app-2020-05-20T02-11-12.345.log"), std::string(10, 'a'));
  EXPECT_EQ(readAll(dir_ + "/app-2020-05-20T02-11-12.345-3.log"), std::string(10, 'd'));
  EXPECT_EQ(readAll(path), std::string(10, 'e'));
  // Keeping two: the newest two of that millisecond stay, then a later one pushes out -3.
  RotatingWriter w(path, 10, 2, 0, clock.fn());
  // The ten bytes of 'e' leave no room for "f", so they become -4. The plain name counts as the
  // oldest of its millisecond, and keeping two leaves -3 and -4.
  ASSERT_FALSE(w.Write("f"));
  EXPECT_EQ(listDir(), (std::vector<std::string>{"app-2020-05-20T02-11-12.345-3.log", "app-2020-05-20T02-11-12.345-4.log",
                                                 "app.log"}));
  clock.t += std::chrono::milliseconds(1);
  // 1 + 10 passes the limit again. In the new millisecond the plain name is free, so "f" needs no
  // number.
  ASSERT_FALSE(w.Write(std::string(10, 'g')));
  EXPECT_EQ(listDir(), (std::vector<std::string>{"app-2020-05-20T02-11-12.345-4.log", "app-2020-05-20T02-11-12.346.log",
                                                 "app.log"}));
  EXPECT_EQ(readAll(dir_ + "/app-2020-05-20T02-11-12.345-4.log"), std::string(10, 'e'));
  EXPECT_EQ(readAll(dir_ + "/app-2020-05-20T02-11-12.346.log"), "f");
}

// Two writers of one file, as two processes are: each open appends, and a
// writer goes over to the file the other one rotated to, so neither writes
// over the other's records nor into a backup (which may be gone already).
TEST_F(LogFile, WritersOfOneFileKeepEachOthersRecords) {
  const std::string path = dir_ + "/app.log";
  RotatingWriter a(path, 40, 1, 0), b(path, 40, 1, 0);
  ASSERT_FALSE(a.Write("a1\n"));  // a begins the file
  ASSERT_FALSE(b.Write("b1\n"));
  ASSERT_FALSE(a.Write("a2\n"));
  EXPECT_EQ(readAll(path), "a1\nb1\na2\n");
  // b rotates twice; the first backup, the file a holds open, is deleted by the second.
  const std::string b2 = std::string(31, '2') + "\n", b3 = std::string(31, '3') + "\n";
  // The file holds 9 bytes and b2 has 32: 41 passes 40. b3 then meets 32 and rotates again, and
  // with one backup kept the first one is deleted.
  ASSERT_FALSE(b.Write(b2));
  ASSERT_FALSE(b.Write(b3));
  // Writer a has to notice that the path now names another file. 32 + 3 fits in 40, so its record
  // joins b3 without a further rotation.
  ASSERT_FALSE(a.Write("a3\n"));
  EXPECT_EQ(readAll(path), b3 + "a3\n");
  std::vector<std::string> names = listDir();
  ASSERT_EQ(names.size(), 2u);
  // The backup comes first in the sorted list, since '-' sorts before '.'.
  EXPECT_EQ(readAll(dir_ + "/" + names[0]), b2);
}

// Many writers on one file, each with its own descriptor (as processes
// have), rotating often: every record is in some file, whole.
TEST_F(LogFile, ManyWritersRotatingAtOnceLoseNoRecord) {
  const std::string path = dir_ + "/app.log";
  constexpr int kWriters = 8, kEach = 150;
  std::vector<std::thread> threads;
  // Failures are counted and checked after the joins, because a fatal assertion inside a thread
  // would leave just that thread's lambda.
  std::atomic<int> failures{0};
  for (int t = 0; t < kWriters; ++t) {
    threads.emplace_back([&, t] {
      // So high a count, with no age limit, means no backup is pruned; otherwise missing records
      // could not be told from deleted ones.
      RotatingWriter w(path, 600, 100000, 0);
      for (int i = 0; i < kEach; ++i) {
        std::string rec = "w" + std::to_string(t) + " i" + std::to_string(i) + " " + std::string(40 + i % 50, '.') + "\n";
        if (w.Write(rec)) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  std::set<std::string> seen;
  std::regex whole(R"(w[0-9] i[0-9]+ \.+)");
  for (const std::string& name : listDir()) {
    std::string text = readAll(dir_ + "/" + name);
    // Holds only if the size check and the write that follows are not split by another writer. No
    // single record comes near 600 bytes, so no file may exceed it.
    EXPECT_LE(text.size(), 600u) << name;
    for (const std::string& l : lines(text)) {
      EXPECT_TRUE(std::regex_match(l, whole)) << l;
      // The first space is at index 2 ("w3 i17 ..."), so the search from 3 finds the second and
      // the key is "w3 i17". insert reports false for a key seen before. The writer number must
      // stay one digit.
      EXPECT_TRUE(seen.insert(l.substr(0, l.find(' ', 3))).second) << "twice: " << l;
    }
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(kWriters * kEach));
}

TEST(BackupName, UsesUTCAndKeepsTheExtension) {
  auto t = std::chrono::system_clock::time_point(std::chrono::seconds(1589940672)) + std::chrono::milliseconds(7);
  // Milliseconds are padded to three digits, 7 giving "007". A path without a folder gets "./",
  // and one without an extension ends with the time.
  EXPECT_EQ(RotatingWriter("/var/log/orvocli.log", 1, 1, 1).BackupName(t),
            "/var/log/orvocli-2020-05-20T02-11-12.007.log");
  EXPECT_EQ(RotatingWriter("plain", 1, 1, 1).BackupName(t), "./plain-2020-05-20T02-11-12.007");
}

namespace counted {
// A record whose text form counts how often it is made.
struct CountedRecord {
  // Static, so calls on copies of the record count as well, and the const String() may change it.
  static inline int made = 0;
  std::string String() const {
    ++made;
    return "counted";
  }
};
}  // namespace

TEST_F(LogFile, DroppedRecordsDoNotMakeTheirItemsTexts) {
  std::string path = dir_ + "/lazy.log";
  InitLogger(path, 100, 3, 30);
  counted::CountedRecord::made = 0;
  counted::CountedRecord rec;
  Debugv("Call", "x", "Resp", rec);  // below the threshold: nothing is made
  EXPECT_EQ(counted::CountedRecord::made, 0);
  Infov("Call", "x", "Resp", rec);
  // Exactly one: the text of a kept record is made once and not again for the write.
  EXPECT_EQ(counted::CountedRecord::made, 1);
  auto got = lines(readAll(path));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_NE(got[0].find("Resp:counted"), std::string::npos) << got[0];
}

// ---- the log as the configuration asks: level, rotation size, backups ----

// The level names of the records in a log file, in order.
std::vector<std::string> levelsIn(const std::string& path) {
  std::vector<std::string> out;
  for (const std::string& l : lines(readAll(path))) {
    // A line begins "[time]\t[LEVEL]\t[pid]", so the first tab and bracket stand before the level.
    // In "[t]\t[INFO]" open is 3 and the closing bracket is at 9; the text starts at 5 and has 9 -
    // 3 - 2 = 4 characters.
    size_t open = l.find("\t[");
    out.push_back(l.substr(open + 2, l.find(']', open) - open - 2));
  }
  return out;
}

TEST(ParseLevel, NamesInAnyCase) {
  EXPECT_EQ(ParseLevel("DEBUG"), Level::Debug);
  EXPECT_EQ(ParseLevel("info"), Level::Info);
  EXPECT_EQ(ParseLevel("Warn"), Level::Warn);
  EXPECT_EQ(ParseLevel("eRRoR"), Level::Error);
  // A name must match as a whole: longer words, a trailing space, a number and the empty string
  // all give no level.
  for (const char* bad : {"", "warning", "debug|error", "INFO ", "3"}) EXPECT_FALSE(ParseLevel(bad)) << bad;
}

TEST_F(LogFile, TheLevelFiltersWhatIsWritten) {
  struct Case {
    Level level;
    std::vector<std::string> written;
  } cases[] = {
      {Level::Debug, {"DEBUG", "INFO", "WARN", "ERROR"}},
      {Level::Info, {"INFO", "WARN", "ERROR"}},
      {Level::Warn, {"WARN", "ERROR"}},
      {Level::Error, {"ERROR"}},
  };
  for (const Case& c : cases) {
    // A file for each level, so the records of one case do not mix with those of another.
    const std::string path = dir_ + "/" + LevelName(c.level) + ".log";
    OpenLog({.path = path, .level = c.level});
    Debugv("k", 1);
    Infov("k", 2);
    Warnv("k", 3);
    Errorv("k", 4);
    EXPECT_EQ(levelsIn(path), c.written) << LevelName(c.level);
  }
  // InitLogger keeps the threshold it always had.
  const std::string path = dir_ + "/plain.log";
  InitLogger(path, 100, 3, 30);
  Debugv("k", 1);
  Infov("k", 2);
  EXPECT_EQ(levelsIn(path), std::vector<std::string>{"INFO"});
}

TEST_F(LogFile, RotationAtTheSizeWithThatManyBackups) {
  const std::string path = dir_ + "/orvocli.log";
  OpenLog({.path = path, .maxSizeBytes = 1000, .backups = 2});
  // The padding alone is 4000 bytes, which cannot fit in three files of 1000, so older backups
  // must have been pruned for three to remain.
  for (int i = 0; i < 40; ++i) Infov("i", i, "pad", std::string(100, 'x'));
  std::vector<std::string> names = listDir();
  ASSERT_EQ(names.size(), 3u) << ::testing::PrintToString(names);
  EXPECT_EQ(names.back(), "orvocli.log");
  for (const auto& n : names) {
    EXPECT_LE(fs::file_size(dir_ + "/" + n), 1000u) << n;
    if (n != "orvocli.log") {
      EXPECT_EQ(n.rfind("orvocli-", 0), 0u) << n;
    }
  }
}

TEST_F(LogFile, NoSizeLimitAndNoBackups) {
  const std::string unlimited = dir_ + "/big.log";
  // A size of 0 turns rotation off. The padding comes to 40 x 100 + 5000 = 9000 bytes, the bound
  // checked below, all in one file.
  OpenLog({.path = unlimited, .maxSizeBytes = 0, .backups = 3});
  for (int i = 0; i < 40; ++i) Infov("i", i, "pad", std::string(100, 'x'));
  Infov("one record larger than any small limit", std::string(5000, 'y'));
  EXPECT_EQ(listDir(), std::vector<std::string>{"big.log"});
  EXPECT_GT(fs::file_size(unlimited), 9000u);

  fs::remove(unlimited);
  const std::string fresh = dir_ + "/fresh.log";
  // Here 0 backups means that none is kept: a full file is dropped at rotation. RotatingWriter
  // itself takes a count of 0 as no limit, as BackupNamesNeverCollide shows.
  OpenLog({.path = fresh, .maxSizeBytes = 1000, .backups = 0});
  for (int i = 0; i < 40; ++i) Infov("i", i, "pad", std::string(100, 'x'));
  EXPECT_EQ(listDir(), std::vector<std::string>{"fresh.log"});
  EXPECT_LE(fs::file_size(fresh), 1000u);
}

TEST_F(LogFile, ConsoleRecordsCanGoToStandardError) {
  // No log file is opened in this test, so the record takes the console path, which this switch
  // moves from standard output to standard error.
  ConsoleToStandardError(true);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  Infov("Call", "x");
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  // Switched back before the checks, so later tests find console records on standard output again.
  ConsoleToStandardError(false);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err.rfind("Call:x\tFullFuncName:", 0), 0u) << err;
}

}  // namespace
}  // namespace orvo::orvolog
