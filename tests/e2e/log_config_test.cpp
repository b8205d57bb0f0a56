// The log file as the configuration asks: LogLevel filters the records,
// LogSize and LogBakNum rotate the file and keep that many backups; many
// processes at once lose no record, a record larger than LogSize is kept,
// and a log that cannot be written stops no command.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>

#include "e2e_fixture.h"

namespace orvo::e2e {
namespace {

namespace fs = std::filesystem;

class LogConfigTest : public E2eTest {
 protected:
  std::string logDir() const { return home + "/.orvocli"; }
  // The log files of the folder, sorted (the current one last).
  std::vector<std::string> logFiles() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(logDir(), ec)) {
      std::string n = e.path().filename();
      if (n.rfind("orvocli", 0) == 0 && n.ends_with(".log")) names.push_back(n);
    }
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
      return (a == "orvocli.log") < (b == "orvocli.log") || ((a == "orvocli.log") == (b == "orvocli.log") && a < b);
    });
    return names;
  }
  // How many records of each level the current log holds.
  std::map<std::string, int> levelCounts() const {
    std::map<std::string, int> counts;
    std::ifstream in(logDir() + "/orvocli.log");
    for (std::string l; std::getline(in, l);) {
      size_t open = l.find("\t[");
      if (open != std::string::npos) counts[l.substr(open + 2, l.find(']', open) - open - 2)]++;
    }
    return counts;
  }
  std::string config(const std::string& json) {
    const std::string path = home + "/cfg.json";
    std::ofstream(path) << json;
    return path;
  }
  void freshLog() { fs::remove_all(logDir()); }
  // Every log file's records: process id -> how many records it wrote. A
  // record begins with its time, level and process, and ends with its
  // GetBufferLatency pair (records of the service's answers span lines).
  std::map<std::string, int> recordsByProcess(int& ends) const {
    static const std::regex start(R"(^\[[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:.]{15}\]\t\[[A-Z]+\]\t\[([0-9]+)\]\t)");
    std::map<std::string, int> out;
    ends = 0;
    for (const std::string& f : logFiles()) {
      std::ifstream in(logDir() + "/" + f);
      for (std::string l; std::getline(in, l);) {
        std::smatch m;
        if (std::regex_search(l, m, start)) out[m[1]]++;
        if (std::regex_search(l, std::regex("\tGetBufferLatency:[0-9]+$"))) ++ends;
      }
    }
    return out;
  }
};

TEST_F(LogConfigTest, LevelSizeAndBackups) {
  FileWith("a.txt", "hello");
  // The defaults: no debug records (as before the level was read), one file.
  ASSERT_EQ(Run({"ls", "1:/nope"}).status, 1);
  std::map<std::string, int> counts = levelCounts();
  EXPECT_EQ(counts.count("DEBUG"), 0u);
  EXPECT_GT(counts["ERROR"], 0);

  // DEBUG writes every record; ERROR only the failures.
  freshLog();
  ASSERT_EQ(Run({"--config", config(R"({"LogLevel": "debug"})"), "ls", "1:/"}).status, 0);
  EXPECT_GT(levelCounts()["DEBUG"], 0);
  freshLog();
  const std::string errorsOnly = config(R"({"LogLevel": "ERROR"})");
  ASSERT_EQ(Run({"--config", errorsOnly, "ls", "1:/"}).status, 0);
  EXPECT_TRUE(levelCounts().empty());
  ASSERT_EQ(Run({"--config", errorsOnly, "ls", "1:/nope"}).status, 1);
  counts = levelCounts();
  EXPECT_GT(counts["ERROR"], 0);
  EXPECT_EQ(counts.size(), 1u) << ::testing::PrintToString(counts);

  // A small LogSize rotates within one command; two backups stay.
  freshLog();
  const std::string small = config(R"({"LogLevel": "DEBUG", "LogSize": 4000, "LogBakNum": 2})");
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Run({"--config", small, "ls", "1:/"}).status, 0);
  std::vector<std::string> files = logFiles();
  ASSERT_EQ(files.size(), 3u) << ::testing::PrintToString(files);
  EXPECT_EQ(files.back(), "orvocli.log");
  for (const std::string& f : files) EXPECT_LE(fs::file_size(logDir() + "/" + f), 4000u) << f;

  // LogSize 0: no rotation at all.
  freshLog();
  const std::string unlimited = config(R"({"LogLevel": "DEBUG", "LogSize": 0, "LogBakNum": 2})");
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Run({"--config", unlimited, "ls", "1:/"}).status, 0);
  EXPECT_EQ(logFiles(), std::vector<std::string>{"orvocli.log"});
  EXPECT_GT(fs::file_size(logDir() + "/orvocli.log"), 4000u);
}

