// Start-up and service failures as orvocli shows them: exit statuses, the
// start-up warnings and one error line per failed command.
#include <regex>

#include "e2e_fixture.h"

namespace orvo::e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

const std::string kTiming = "server/client: N/M ms";

class StartupTest : public E2eTest {};

TEST_F(StartupTest, UnreadableConfigFileEndsStartUp) {
  CliRun r = Run({"--config", home + "/no-such.json", "ls"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, HasSubstr("config read err:"));
  // Help never runs the start-up.
  CliRun help = Run({"--config", home + "/no-such.json", "ls", "--help"});
  EXPECT_EQ(help.status, 0) << help.err;
  EXPECT_THAT(help.out, HasSubstr("linux ls cmd"));
}

TEST_F(StartupTest, LocalEndpointWithoutTargetHostWarns) {
  CliRun r = Run({"ls"}, {}, {"ORVO_TARGET_HOST"});
  EXPECT_EQ(r.status, 0);
  EXPECT_THAT(r.Lines(), ElementsAre("", "path: 1:/", kTiming));
  static const std::regex line(R"([0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} Target-Host is empty when localhost\n)");
  EXPECT_TRUE(std::regex_match(r.err, line)) << r.err;
  // With a target host there is no warning.
  EXPECT_EQ(Run({"ls"}).err, "");
}

TEST_F(StartupTest, ListingAnsweredWithAServiceErrorPrintsItOnce) {
  Fault({{"api_error", {{"count", 1}, {"status", 503}, {"path", "/v2/file/list"}}}});
  CliRun r = Run({"ls", "1:/"});
  EXPECT_EQ(r.status, 1);
  std::vector<std::string> want = {"", "path: 1:/"};
  for (const std::string& l : SdkErrorLines("ServiceUnavailable", "Error injected by the emulator", 503,
                                            "Service Unavailable"))
    want.push_back(l);
  want.push_back(kTiming);
  EXPECT_EQ(r.Lines(), want) << r.out;
}

TEST_F(StartupTest, GatewayErrorMessageReachesTheUserOnce) {
  Fault({{"gateway_error", {{"count", 1}, {"status", 503}, {"path", "/v2/file/list"}, {"message", "gateway busy"}}}});
  CliRun r = Run({"ls", "1:/"});
  EXPECT_EQ(r.status, 1);
  // The gateway's message, no code: the body is not read.
  std::vector<std::string> want = {"", "path: 1:/"};
  for (const std::string& l : SdkErrorLines("", "gateway busy", 503, "Service Unavailable")) want.push_back(l);
  want.push_back(kTiming);
  EXPECT_EQ(r.Lines(), want) << r.out;
}

}  // namespace
}  // namespace orvo::e2e
