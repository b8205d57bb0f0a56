/*
 * Checks the per-command context, which gathers server time and a start time, the timing line
 * printed from it, and the wrapper that runs a command body and prints its error. Server
 * milliseconds come in through a response header map, add up in SCost and go out as a tree total
 * or in the timing line. The output tests capture standard output around the call and match it
 * whole, so an extra or missing line fails them. The session tests read shared default objects and
 * change only a local File.
 */
#include "drive/context.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <thread>

#include "drive/session.h"

namespace orvo::drive {
namespace {

using Headers = std::map<std::string, std::optional<std::string>>;

// Whole seconds, cut down. A context made between two readings must have a StartT from the first
// to the second, both included.
int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

TEST(Context, NewContextStartsEmpty) {
  int64_t before = nowSeconds();
  Context ctx = NewContext("ls");
  int64_t after = nowSeconds();
  EXPECT_EQ(ctx.Name, "ls");
  EXPECT_EQ(ctx.LCost, 0);
  EXPECT_EQ(ctx.SCost, 0);
  EXPECT_GE(ctx.StartT, before);
  EXPECT_LE(ctx.StartT, after);
  EXPECT_TRUE(ctx.Children.empty());
  EXPECT_GE(ctx.Children.capacity(), 1u);
}

TEST(Context, ServerTimesAddUp) {
  struct Case {
    // No value here means a null map pointer is passed, which is not the same as an empty map but
    // must add nothing too.
    std::optional<Headers> headers;
    int64_t add;
  } cases[] = {
      {Headers{{"x-orvo-server-time", "12"}}, 12},
      {Headers{{"x-orvo-server-time", "30"}, {"etag", "x"}}, 30},
      {Headers{}, 0},
      {Headers{{"x-orvo-server-time", std::nullopt}}, 0},
      {Headers{{"x-orvo-server-time", ""}}, 0},
      {Headers{{"x-orvo-server-time", "abc"}}, 0},
      {Headers{{"x-orvo-server-time", "12abc"}}, 0},
      {Headers{{"X-Orvo-Server-Time", "99"}}, 0},  // names arrive in lower case
      {std::nullopt, 0},
  };
  // One context goes through the whole table, so a bad row shows at its own step: after two rows
  // SCost is 12 + 30 = 42 and has to stay there.
  Context ctx("cp");
  int64_t want = 0;
  for (const auto& c : cases) {
    GetSrvExTimeByRespHeader(&ctx, c.headers ? &*c.headers : nullptr);
    want += c.add;
    EXPECT_EQ(ctx.SCost, want);
  }
  EXPECT_EQ(want, 42);
  Headers h{{"x-orvo-server-time", "5"}};
  GetSrvExTimeByRespHeader(nullptr, &h);  // an absent context is no error
}

TEST(Context, ConcurrentAdditionsAreNotLost) {
  Context ctx("cp");
  Headers h{{"x-orvo-server-time", "3"}};
  std::vector<std::thread> workers;
  for (int t = 0; t < 8; ++t) {
    workers.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) GetSrvExTimeByRespHeader(&ctx, &h);
    });
  }
  for (auto& w : workers) w.join();
  // A lost update would leave the sum below 48000.
  EXPECT_EQ(ctx.SCost, 8 * 2000 * 3);
}

TEST(Context, TotalsCountChildren) {
  // Each cost is its own power of ten, so the total tells which nodes were counted: 1010 for a is
  // its own 10 plus 1000 from the grandchild.
  Context root("root"), a("a"), b("b"), grand("g");
  root.SCost = 1;
  a.SCost = 10;
  b.SCost = 100;
  grand.SCost = 1000;
  a.Children.push_back(&grand);
  root.Children = {&a, &b};
  EXPECT_EQ(totalChildServerTimes(&root), 1111);
  EXPECT_EQ(totalChildServerTimes(&a), 1010);
  EXPECT_EQ(totalChildServerTimes(nullptr), 0);
}

TEST(EchoTimes, PrintsServerAndClientMilliseconds) {
  Context ctx("ls");
  ctx.SCost = 1500;
  testing::internal::CaptureStdout();
  EchoTimes(&ctx);
  ctx.EchoTimes();
  // The null call must print nothing: the pattern below takes exactly two lines from three calls.
  EchoTimes(nullptr);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(std::regex_match(out, std::regex("(server/client: 1\\.5K/[0-9.]+K? ms\n){2}"))) << out;
}

