#include "cmd/version.h"

#include <ostream>

namespace orvo::cmd {

namespace build_info {
// Defined in the source the build writes.
extern const char* const kVersion;
extern const char* const kCommit;
extern const char* const kBuildType;
}  // namespace build_info

std::string FormatVersionLine(const std::string& version, const std::string& commit, const std::string& buildType) {
  std::string details = commit.empty() ? "" : "commit " + commit + ", ";
  details += buildType.empty() ? "no build type" : buildType;
  return "orvocli " + version + " (" + details + ")";
}

std::string VersionLine() {
  return FormatVersionLine(build_info::kVersion, build_info::kCommit, build_info::kBuildType);
}

std::string Version() { return build_info::kVersion; }

Error versionRun(cli::Command& cmd, const std::vector<std::string>&) {
  cmd.Out() << VersionLine() << "\n";
  return {};
}

}  // namespace orvo::cmd
