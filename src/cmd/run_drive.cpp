// d create|list|get|update|delete.
#include <cstdio>

#include "cmd/command_table.h"
#include "cmd/path.h"
#include "cmd/run_admin.h"
#include "cmd/run_json.h"
#include "cmd/run_listing.h"
#include "cmd/session.h"
#include "drive/context.h"
#include "drive/drive.h"
#include "drive/session.h"
#include "tools/tools.h"

namespace orvo::cmd {

using drive::Context;
using drive::DefaultDrive;

// Runs the drive subcommands: each collects its flags, calls DefaultDrive inside drive::RunFramed
// and returns the error to that frame. List and get hand over to their JSON forms before the frame
// is entered, since those bring their own. FlagText and DriveIdArgument also serve the JSON
// commands, so both forms choose the same drive.
std::string FlagText(const cli::Command& cmd, const std::string& name) {
  cli::Flag* f = cmd.Flags().Lookup(name);
  return f == nullptr ? "" : f->ValueString();
}

void PrintJsonText(const std::string& text) {
  // Links are handled on the raw text, before escaping changes it, and the final newline is added
  // last so that it is not part of what gets escaped.
  std::string line = tools::EscapeControlsInLines(tools::HideLinkSecrets(text)) + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

Error driveCreateRun(cli::Command& cmd, const std::vector<std::string>&) {
  return drive::RunFramed("drive create", [&](Context& ctx) -> Error {
    SsMap fields;
    paserFlagToMap(fields, {"drive_name", "drive_type", "owner", "description", "status", "total_size"},
                   cmd.Flags());
    auto [resp, err] = DefaultDrive.Create(&ctx, fields);
    if (err) return err;
    PrintJson(resp);
    return {};
  });
}

Error driveListRun(cli::Command& cmd, const std::vector<std::string>& args) {
  if (JsonRequested(cmd)) return drivesJsonRun(cmd, args);
  return drive::RunFramed("drive list", [&](Context& ctx) -> Error {
    // A unit that NormalizeSizeUnit does not know becomes "a" before it is passed on as "h".
    std::string unit = NormalizeSizeUnit(FlagText(cmd, "human-readable"));
    SsMap fields;
    paserFlagToMap(fields, {"owner", "limit", "marker"}, cmd.Flags());
    fields.Set("h", unit);
    return DefaultDrive.List(&ctx, fields, nullptr);
  });
}

// The first argument that parses as a remote path decides; local and unparsable ones are passed
// over without an error. Next comes the drive_id flag, then the current drive.
std::string DriveIdArgument(const cli::Command& cmd, const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    PathArg p = parsePath(arg);
    if (!p.e && p.remote) return p.driveID;
  }
  std::string driveID = FlagText(cmd, "drive_id");
  return driveID.empty() ? CurRemoteDrive : driveID;
}

Error driveGetRun(cli::Command& cmd, const std::vector<std::string>& args) {
  if (JsonRequested(cmd)) return driveGetJsonRun(cmd, args);
  return drive::RunFramed("drive get", [&](Context& ctx) -> Error {
    auto [resp, err] = DefaultDrive.Get(&ctx, DriveIdArgument(cmd, args));
    if (err) return err;
    PrintJson(resp);
    return {};
  });
}

Error driveUpdateRun(cli::Command& cmd, const std::vector<std::string>&) {
  return drive::RunFramed("drive update", [&](Context& ctx) -> Error {
    SsMap fields;
    paserFlagToMap(fields, {"drive_id", "drive_name", "description", "status", "total_size"}, cmd.Flags());
    return DefaultDrive.Update(&ctx, fields);
  });
}

Error driveDeleteRun(cli::Command& cmd, const std::vector<std::string>&) {
  // There is no fallback to the current drive as in driveGetRun: without the flag, the id passed
  // on is empty.
  return drive::RunFramed("drive delete",
                          [&](Context& ctx) -> Error { return DefaultDrive.Delete(&ctx, FlagText(cmd, "drive_id")); });
}

}  // namespace orvo::cmd
