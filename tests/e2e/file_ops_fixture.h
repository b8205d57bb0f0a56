// Helpers shared by the tests of the content and change commands: running
// orvocli in a chosen working folder, whole output lines, the records of a
// folder, a file's content and the ranges the storage was asked for, all
// read through the emulator without orvocli.
#pragma once

#include <string>
#include <vector>

#include "e2e_fixture.h"
#include "support/process.h"

namespace orvo::e2e {

inline const char* const kTiming = "server/client: N/M ms";
using Lines_ = std::vector<std::string>;

class FileOpsTest : public E2eTest {
 protected:
  // Runs orvocli in the working folder cwd (the local "@" forms read it).
  CliRun RunIn(const std::vector<std::string>& args, const std::string& cwd) {
    std::vector<std::string> argv{ORVOCLI_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    testsupport::ProcessOptions opts;
    opts.env = emu.env();
    opts.env["HOME"] = home;
    opts.env["TZ"] = "UTC";
    opts.cwd = cwd;
    testsupport::ProcessResult p = testsupport::RunProcess(argv, opts);
    return CliRun{p.out, p.err, p.status};
  }
  // The masked output lines of a run that must end with `status` (1: it failed).
  Lines_ RunLines(const std::vector<std::string>& args, int status = 0) {
    CliRun r = Run(args);
    EXPECT_EQ(r.status, status) << r.out << r.err;
    return r.Lines();
  }
  // The records named name (every record for an empty name) in a folder.
  std::vector<json> Children(const std::string& parent, const std::string& name = "", const std::string& drive = "1") {
    json page = Api("/v2/file/list", {{"drive_id", drive}, {"parent_file_id", parent}, {"limit", 100}});
    std::vector<json> out;
    for (const auto& item : page["items"])
      if (name.empty() || item["name"] == name) out.push_back(item);
    return out;
  }
  // The whole content of a file, fetched without orvocli.
  std::string Content(const std::string& fileId, const std::string& drive = "1") {
    json link = Api("/v2/file/get_download_url", {{"drive_id", drive}, {"file_id", fileId}});
    return testsupport::HttpRequest("GET", link["url"]).body;
  }
  // The Range headers of the storage GETs since the last call.
  std::vector<std::string> StorageRanges() {
    json log = api->Control("GET", "/_emulator/log").Json();
    std::vector<std::string> ranges;
    for (const auto& e : log["entries"])
      if (e["method"] == "GET" && e.contains("range")) ranges.push_back(e["range"]);
    api->Control("DELETE", "/_emulator/log");
    return ranges;
  }
};

}  // namespace orvo::e2e
