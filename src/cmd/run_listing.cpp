// ls, ll, tree and df: remote listings through the drive layer, local ones
// from the local disk or the system's ls and tree.
#include "cmd/run_listing.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "cmd/command_table.h"
#include "cmd/path.h"
#include "cmd/program.h"
#include "cmd/run_json.h"
#include "cmd/session.h"
#include "drive/context.h"
#include "drive/drive.h"
#include "drive/file.h"
#include "drive/output.h"
#include "drive/session.h"
#include "orvolog/log.h"
#include "tools/gofmt.h"
#include "tools/linux.h"
#include "tools/terminal.h"
#include "tools/tools.h"

namespace orvo::cmd {

namespace {

using drive::Context;
using drive::DefaultFile;

// Lists folders, trees and drives for people to read, sending remote paths to the drive layer and
// local ones to the disk or the system's programs. Each command first gives way to its JSON form
// if that was requested, then runs inside drive::RunFramed and sorts its arguments with parsePath.
// withDefaultArgument supplies the current remote folder when none is given. ls and ll share
// ColumnGrid, which measures plain names but prints their coloured forms. Output is flushed after
// each write, so it keeps its order with that of the programs started in between.
void out(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// Removes one slash at most: "/a//" becomes "/a/", and "/" becomes empty.
std::string dropOneTrailingSlash(std::string s) {
  if (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// Normalises the command's human-readable flag in place and returns its value.
std::string normalizeUnitFlag(cli::Command& cmd) {
  cli::Flag* f = cmd.Flags().Lookup("human-readable");
  if (f == nullptr) return "a";
  std::string unit = NormalizeSizeUnit(f->ValueString());
  // The value is written back because dfRun reads the flag again through paserFlagToMap and must
  // find the normalised unit there.
  if (unit != f->ValueString()) f->Set(unit);
  return unit;
}

std::string valueOf(const SsMap& m, const std::string& key) {
  auto it = m.find(key);
  return it == m.end() ? "" : it->second;
}

// A name's display form in ll: control characters escaped, folders between
// the folder colour texts.
std::string displayName(const client::BaseFileResponse& item) {
  // Escaping comes before colouring; the other way round, the colour codes would be escaped too.
  const std::string name = tools::EscapeControls(item.Name.value_or(""));
  return item.Type.value_or("") == "folder" ? tools::TCBlue + name + tools::TCDefault : name;
}

Error lsRemote(Context& ctx, const std::string& arg, const PathArg& p, const SsMap& collected,
               drive::Showoption& op) {
  const std::string path = dropOneTrailingSlash(p.spath);
  SsMap fields;
  fields.Set("path", path).Set("drive_id", p.driveID).Set("spec", valueOf(collected, "spec"));
  auto [item, err] = DefaultFile.GetFileInfoByPathByFilter(&ctx, path, p.driveID, &fields);
  if (err) {
    orvolog::Errorv("Call", "drive.DefaultFile.GetFileInfoByPathByFilter", "Error", err);
    return err;
  }
  out("\npath: " + arg + "\n");
  if (item.Type.value_or("") == "file") {
    client::ListFileResponse page;
    // A single file is wrapped as a page of one item, so it is shown by the same code and options
    // as a folder's entries.
    page.Items = client::RecList<client::BaseFileResponse>{std::make_shared<client::BaseFileResponse>(item)};
    DefaultFile.ShowListFile(page, &op);
    return {};
  }
  fields.Set("parent_file_id", item.FileId.value_or(""))
      .Set("marker", valueOf(collected, "marker"))
      .Set("status", valueOf(collected, "status"))
      .Set("limit", valueOf(collected, "limit"));
  if (Error e = DefaultFile.ListFile(&ctx, fields, DefaultFile.ListWithOp(&op))) {
    orvolog::Errorv("Call", "drive.DefaultFile.ListFile", "Error", e);
    return e;
  }
  return {};
}

Error llRemote(Context& ctx, const PathArg& p) {
  orvolog::Debugv("Command", "ll");
  // The root gets a second slash because one is dropped in the call below: "//" arrives as "/",
  // where "/" would arrive empty.
  const std::string shown = p.spath == "/" ? "//" : p.spath;
  auto [entries, err] = DefaultFile.ListDirOrFileByPath(&ctx, p.driveID, dropOneTrailingSlash(shown));
  if (err) {
    orvolog::Errorv("Call", "drive.DefaultFile.ListDirOrFileByPath", "Error", err);
    return err;
  }
  std::vector<std::string> names, display;
  size_t maxLen = 0;
  for (const auto& item : entries) {
    client::BaseFileResponse none;
    // A null entry is treated as an empty record, which keeps names and display the same length
    // for the index-based loops below.
    const client::BaseFileResponse& rec = item ? *item : none;
    names.push_back(tools::EscapeControls(rec.Name.value_or("")));
    display.push_back(displayName(rec));
    // Widths come from the names without colour codes, which take up bytes but no columns on
    // screen.
    maxLen = std::max(maxLen, names.back().size());
  }
  const int64_t width = TerminalWidth();
  std::string text;
  // Without a known terminal width, the entries go on one line with no heading, each padded to the
  // longest name plus two. With a longest name of 5, a name of 2 gets 5 spaces.
  if (width < 1) {
    for (size_t i = 0; i < names.size(); ++i) {
      text += display[i];
      text += tools::Padding(static_cast<long>(maxLen - names[i].size() + 2));
    }
  } else {
    text = "orvocli ll " + p.driveID + ":" + shown + ":\n" + ColumnGrid(display, names, width);
  }
  out(text);
  return {};
}

}  // namespace

std::vector<std::string> withDefaultArgument(const std::vector<std::string>& args) {
  if (!args.empty()) return args;
  // Dropping a slash and adding one gives exactly one at the end: "/docs" and "/docs/" both yield
  // "/docs/", and "/" stays "/".
  return {CurRemoteDrive + ":" + dropOneTrailingSlash(CurRemotePath) + "/"};
}

int64_t TerminalWidth() {
  winsize ws{};
  // The ioctl is tried only on a terminal; a width of 0 tells callers that none is known.
  if (!isatty(STDOUT_FILENO) || ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0) return 0;
  return ws.ws_col;
}

// shown and names must have the same length and order, since both are read with one index.
std::string ColumnGrid(const std::vector<std::string>& shown, const std::vector<std::string>& names,
                       int64_t width) {
  int64_t maxLen = 0;
  for (const std::string& n : names) maxLen = std::max<int64_t>(maxLen, static_cast<int64_t>(n.size()));
  const int64_t cell = maxLen + 1;
  // One column is held free at the right edge. With width 80 and a longest name of 15, a cell is
  // 16, 79 / 16 gives 4 columns, the 15 left over add 3 to each, and colWidth is 19. A width of 0
  // falls back to one column.
  const int64_t columns = std::max<int64_t>(1, (width - 1) / cell);
  const int64_t leftover = (width - 1) - columns * cell;
  const int64_t colWidth = leftover > 0 ? cell + leftover / columns : cell;
  std::string text;
  for (size_t i = 0; i < names.size(); ++i) {
    text += shown[i];
    text += tools::Padding(static_cast<long>(colWidth - static_cast<int64_t>(names[i].size())));
    // An unfinished last row gets no newline here; callers add their own.
    if ((static_cast<int64_t>(i) + 1) % columns == 0) text += "\n";
  }
  return text;
}

std::string NormalizeSizeUnit(const std::string& unit) {
  // This is a substring search, and the "@" signs keep letters of neighbouring units from matching
  // together: "k" and "kK" are kept, "Bk" and "x" become "a". An empty unit is returned as it is.
  return std::string_view("bB@kK@mM@gG@tT").find(unit) == std::string_view::npos ? "a" : unit;
}

Error lsRunLocal(const std::string& path) {
  auto [full, err] = LocalFullPath(path);
  if (err) return err;
  auto [infos, listErr] = tools::EchoRealFiles(full);
  if (listErr) return listErr;
  std::vector<std::string> names;
  for (const tools::FileInfo& fi : infos) names.push_back(fi.name);
  // Local names carry no colour, so one list serves both as text and as widths. When output is not
  // a terminal, this prints one name per row.
  out(ColumnGrid(names, names, TerminalWidth()) + "\n");
  return {};
}

Error llRunLocal(const std::string& path) {
  auto [full, err] = LocalFullPath(path);
  if (err) return err;
  return RunProgram({"ls", "-hl", full});
}

Error treeRunLocal(const std::string& path) {
  auto [full, err] = LocalFullPath(path);
  if (err) return err;
  return RunProgram({"tree", full});
}

Error lsRun(cli::Command& cmd, const std::vector<std::string>& args) {
  if (JsonRequested(cmd)) return lsJsonRun(cmd, args);
  return drive::RunFramed("ls", [&](Context& ctx) -> Error {
    const std::string unit = normalizeUnitFlag(cmd);
    SsMap collected;
    paserFlagToMap(collected, {"marker", "spec", "limit"}, cmd.Flags());
    // One set of options serves all remote arguments of the call.
    drive::Showoption op{.Size = unit, .Fields = {"file_id", "type", "size", "created_at", "name"}, .RightOutput = {}};
    Error localFailed;
    for (const std::string& arg : withDefaultArgument(args)) {
      PathArg p = parsePath(arg);
      if (p.e) {
        orvolog::Errorv("Call", tools::GoSprintf("parsePath(%v)", arg), "Error", p.e);
        // A malformed argument stops the command, but the listings printed before it stay.
        return p.e;
      }
      if (!p.remote) {
        // A local path that cannot be read lists nothing, and says nothing.
        if (Error e = lsRunLocal(p.spath)) localFailed = drive::AsReported(e);
        continue;
      }
      if (Error e = lsRemote(ctx, arg, p, collected, op)) return e;
    }
    return localFailed;
  });
}

Error llRun(cli::Command& cmd, const std::vector<std::string>& args) {
  if (JsonRequested(cmd)) return llJsonRun(cmd, args);
  return drive::RunFramed("ll", [&](Context& ctx) -> Error {
    const std::vector<std::string> paths = withDefaultArgument(args);
    for (size_t i = 0; i < paths.size(); ++i) {
      PathArg p = parsePath(paths[i]);
      if (p.e) return p.e;
      if (!p.remote) {
        // Unlike in ls, a local failure ends the command here and later arguments are not listed.
        if (Error e = llRunLocal(p.spath)) return e;
        continue;
      }
      if (Error e = llRemote(ctx, p)) return e;
      // An empty line separates this listing from the next argument's; after the last one, the
      // line is merely ended.
      out(i + 1 < paths.size() ? "\n\n" : "\n");
    }
    return {};
  });
}

Error treeRun(cli::Command& cmd, const std::vector<std::string>& args) {
  if (JsonRequested(cmd)) return treeJsonRun(cmd, args);
  return drive::RunFramed("tree", [&](Context& ctx) -> Error {
    PathArg p = parsePath(withDefaultArgument(args).front());  // further arguments are not used
    if (p.e) return p.e;
    if (!p.remote) return treeRunLocal(p.spath);
    orvolog::Errorv("Command", "tree");
    std::string path = p.spath;
    // A lone "/" is left untouched, so the root reaches Tree as "/".
    if (path.size() > 1) {
      while (!path.empty() && path.back() == '/') path.pop_back();
    }
    return DefaultFile.Tree(&ctx, "", p.driveID, path);
  });
}

Error dfRun(cli::Command& cmd, const std::vector<std::string>& args) {
  if (JsonRequested(cmd)) return drivesJsonRun(cmd, args);
  return drive::RunFramed("df", [&](Context& ctx) -> Error {
    // Must come before paserFlagToMap, which copies the flag's value into fields.
    normalizeUnitFlag(cmd);
    SsMap fields;
    paserFlagToMap(fields, {"marker", "owner", "limit", "human-readable"}, cmd.Flags());
    // A copy, so setting the unit below leaves the shared default unchanged.
    drive::Showoption op = drive::DefaultShowoptionForDriveList;
    op.Size = valueOf(fields, "human-readable");
    orvolog::Debugv("Command", "df");
    return drive::DefaultDrive.List(&ctx, fields, drive::DefaultDrive.FormatWhithOp(&op));
  });
}

}  // namespace orvo::cmd
