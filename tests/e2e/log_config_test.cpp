// The log file as the configuration asks: LogLevel filters the records,
// LogSize and LogBakNum rotate the file and keep that many backups.
#include <algorithm>
#include <filesystem>
#include <fstream>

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

}  // namespace
}  // namespace orvo::e2e