// Forty processes at once, the log rotated every few records: every record
// of every process is in some file, whole; no backup took another's name.
TEST_F(LogConfigTest, FortyProcessesAtOnceLoseNoRecord) {
  const std::string cfg = config(R"({"LogLevel": "DEBUG", "LogSize": 3000, "LogBakNum": 1000})");
  ASSERT_EQ(Run({"--config", cfg, "ls", "1:/"}).status, 0);
  int ends = 0;
  std::map<std::string, int> solo = recordsByProcess(ends);
  ASSERT_EQ(solo.size(), 1u);
  const int each = solo.begin()->second;
  ASSERT_GE(each, 4);
  freshLog();

  constexpr int kProcesses = 40;
  std::vector<std::future<CliRun>> runs;
  for (int i = 0; i < kProcesses; ++i) {
    runs.push_back(std::async(std::launch::async, [&] { return Run({"--config", cfg, "ls", "1:/"}); }));
  }
  for (auto& r : runs) {
    CliRun done = r.get();
    EXPECT_EQ(done.status, 0) << done.out;
    EXPECT_EQ(done.err, "");
  }
  std::map<std::string, int> got = recordsByProcess(ends);
  EXPECT_EQ(got.size(), static_cast<size_t>(kProcesses));
  for (const auto& [pid, n] : got) EXPECT_EQ(n, each) << "process " << pid;
  EXPECT_EQ(ends, kProcesses * each);
  std::vector<std::string> files = logFiles();
  EXPECT_GT(files.size(), 10u);
  const std::regex backup(R"(orvocli-[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}-[0-9]{2}-[0-9]{2}\.[0-9]{3}(-[1-9][0-9]*)?\.log)");
  for (const std::string& f : files) {
    if (f != "orvocli.log") {
      EXPECT_TRUE(std::regex_match(f, backup)) << f;
    }
  }
}

// A record larger than LogSize is written whole, into a file of its own.
TEST_F(LogConfigTest, ARecordLargerThanLogSizeIsKept) {
  const std::string cfg = config(R"({"LogLevel": "DEBUG", "LogSize": 100, "LogBakNum": 10})");
  CliRun r = Run({"--config", cfg, "ls", "1:/"});
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  int ends = 0;
  std::map<std::string, int> got = recordsByProcess(ends);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_GE(got.begin()->second, 4);
  EXPECT_EQ(ends, got.begin()->second);
  EXPECT_EQ(logFiles().size(), static_cast<size_t>(ends));  // one record a file
}

// A log that cannot be written (a read-only home folder, a file where the log
// folder goes, a folder that cannot be made) stops no command: one warning on
// standard error, the warnings and errors there too, standard output as always.
TEST_F(LogConfigTest, ALogThatCannotBeWrittenWarnsOnceAndTheCommandRuns) {
  const CliRun okBefore = Run({"ls", "1:/"});
  const CliRun badBefore = Run({"ls", "1:/nope"});
  ASSERT_EQ(okBefore.status, 0);
  ASSERT_EQ(badBefore.status, 1);
  const bool root = ::geteuid() == 0;  // root writes anywhere
  struct Case {
    const char* what;
    std::function<void()> make;
    std::vector<std::string> flags;
    const char* reason;
  };
  std::vector<Case> cases = {
      {"a file where the log folder goes", [&] { std::ofstream(logDir()) << "x"; }, {}, "not a directory"},
      {"a log folder that cannot be made", [] {}, {"--logfile", "/dev/null/x/orvocli.log"}, "not a directory"},
  };
  if (!root) {
    cases.push_back({"a read-only home folder", [&] { ::chmod(home.c_str(), 0555); }, {}, "ermission denied"});
    cases.push_back({"a read-only log file",
                     [&] {
                       fs::create_directories(logDir());
                       std::ofstream(logDir() + "/orvocli.log") << "old\n";
                       ::chmod((logDir() + "/orvocli.log").c_str(), 0444);
                     },
                     {},
                     "ermission denied"});
  }
  const std::regex warning(R"(Warning: the log file cannot be written \(.*\); its records are not kept)");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    freshLog();
    c.make();
    std::vector<std::string> ok = c.flags, bad = c.flags;
    ok.insert(ok.end(), {"ls", "1:/"});
    bad.insert(bad.end(), {"ls", "1:/nope"});
    CliRun r = Run(ok);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.Lines(), okBefore.Lines());
    std::vector<std::string> err = SplitLines(r.err);
    ASSERT_EQ(err.size(), 1u) << r.err;
    EXPECT_TRUE(std::regex_match(err[0], warning)) << err[0];
    EXPECT_NE(err[0].find(c.reason), std::string::npos) << err[0];
    // A failure is printed by the command as always; its records are not kept.
    r = Run(bad);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.Lines(), badBefore.Lines());
    err = SplitLines(r.err);
    ASSERT_EQ(err.size(), 1u) << r.err;
    EXPECT_TRUE(std::regex_match(err[0], warning)) << err[0];
    ::chmod(home.c_str(), 0755);
  }
}

}  // namespace
}  // namespace orvo::e2e
