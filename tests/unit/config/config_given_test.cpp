// Which fields the configuration file gave: what the log's level is read from.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "config/config.h"

namespace orvo::config {
namespace {

TEST(GivenByFile, OnlyWhatTheLastFileSet) {
  char tmpl[] = "/tmp/orvo_given_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string path = std::string(tmpl) + "/c.json";
  struct Case {
    std::string content;
    bool logLevel, logSize;
  } cases[] = {
      {R"({"LogLevel": "error", "LogSize": 10})", true, true},
      {R"({"loglevel": "WARN"})", true, false},
      {R"({"LogLevel": null, "LogBakNum": 1})", false, false},
      {R"({})", false, false},
  };
  for (const Case& c : cases) {
    std::ofstream(path) << c.content;
    testing::internal::CaptureStdout();
    Init(path);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(GivenByFile("LogLevel"), c.logLevel) << c.content;
    EXPECT_EQ(GivenByFile("LogSize"), c.logSize) << c.content;
  }
  // No file: nothing given, the declared default stays in the record.
  testing::internal::CaptureStdout();
  Init("");
  testing::internal::GetCapturedStdout();
  EXPECT_FALSE(GivenByFile("LogLevel"));
  EXPECT_EQ(Conf().LogLevel, "DEBUG");
  std::filesystem::remove_all(tmpl);
}

}  // namespace
}  // namespace orvo::config
