// size: files, folders and bytes below remote paths (see run_size.h).
#include "cmd/run_size.h"

#include <algorithm>
#include <cstdio>

#include "cmd/command_table.h"
#include "cmd/json_output.h"
#include "cmd/path.h"
#include "drive/context.h"
#include "drive/session.h"
#include "drive/tree_size.h"
#include "orvolog/log.h"
#include "tools/tools.h"

namespace orvo::cmd {

namespace {

std::string counted(int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

struct Measured {
  std::string path;  // the argument as typed
  drive::TreeSize size;
};

Result<Measured> measure(drive::Context& ctx, const std::string& arg, int workers) {
  PathArg p = parsePath(arg);
  if (p.e) return {{}, p.e};
  if (!p.remote) return {{}, Error::New("size measures paths on a drive, not local ones: " + arg)};
  std::string path = p.spath;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  auto [size, err] = drive::MeasureRemote(drive::DefaultFile, &ctx, p.driveID, path, workers);
  if (err) {
    orvolog::Errorv("Call", "drive.MeasureRemote", "Error", err);
    return {{}, err};
  }
  return {{arg, size}, Error()};
}

int workersOf(const cli::Command& cmd) {
  const cli::Flag* c = cmd.LookupFlag("c");
  const int64_t n = c != nullptr ? c->IntValue() : 8;
  return n < 1 ? 8 : static_cast<int>(std::min<int64_t>(n, 256));
}

}  // namespace

std::string HumanSize(int64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes);
  static const char kUnits[] = "KMGTPE";
  const unsigned __int128 n = static_cast<unsigned __int128>(bytes);
  unsigned __int128 scale = 1024;
  size_t unit = 0;
  while (unit + 1 < sizeof kUnits - 1 && n >= scale * 1024) {
    scale *= 1024;
    ++unit;
  }
  const unsigned __int128 tenths = (n * 10 + scale - 1) / scale;
  if (tenths < 100) {
    return std::to_string(static_cast<int>(tenths / 10)) + "." + std::to_string(static_cast<int>(tenths % 10)) +
           kUnits[unit];
  }
  const unsigned __int128 whole = (n + scale - 1) / scale;
  if (whole >= 1024 && unit + 1 < sizeof kUnits - 1) return std::string("1.0") + kUnits[unit + 1];
  return std::to_string(static_cast<int64_t>(whole)) + kUnits[unit];
}

Error sizeRun(cli::Command& cmd, const std::vector<std::string>& args) {
  const int workers = workersOf(cmd);
  if (JsonRequested(cmd)) {
    return RunJsonFramed("size", [&](drive::Context& ctx) -> Result<JsonDoc> {
      JsonDoc items = JsonDoc::array();
      for (const std::string& arg : args) {
        auto [m, err] = measure(ctx, arg, workers);
        if (err) return {{}, err};
        items.push_back(
            JsonDoc{{"path", m.path}, {"files", m.size.files}, {"folders", m.size.folders}, {"bytes", m.size.bytes}});
      }
      return {JsonDoc{{"items", std::move(items)}}, Error()};
    });
  }
  const cli::Flag* h = cmd.LookupFlag("human-readable");
  const bool human = h != nullptr && h->BoolValue();
  return drive::RunFramed("size", [&](drive::Context& ctx) -> Error {
    Error first;
    for (const std::string& arg : args) {
      auto [m, err] = measure(ctx, arg, workers);
      std::string line;
      if (err) {
        // The other paths are still measured; the command fails.
        line = drive::ErrorLine(err);
        if (!first) first = drive::AsReported(err);
      } else {
        line = tools::EscapeControls(m.path) + ": " + counted(m.size.files, "file", "files") + ", " +
               counted(m.size.folders, "folder", "folders") + ", " +
               (human ? HumanSize(m.size.bytes) : counted(m.size.bytes, "byte", "bytes")) + "\n";
      }
      std::fwrite(line.data(), 1, line.size(), stdout);
      std::fflush(stdout);
    }
    return first;
  });
}

const char* const kSizeLongHelp =
    R"(Count what remote folders hold: for each path, the number of files and of folders
below it and the bytes of those files, on one line. A path that names a file counts as
one file of its size.

Each folder of the tree is listed once (all its pages), several folders at a time.
A path that cannot be measured prints its error and the others are still measured;
the exit status is then 1.)";

}  // namespace orvo::cmd