TEST(EchoTimes, ClientTimeCountsFromTheStartOfTheSecond) {
  Context ctx("ls");
  ctx.StartT -= 2;  // as if created two seconds earlier
  testing::internal::CaptureStdout();
  EchoTimes(&ctx);
  std::string out = testing::internal::GetCapturedStdout();
  std::smatch m;
  // The match keeps iterators into out, so out has to be a named string that outlives m.
  ASSERT_TRUE(std::regex_match(out, m, std::regex("server/client: 0/([0-9]+)(\\.[0-9])?K ms\n"))) << out;
  EXPECT_GE(std::stoi(m[1]), 2);
}

TEST(RunFramed, PrintsTheErrorOnceBeforeTheTimingLine) {
  testing::internal::CaptureStdout();
  Error ret = RunFramed("rm", [](Context& ctx) {
    EXPECT_EQ(ctx.Name, "rm");
    Headers h{{"x-orvo-server-time", "7"}};
    GetSrvExTimeByRespHeader(&ctx, &h);
    return Error::New("[404 NotFound]gone");
  });
  std::string out = testing::internal::GetCapturedStdout();
  // The failure comes back as shown already: the caller prints nothing more.
  ASSERT_NE(ret.as<Reported>(), nullptr);
  EXPECT_EQ(ret.text(), "[404 NotFound]gone");
  EXPECT_TRUE(std::regex_match(out, std::regex("\\[404 NotFound\\]gone\nserver/client: 7/[0-9.]+K? ms\n"))) << out;

  testing::internal::CaptureStdout();
  ret = RunFramed("ls", [](Context&) { return Error(); });
  out = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(ret);
  EXPECT_TRUE(std::regex_match(out, std::regex("server/client: 0/[0-9.]+K? ms\n"))) << out;
}

TEST(RunFramed, ErrorLineEscapesControlCharactersAndKeepsItsLines) {
  struct Case {
    Error err;
    std::string printed;  // before the timing line
  } cases[] = {
      {Error::New("two\nlines"), "two\nlines\n"},
      {Error::New("\x1b]0;title\x07name\x7f"), "\\x1b]0;title\\x07name\\x7f\n"},
      // Shown already (a local program's own message, say): nothing more.
      {AsReported(Error::New("exit status 1")), ""},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStdout();
    Error ret = RunFramed("cat", [&](Context&) { return c.err; });
    std::string out = testing::internal::GetCapturedStdout();
    // With nothing before the timing line the cut is empty, which is what an already reported
    // error must give.
    EXPECT_EQ(out.substr(0, out.find("server/client: ")), c.printed) << c.err.text();
    ASSERT_NE(ret.as<Reported>(), nullptr);
    EXPECT_EQ(ret.text(), c.err.text());
  }
  // Marking a success as reported must not turn it into a failure.
  EXPECT_FALSE(AsReported(Error()));
}

TEST(Session, ObjectsShareTheBaseHeaderMap) {
  EXPECT_EQ(DefaultFile.BaseHeaders, &orvoBaseHeaders);
  EXPECT_EQ(DefaultDrive.BaseHeaders, &orvoBaseHeaders);
  EXPECT_EQ(DefaultUser.BaseHeaders, &orvoBaseHeaders);
  BaseHeaderMap other;
  File f;
  EXPECT_EQ(&f.SetBaseHeaders(other), &f);
  // The File keeps the map's address, so the map must live as long as the File uses it.
  EXPECT_EQ(f.BaseHeaders, &other);
  EXPECT_EQ(UUtilRuntime.CurPath, "");
  // Every link request asks for parts of this size: the request rules must take it.
  EXPECT_GE(PartUploadMaxSize, 102400);
  EXPECT_LE(PartUploadMaxSize, 5368709120);
  EXPECT_GT(PartDownloadMaxSize, 0);
}

TEST(Session, FileTypeLetters) {
  EXPECT_EQ(FileTypeLetter("folder"), "d");
  EXPECT_EQ(FileTypeLetter("file"), "-");
  EXPECT_EQ(FileTypeLetter(""), "-");
  EXPECT_EQ(FileTypeLetter("album"), "");
  // Counted after the lookup of an unknown name, so an entry added by that lookup would show here.
  EXPECT_EQ(fileType.size(), 3u);
}

}  // namespace
}  // namespace orvo::drive
