// The bandwidth limit of cp and sync, end to end: a limited upload and
// download of a tree shared by several workers take at least the time the
// limit gives them and move every byte exactly; a rate text that does not
// read is refused before anything is sent.
#include <chrono>

#include "transfer_fixture.h"

namespace orvo::e2e {
namespace {

using Seconds = std::chrono::duration<double>;

class BwlimitTest : public CpTest {
 protected:
  // Runs orvocli; how long it took.
  Seconds Timed(const std::vector<std::string>& args, CliRun* run) {
    auto start = std::chrono::steady_clock::now();
    *run = Run(args);
    return std::chrono::steady_clock::now() - start;
  }
};

// 3 MiB in four files at 2 MiB/s, four workers at once: at least 1.25 s each
// way ((3 MiB - the bucket's 512 KiB burst) / 2 MiB/s; no upper bound is
// held, as a busy machine may be slower). Up with cp and a plain rate, down
// with sync and a timetable whose entries both say 2M (the time of day is
// looked up as the run goes).
TEST_F(BwlimitTest, LimitedTransfersTakeTheirTimeAndMoveEveryByte) {
  constexpr int64_t kFile = 768 * 1024;
  for (int i = 0; i < 4; ++i) WriteFile(Local("up/f" + std::to_string(i)), RandomBytes(kFile, 40 + i));
  const double least = (4.0 * kFile - 512 * 1024) / (2.0 * kMiB);

  CliRun up;
  Seconds took = Timed({"cp", "-c=4", "--bwlimit", "2M", "@" + Local("up"), "1:/"}, &up);
  ASSERT_EQ(up.status, 0) << up.out << up.err;
  EXPECT_GE(took.count(), least) << up.out;

  CliRun down;
  took = Timed({"sync", "-c", "4", "--bwlimit=00:00,2M 12:00,2m", "1:/up", "@" + Local("back")}, &down);
  ASSERT_EQ(down.status, 0) << down.out << down.err;
  EXPECT_THAT(down.Lines(), Contains("4 copied, 0 replaced, 0 deleted, 0 unchanged, 0 failed; 3145728 bytes moved"));
  EXPECT_GE(took.count(), least) << down.out;
  EXPECT_EQ(Digests(Local("back")), Digests(Local("up")));
}

// A rate text that does not read is refused by the command line's parser:
// status 1, the reason on standard error, not one request sent.
TEST_F(BwlimitTest, ARateThatDoesNotReadIsRefusedBeforeAnythingIsSent) {
  WriteFile(Local("a.txt"), "abc");
  struct Case {
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {{"cp", "--bwlimit", "5x", "@" + Local("a.txt"), "1:/a.txt"},
       "Error: invalid argument \"5x\" for \"--bwlimit\" flag: a rate is a number and its unit, as 512k, 4M or 1.5M "
       "(k, M, G: powers of 1024; B: bytes), or off"},
      {{"cp", "--bwlimit=512", "1:/a.txt", "@" + Local("b.txt")},
       "Error: invalid argument \"512\" for \"--bwlimit\" flag: a rate needs its unit: k, M or G (powers of 1024) or "
       "B (bytes), as 512k"},
      {{"sync", "--bwlimit", "08:00,1M 25:00,off", "@" + Local(""), "1:/s"},
       "Error: invalid argument \"08:00,1M 25:00,off\" for \"--bwlimit\" flag: timetable entry \"25:00,off\": the "
       "time is HH:MM, from 00:00 to 23:59"},
  };
  for (const auto& c : cases) {
    ResetStats();
    CliRun r = Run(c.args);
    EXPECT_EQ(r.status, 1) << c.line;
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.line);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(Stats()["total"], 0) << c.line;
  }
  EXPECT_FALSE(fs::exists(Local("b.txt")));
}

}  // namespace
}  // namespace orvo::e2e
