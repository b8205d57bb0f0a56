// The version line: its form, and that --version and the version command
// print it without the service start-up.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "cmd/root.h"
#include "cmd/version.h"

namespace orvo::cmd {
namespace {

TEST(Version, LineForm) {
  EXPECT_EQ(FormatVersionLine("0.1.0", "1a2b3c4d5e6f", "RelWithDebInfo"),
            "orvocli 0.1.0 (commit 1a2b3c4d5e6f, RelWithDebInfo)");
  EXPECT_EQ(FormatVersionLine("0.1.0", "", "Debug"), "orvocli 0.1.0 (Debug)");
  EXPECT_EQ(FormatVersionLine("2.0.0", "abc-dirty", ""), "orvocli 2.0.0 (commit abc-dirty, no build type)");
  // This build's line has the same form.
  EXPECT_TRUE(std::regex_match(VersionLine(), std::regex(R"(orvocli [0-9]+\.[0-9]+\.[0-9]+ \((commit [0-9a-f]+(-dirty)?, )?[A-Za-z]+\))")))
      << VersionLine();
}

TEST(Version, FlagAndCommandPrintTheLineWithoutTheStartUp) {
  int preRuns = 0;
  SetRootPreRun([&](cli::Command&, const cli::ArgList&) { preRuns++; });
  for (const cli::ArgList& args : std::vector<cli::ArgList>{{"--version"}, {"version"}, {"--config", "x", "version"}}) {
    auto root = NewRootCmd();
    std::ostringstream out, err;
    root->SetOut(out);
    root->SetErr(err);
    EXPECT_EQ(ExecuteTree(*root, args), 0) << ::testing::PrintToString(args);
    EXPECT_EQ(out.str(), VersionLine() + "\n") << ::testing::PrintToString(args);
    EXPECT_EQ(err.str(), "");
  }
  auto root = NewRootCmd();
  std::ostringstream out, err;
  root->SetOut(out);
  root->SetErr(err);
  EXPECT_EQ(ExecuteTree(*root, {"version", "extra"}), 1);
  EXPECT_EQ(err.str().substr(0, err.str().find('\n')), "Error: accepts 0 arg(s), received 1");
  EXPECT_EQ(preRuns, 0);
  SetRootPreRun(nullptr);
}

}  // namespace
}  // namespace orvo::cmd
