// The sync command and the output forms of batch transfers (see run_sync.h).
#include "cmd/run_sync.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>

#include "cmd/command_table.h"
#include "cmd/json_output.h"
#include "cmd/path.h"
#include "cmd/run_cp.h"
#include "drive/hash_cache.h"
#include "drive/session.h"
#include "orvolog/log.h"
#include "tools/digest.h"
#include "tools/gofmt.h"
#include "tools/tools.h"

namespace orvo::cmd {

namespace {

bool flagSet(const cli::Command& cmd, const char* name) {
  const cli::Flag* f = cmd.LookupFlag(name);
  return f != nullptr && f->BoolValue();
}

const char* actionName(drive::FileAction planned, drive::Outcome outcome) {
  switch (outcome) {
    case drive::Outcome::kCopied:
      return "copy";
    case drive::Outcome::kReplaced:
      return "replace";
    case drive::Outcome::kSkipped:
      return "skip";
    case drive::Outcome::kUnchanged:
      return "unchanged";
    case drive::Outcome::kDeleted:
      return "delete";
    case drive::Outcome::kFailed:
      break;
  }
  return planned == drive::FileAction::kCopy ? "copy" : "replace";
}

// The lines of standard output are written whole by one thread at a time.
std::mutex jsonMu;

void writeJsonLine(const JsonDoc& doc) {
  std::string line = JsonLine(doc);
  std::lock_guard lk(jsonMu);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

BatchOutput BatchOutputOf(const cli::Command& cmd) {
  BatchOutput out;
  if (JsonRequested(cmd)) {
    out.json = true;
    out.lines = drive::BatchLines::kNone;
  } else if (flagSet(cmd, "quiet")) {
    out.lines = drive::BatchLines::kFailures;
  }
  return out;
}

Result<std::unique_ptr<drive::PathFilter>> BatchFilterOf(const cli::Command& cmd) {
  struct Rule {
    uint64_t at;
    const char* flag;
    std::string value;
  };
  std::vector<Rule> rules;
  for (const char* name : {"include", "exclude", "exclude-from"}) {
    const cli::Flag* f = cmd.LookupFlag(name);
    if (f == nullptr) continue;
    for (const auto& [at, value] : f->ListValue()) rules.push_back({at, name, value});
  }
  if (rules.empty()) return {nullptr, Error()};
  std::sort(rules.begin(), rules.end(), [](const Rule& a, const Rule& b) { return a.at < b.at; });
  auto filter = std::make_unique<drive::PathFilter>();
  for (const auto& r : rules) {
    std::string flag = r.flag;
    Error err = flag == "exclude-from" ? filter->AddExcludeFrom(r.value)
                                       : filter->Add(flag == "include" ? drive::PathFilter::Kind::kInclude
                                                                       : drive::PathFilter::Kind::kExclude,
                                                     r.value);
    if (err) return {nullptr, Error::Wrap(err, "--" + flag + ": " + err.text())};
  }
  return {std::move(filter), Error()};
}

Error CheckBandwidthText(const std::string& text) { return tools::RateTable::Parse(text).err; }

Result<std::unique_ptr<tools::BandwidthLimit>> BatchLimitOf(const cli::Command& cmd) {
  const cli::Flag* f = cmd.LookupFlag("bwlimit");
  if (f == nullptr) return {nullptr, Error()};
  auto [table, err] = tools::RateTable::Parse(f->StringValue());
  if (err) return {nullptr, Error::Wrap(err, "--bwlimit: " + err.text())};
  // No limit at any time: the exchanges are given none, and pay nothing for it.
  if (table.Off()) return {nullptr, Error()};
  return {std::make_unique<tools::BandwidthLimit>(std::move(table)), Error()};
}

void StartBatchOutput(const BatchOutput& out, drive::Context& ctx, drive::BatchOptions& opt) {
  ctx.Lines = out.lines;
  if (!out.json) return;
  orvolog::ConsoleToStandardError(true);
  opt.onFile = [dry = opt.dryRun](const std::string& src, const std::string& dst, drive::FileAction planned,
                                  drive::Outcome outcome, int64_t bytes, const Error& err) {
    // A skip's error is its reason; a failure's, what went wrong.
    bool skipped = outcome == drive::Outcome::kSkipped && err;
    JsonDoc doc{{"path", outcome == drive::Outcome::kDeleted || src.empty() ? dst : src},
                {"destination", outcome == drive::Outcome::kDeleted || src.empty() ? "" : dst},
                {"action", actionName(planned, outcome)},
                {"bytes", bytes},
                {"status", skipped ? "skipped" : (err ? "failed" : (dry ? "dry-run" : "ok"))}};
    if (err) doc[skipped ? "reason" : "error"] = err.text();
    // A name that is not UTF-8 reads with U+FFFD in JSON: its bytes go beside it.
    for (const char* key : {"path", "destination"}) {
      const std::string& text = doc[key].get_ref<const std::string&>();
      if (!tools::IsValidUtf8(text)) doc[std::string(key) + "_base64"] = tools::Base64(text);
    }
    writeJsonLine(doc);
  };
}

Error EndBatchOutput(const BatchOutput& out, drive::Context& ctx, const drive::BatchCounts& c, bool dryRun, Error err,
                     const std::string& closing) {
  if (out.json) {
    orvolog::ConsoleToStandardError(false);
    JsonDoc summary{{"files", c.files},     {"copied", c.copied},       {"replaced", c.replaced},
                    {"deleted", c.deleted}, {"unchanged", c.unchanged}, {"skipped", c.skipped},
                    {"failed", c.failed},   {"bytes", c.bytes},         {"dry_run", dryRun}};
    writeJsonLine(JsonDoc{{"summary", summary}});
    if (err) writeJsonLine(ErrorJson(err));
    return drive::AsReported(std::move(err));
  }
  std::string text;
  if (out.lines == drive::BatchLines::kAll) text += closing;
  if (err && !err.as<drive::Reported>()) text += drive::ErrorLine(err);
  std::fwrite(text.data(), 1, text.size(), stdout);
  if (out.lines == drive::BatchLines::kAll) drive::EchoTimes(&ctx);
  return drive::AsReported(std::move(err));
}

namespace {

// The work of one sync; ran says whether it got as far as its transfers.
Error syncBody(drive::Context& ctx, cli::Command& cmd, const std::vector<std::string>& args,
               drive::BatchOptions& opt, drive::BatchCounts& counts, bool& ran) {
  const cli::Flag* c = cmd.LookupFlag("c");
  opt.workers = cpWorkerCount(c != nullptr ? c->ValueString() : "");
  PathArg src = parsePath(args.at(0));
  PathArg dst = parsePath(args.at(1));
  if (src.e || dst.e) {
    orvolog::Errorv("open", args[0], "error", src.e, "open", args[1], "error", dst.e);
    return src.e ? src.e : dst.e;
  }
  if (src.remote == dst.remote) {
    return Error::New("sync: one side must be local (@path) and the other remote (drive:/path)");
  }
  auto [filter, ferr] = BatchFilterOf(cmd);
  if (ferr) return ferr;
  auto [limit, lerr] = BatchLimitOf(cmd);
  if (lerr) return lerr;
  const cli::Flag* maxDelete = cmd.LookupFlag("max-delete");
  opt.removeOrphans = flagSet(cmd, "delete");
  if (maxDelete != nullptr && maxDelete->Changed()) {
    if (!opt.removeOrphans) return Error::New("sync: --max-delete goes with --delete");
    if (maxDelete->IntValue() < 0) return Error::New("sync: --max-delete takes a number of 0 or more");
    opt.maxDelete = maxDelete->IntValue();
  }
  opt.rule = &drive::SyncRule();
  opt.filter = filter.get();
  opt.limit = limit.get();
  opt.cache = &drive::HashCache::Default();
  // Trouble with the cache is said first (a dry run makes no file for it).
  if (!opt.dryRun) opt.cache->Open();
  opt.rehash = flagSet(cmd, "checksum");
  opt.exactTarget = true;
  ran = true;
  if (!src.remote) {
    return drive::RunUpload(drive::DefaultFile, &ctx, LocalArgPath(src.spath), dst.spath, dst.driveID, opt, &counts);
  }
  return drive::RunDownload(drive::DefaultFile, &ctx, src.spath, LocalArgPath(dst.spath), src.driveID, opt, &counts);
}

// A dry run moves nothing: its line says what a run would do.
std::string summaryLine(const drive::BatchCounts& c, bool dryRun) {
  std::string skipped = c.skipped > 0 ? tools::GoSprintf("%d skipped, ", c.skipped) : "";
  if (dryRun) {
    return tools::GoSprintf(
        "dry run: %d to copy, %d to replace, %d to delete, %d unchanged, %s%d failed; %d bytes would move\n", c.copied,
        c.replaced, c.deleted, c.unchanged, skipped, c.failed, c.bytes);
  }
  return tools::GoSprintf("%d copied, %d replaced, %d deleted, %d unchanged, %s%d failed; %d bytes moved\n", c.copied,
                          c.replaced, c.deleted, c.unchanged, skipped, c.failed, c.bytes);
}

}  // namespace

Error syncRun(cli::Command& cmd, const std::vector<std::string>& args) {
  BatchOutput out = BatchOutputOf(cmd);
  drive::Context ctx("sync");
  drive::BatchOptions opt;
  opt.dryRun = flagSet(cmd, "dry-run");
  StartBatchOutput(out, ctx, opt);
  drive::BatchCounts counts;
  bool ran = false;
  Error err = syncBody(ctx, cmd, args, opt, counts, ran);
  drive::HashCache::Default().Flush();
  drive::HashCache::Default().LogCounters();
  if (err) orvolog::Errorv("Call", "syncRun", "error", err);
  return EndBatchOutput(out, ctx, counts, opt.dryRun, std::move(err), ran ? summaryLine(counts, opt.dryRun) : "");
}

const char* const kSyncLongHelp =
    R"(Make the contents of DST identical to the contents of SRC, and fast on every re-run.

One side is a local folder (@path), the other a folder on a drive (drive:/path);
SRC's folder itself is not nested into DST, and DST is made when it is missing.

What is compared: a file is unchanged when its size and its SHA-1 are the same on
both sides. The service keeps every file's SHA-1; the local one comes from the hash
cache (~/.orvocli/hashes.db, or the file ORVO_HASH_CACHE names; ORVO_HASH_CACHE=off
turns it off), which knows a file by its device, inode, size and modification and
change times, so an unchanged tree is compared without reading it. --checksum reads
every file again (and refreshes the cache). A file that differs is replaced: an
upload goes to a temporary name beside the old file and takes its place only once
it is complete and checked; a download goes to a temporary file that replaces the
old one once checked.

Names starting with "." are copied like any other. A name repeated in a remote
folder fails. A local name that is not UTF-8 cannot be a name on the drive: it
fails, and the drive's entry of the name it would turn into is left alone. Names
pair only when they are the same bytes.

A download never writes or removes through a symbolic link below DST (DST itself
may be one): a link where a file goes is replaced by the file, a link where a
folder goes fails that folder and is left as it is, and --delete removes a link
itself, never what it points to.

A file on one side where the other holds a folder of that name (or the reverse)
fails without --delete; with --delete the old entry is moved aside to a hidden
name, the new one is made, and the old one is removed when the run ends without
a failure, or put back when it does not.

--delete removes what DST holds and SRC does not (what the filters leave out is
kept), one line each, only after every transfer of the run went through: after
any failure nothing is removed. --max-delete N counts every file and folder that
would be removed, those inside a removed folder and those a type change replaces
included; when there are more than N, nothing is removed and the run fails.
--dry-run prints what would be copied, replaced and removed (and the same count)
and changes nothing.

An upload that replaces a file goes to a temporary ".NAME.orvocli-sync" marked as
orvocli's in its record; only marked records are taken for orvocli's own, and
they are never downloaded. A file whose upload is still open on the drive is
skipped on the way down ("not complete on the drive").

Filters are gitignore patterns, matched against the path below SRC: * and ? (not
across "/"), [a-z], ** (any number of folders), a leading / anchors at SRC, a
trailing / matches folders only. --include and --exclude rules are tried in the
order given and the first match wins; when any --include is given, what matches
none is left out. An excluded folder is not walked. --exclude-from FILE reads one
exclude pattern per line ("#" starts a comment line) from a file or a pipe of at
most 1 MiB; a pattern holds at most 4 KiB.

--bwlimit RATE holds all uploads and downloads of the run together (the API
calls are not counted) to RATE bytes a second: 512k, 4M or 1.5M, where k, M and
G are powers of 1024 (1M is 1048576 bytes; 4m, 4MB and 4MiB mean the same, and
B alone is bytes), or off (the default). A timetable of HH:MM,RATE entries,
"08:00,512k 19:00,off", sets the rate by the local time of day: the entry in
force is the last whose time has passed today (before the first, yesterday's
last), and the rate changes while the run goes on.

Every failed file or folder gets one line naming it and why, with -q too. The run
ends with one line: copied, replaced, deleted, unchanged (skipped) and failed
counts and the bytes moved; the exit status is 1 when anything failed.)";

const char* const kSyncExamples = R"(  # nightly backup of a home folder, removing what was removed locally
  orvocli sync --delete --max-delete 500 --exclude '.cache/' @/home/ann 1:/backup/ann

  # see what would change, without changing anything
  orvocli sync -n --delete @./site 1:/www

  # bring a folder of the drive down, only the photos
  orvocli sync --include '*.jpg' --include '*.png' 1:/photos @./photos

  # compare by reading every local file, with 16 workers
  orvocli sync --checksum -c 16 @./data 1:/data

  # back up at most 512 KiB a second by day, without a limit from 19:00 to 08:00
  orvocli sync --bwlimit "08:00,512k 19:00,off" @./data 1:/data)";

}  // namespace orvo::cmd
