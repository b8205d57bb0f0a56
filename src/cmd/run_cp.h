// The copy command: upload, download, copy on the service or local copy,
// chosen by the forms of its two path arguments. Main thread only; the
// transfers themselves run in the drive layer's worker pool.
#pragma once

#include <string>
#include <vector>

#include "cli/command.h"
#include "cmd/root.h"
#include "drive/context.h"
#include "tools/error.h"

namespace orvo::cmd {

// The most parallel transfers one cp runs: a larger "c" is lowered to it
// (each worker is a thread; tens of thousands would stall the command).
inline constexpr int kMaxCpWorkers = 1024;

// The worker count of the "c" flag's value text: 8 when it does not read
// as a decimal integer or is below 1, at most kMaxCpWorkers.
int cpWorkerCount(const std::string& text);

// The upload hand-over: "drive_id" becomes "dst_drive_id", then BatchUpload.
Error fileUpload(drive::Context& ctx, SsMap& fields, int goCount);

// The system's cp on two local paths (each made absolute against the
// current local folder), run with an argument vector.
Error cpRunLocal(const std::string& src, const std::string& dst);

Error fileCpRun(cli::Command& cmd, const std::vector<std::string>& args);

}  // namespace orvo::cmd
