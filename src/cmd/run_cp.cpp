// The copy command (see run_cp.h).
#include "cmd/run_cp.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "cmd/program.h"
#include "cmd/path.h"
#include "cmd/run_sync.h"
#include "drive/batch_engine.h"
#include "drive/session.h"
#include "orvolog/log.h"

namespace orvo::cmd {

int cpWorkerCount(const std::string& text) {
  if (text.empty()) return 8;
  size_t used = 0;
  long long n = 0;
  try {
    // stoll skips leading blanks, accepts a sign, and throws when there are no digits or the
    // number is too large. It stores in used how many characters it read, so "12x" (2 of 3 read)
    // falls back to 8 below.
    n = std::stoll(text, &used, 10);
  } catch (const std::exception&) {
    return 8;
  }
  if (used != text.size() || n < 1) return 8;
  // The minimum is taken as long long before narrowing, so 5000000000 becomes 1024 instead of
  // overflowing int.
  return static_cast<int>(std::min<long long>(n, kMaxCpWorkers));
}

Error fileUpload(drive::Context& ctx, SsMap& fields, int goCount) {
  // This changes the caller's map: whatever "drive_id" held before is replaced by the destination
  // drive.
  fields["drive_id"] = fields["dst_drive_id"];
  return drive::DefaultFile.BatchUpload(&ctx, fields["src"], fields["dst"], fields["drive_id"], goCount);
}

Error cpRunLocal(const std::string& src, const std::string& dst) {
  auto [from, fromErr] = LocalFullPath(src);
  if (fromErr) return fromErr;
  auto [to, toErr] = LocalFullPath(dst);
  if (toErr) return toErr;
  return RunProgram({"cp", from, to});
}

namespace {

Error cpBody(drive::Context& ctx, cli::Command& cmd, const std::vector<std::string>& args, drive::BatchOptions& opt,
             drive::BatchCounts& counts) {
  const cli::Flag* flag = cmd.LookupFlag("c");
  int goCount = cpWorkerCount(flag ? flag->ValueString() : "");
  PathArg src = parsePath(args.at(0));
  PathArg dst = parsePath(args.at(1));
  if (src.e || dst.e) {
    orvolog::Errorv("open", args[0], "error", src.e, "open", args[1], "error", dst.e);
    return src.e ? src.e : dst.e;
  }
  if (!src.remote) src.spath = LocalArgPath(src.spath);
  if (!dst.remote) dst.spath = LocalArgPath(dst.spath);
  SsMap fields;
  fields.Set("c", std::to_string(goCount))
      .Set("src", src.spath)
      .Set("dst", dst.spath)
      .Set("src_drive_id", src.driveID)
      .Set("dst_drive_id", dst.driveID);
  auto [filter, ferr] = BatchFilterOf(cmd);
  if (ferr) return ferr;
  auto [limit, lerr] = BatchLimitOf(cmd);
  if (lerr) return lerr;
  opt.workers = goCount;
  opt.filter = filter.get();
  opt.limit = limit.get();
  if (src.remote && !dst.remote) {
    return drive::RunDownload(drive::DefaultFile, &ctx, src.spath, dst.spath, src.driveID, opt, &counts);
  }
  if (!src.remote && dst.remote) {
    fields["drive_id"] = fields["dst_drive_id"];
    return drive::RunUpload(drive::DefaultFile, &ctx, fields["src"], fields["dst"], fields["drive_id"], opt, &counts);
  }
  Error err = src.remote ? drive::DefaultFile.CpFile(&ctx, src.spath, src.driveID, dst.spath, dst.driveID)
                         : cpRunLocal(src.spath, dst.spath);
  // One file (or tree) copied in one step: counted as one.
  counts.files = 1;
  (err ? counts.failed : counts.copied) = 1;
  if (opt.onFile) {
    opt.onFile(args[0], args[1], drive::FileAction::kCopy, err ? drive::Outcome::kFailed : drive::Outcome::kCopied, 0,
               err);
  }
  return err;
}

}  // namespace

// The command frame, with the failure also logged (the copy command prints
// its own errors); a failure comes back as drive::Reported. With --json
// every file is a JSON line, then a summary line (and the error's); with
// -q only failures are printed, and no timing line.
Error fileCpRun(cli::Command& cmd, const std::vector<std::string>& args) {
  BatchOutput out = BatchOutputOf(cmd);
  drive::Context ctx("cp");
  drive::BatchOptions opt;
  StartBatchOutput(out, ctx, opt);
  drive::BatchCounts counts;
  Error err = cpBody(ctx, cmd, args, opt, counts);
  if (err) {
    // The run operation as a function value prints as its address.
    char method[32];
    std::snprintf(method, sizeof method, "%p", reinterpret_cast<void*>(&fileCpRun));
    orvolog::Errorv("Method", std::string(method), "error", err);
  }
  return EndBatchOutput(out, ctx, counts, false, std::move(err), "");
}

}  // namespace orvo::cmd
