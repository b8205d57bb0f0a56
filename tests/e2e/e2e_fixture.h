// The end-to-end fixture: every test gets a fresh orvo-emulator (own data
// folder, free loopback port) and a fresh HOME folder, runs the built orvocli
// against it, seeds files and folders through the emulator's API and reads
// its request counts. Outputs are compared as whole lines, with times masked.
//
//   class LsTest : public E2eTest {};
//   TEST_F(LsTest, Lists) {
//     std::string docs = Folder("docs");
//     FileWith("a.txt", "hello", docs);
//     CliRun r = Run({"ls", "1:/docs"});
//     EXPECT_EQ(r.status, 0);
//     EXPECT_THAT(r.Lines(), Contains("count: 1"));
//   }
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/emulator.h"
#include "support/http.h"
#include "support/process.h"

namespace orvo::e2e {

using nlohmann::json;

// What one orvocli run left behind.
struct CliRun {
  std::string out, err;
  int status = -1;
  // Standard output split into lines (without their line ends), times masked.
  std::vector<std::string> Lines() const;
  // Standard output with times masked (see Mask).
  std::string Masked() const;
};

// Masks what changes from run to run: the timing line becomes
// "server/client: N/M ms", every date and time "2020-05-20 10:11:12" becomes
// "YYYY-MM-DD hh:mm:ss" (keeping column widths), and a service error's
// "requestId" value becomes "ID".
std::string Mask(const std::string& text);
// The masked lines of a service error as a command prints it (the error's
// text, which ends in a line end, then the frame's line end), e.g.
// SdkErrorLines("ServiceUnavailable", "Error injected by the emulator", 503, "Service Unavailable").
std::vector<std::string> SdkErrorLines(const std::string& code, const std::string& message, int status,
                                       const std::string& statusText);
// Splits at "\n"; a final line end gives no empty last line.
std::vector<std::string> SplitLines(const std::string& text);
// The whole content of a local file ("" when it cannot be read).
std::string ReadAll(const std::string& path);
// j with every text under `key` (at any depth) changed by fn: a real
// answer turned into the one a hostile service would give.
json Rewritten(json j, const std::string& key, const std::function<std::string(const std::string&)>& fn);

class E2eTest : public ::testing::Test {
 protected:
  // Extra options of the emulator (for example {"--page-size", "5"}); a suite overrides this.
  virtual std::vector<std::string> EmulatorArgs() const { return {}; }

  void SetUp() override;
  void TearDown() override;

  // Runs orvocli with args. Its environment holds only PATH, HOME (a fresh
  // folder of this test, so logs and history land there), TZ=UTC and the
  // variables of the emulator's env file; `env` adds or replaces variables,
  // `unset` removes them. Standard input is empty. A non-empty `cwd` is the
  // working folder (the "@" forms are relative to it).
  CliRun Run(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {},
             const std::vector<std::string>& unset = {}, const std::string& stdinText = "",
             const std::string& cwd = "");

  // Runs orvocli as Run does, with further process options (a terminal on
  // standard error, a hook that gets the process id); their env adds to the
  // environment Run gives.
  CliRun RunWith(const std::vector<std::string>& args, testsupport::ProcessOptions opts);

  // Signed API call that must answer `status`; returns the JSON body.
  json Api(const std::string& path, const json& body, int status = 200);
  // Seeding: a folder or a file (uploaded in one part) in `parent` of `drive`;
  // each returns the new file id.
  std::string Folder(const std::string& name, const std::string& parent = "root", const std::string& drive = "1");
  std::string FileWith(const std::string& name, const std::string& content, const std::string& parent = "root",
                       const std::string& drive = "1");

  // The emulator's request counts (/_emulator/stats: total, paths, statuses).
  json Stats();
  // Requests to one API path ("/v2/file/list") since the last ResetStats.
  int64_t Calls(const std::string& path);
  void ResetStats();
  // Arms one-shot faults (POST /_emulator/faults), e.g.
  // {{"api_error", {{"count", 1}, {"status", 503}, {"path", "/v2/file/list"}}}}.
  void Fault(const json& faults);

  testsupport::Emulator emu;
  std::unique_ptr<testsupport::ApiClient> api;
  std::string home;  // HOME of the orvocli runs
};

}  // namespace orvo::e2e
