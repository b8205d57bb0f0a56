// The sync command, and what it shares with cp's transfers: the filter
// flags (--include, --exclude, --exclude-from, in the order given), the
// bandwidth limit (--bwlimit), the quiet and JSON forms of a batch's output, and the closing summary.
// Main thread only; the transfers run in the drive layer's worker pool.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cli/command.h"
#include "drive/batch_engine.h"
#include "drive/context.h"
#include "drive/filter.h"
#include "tools/error.h"

namespace orvo::cmd {

// How a batch command prints: its lines (all, failures only with -q, none
// with --json) and, for --json, one document per file and a closing one.
struct BatchOutput {
  drive::BatchLines lines = drive::BatchLines::kAll;
  bool json = false;
};
BatchOutput BatchOutputOf(const cli::Command& cmd);

// The filter of the command's --include, --exclude and --exclude-from
// flags, their rules in the order they were given; nullptr for none.
Result<std::unique_ptr<drive::PathFilter>> BatchFilterOf(const cli::Command& cmd);

// The refusal of a --bwlimit text (tools::RateTable::Parse), for the parser.
Error CheckBandwidthText(const std::string& text);
// The limit of the command's --bwlimit flag; nullptr when it limits nothing.
Result<std::unique_ptr<tools::BandwidthLimit>> BatchLimitOf(const cli::Command& cmd);

// Readies a batch command's output: ctx's lines, and with --json each file
// ending as a JSON line on standard output (opt.onFile) and the records
// that would reach standard output sent to standard error.
void StartBatchOutput(const BatchOutput& out, drive::Context& ctx, drive::BatchOptions& opt);
// Ends it: with --json the closing {"summary": {...}} line and, when err is
// set, the error's document; otherwise `closing` (unless quiet), the
// error's line and the timing line (unless quiet). Returns err as drive::Reported.
Error EndBatchOutput(const BatchOutput& out, drive::Context& ctx, const drive::BatchCounts& counts, bool dryRun,
                     Error err, const std::string& closing);

Error syncRun(cli::Command& cmd, const std::vector<std::string>& args);

extern const char* const kSyncLongHelp;
extern const char* const kSyncExamples;

}  // namespace orvo::cmd
