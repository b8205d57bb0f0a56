// File listing: a page of a folder as a table, a folder as a tree, and a
// folder as a grid of names.
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "drive/call.h"
#include "drive/file.h"
#include "drive/listing_guard.h"
#include "drive/session.h"
#include "orvolog/log.h"
#include "tools/cancel.h"
#include "tools/terminal.h"
#include "tools/tools.h"
#include "vesk/convert.h"
#include "vesk/util.h"

namespace orvo::drive {

namespace {

// The width of the console on standard output; 0 when it cannot be read.
int64_t consoleWidth() {
  winsize ws{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0) return 0;
  return ws.ws_col;
}

std::string childPath(const std::string& folder, const std::string& name) {
  return (folder.empty() || folder.back() != '/' ? folder + "/" : folder) + name;
}

// One tree drawing: the folders it has gone into, so that a listing that
// leads back into one of them ends the drawing instead of repeating it.
struct TreeWalk {
  File& f;
  Context* ctx;
  WalkedFolders walked;
};

// Draws items (the children of the folder at path) with prefix, listing
// each folder's children in turn. A failure below this level ends only that
// level's drawing, unless the listings go round in circles or a stop was
// asked for: that ends the whole drawing with its error.
Error drawItems(TreeWalk& w, const std::string& prefix, const std::string& path, const FileList& items) {
  FileList shown;
  std::copy_if(items.begin(), items.end(), std::back_inserter(shown), [](const auto& c) { return c != nullptr; });
  // Lines are written in one piece up to each folder's listing call, so the
  // drawing shows before every wait without a write per line.
  std::string lines;
  for (size_t i = 0; i < shown.size(); ++i) {
    const client::BaseFileResponse& child = *shown[i];
    bool last = i + 1 == shown.size();
    std::string connector = prefix + (last ? "└── " : "├── ");
    std::string name = child.Name.value_or("");
    if (child.Type.value_or("") == "file") {
      lines += connector + tools::EscapeControls(name) + "\n";
      continue;
    }
    lines += connector + tools::TCBlue + tools::EscapeControls(name) + tools::TCDefault + "\n";
    writeOut(lines);
    lines.clear();
    const std::string folder = childPath(path, name);
    if (Error loop = w.walked.Enter(child.DriveId.value_or(""), child.FileId.value_or(""), folder)) {
      orvolog::Errorv("Call", "f.treeItems", "Error", loop);
      return loop;
    }
    auto [children, err] =
        w.f.listDirByFileIDAndFilter(w.ctx, child.DriveId.value_or(""), child.FileId.value_or(""), nullptr);
    if (err) {
      orvolog::Errorv("Call", "f.listDirByFileID", "Error", err);
      return err;
    }
    Error below = drawItems(w, prefix + (last ? "    " : "│   "), folder, children);
    // Listings that go round, and a stop asked for (the interrupt key, a
    // reader of the drawing gone away), end the whole drawing.
    if (below.as<ListingLoopError>() || tools::Cancelled()) return below;
  }
  if (!lines.empty()) writeOut(lines);
  return Error();
}

}  // namespace

Error File::ListFile(Context* ctx, const ListMap& fields, const ListFileFn& fn) {
  auto [page, err] = list(ctx, fields);
  if (err) {
    orvolog::Errorv("Call", "f.list", "Error", err);
    return err;
  }
  if (fn) fn(page);
  else ShowListFile(page, nullptr);
  return Error();
}

File::ListFileFn File::ListWithOp(Showoption* op) {
  return [this, op](const client::ListFileResponse& page) { ShowListFile(page, op); };
}

void File::ShowListFile(const client::ListFileResponse& page, Showoption* op) {
  Showoption fallback = DefaultShowoptionForFileList;
  if (op == nullptr) op = &fallback;
  if (!page.Items || page.Items->empty()) return;
  OutputItems table;
  table.InitTitle(op->Fields);
  for (const auto& item : *page.Items) {
    if (!item) continue;
    std::vector<std::string> row;
    for (const auto& field : op->Fields) {
      if (field == "size") {
        row.push_back(tools::SizeHuman(item->Size.value_or(0), op->Size));
      } else if (field == "type") {
        row.push_back(FileTypeLetter(item->Type.value_or("")));
      } else if (field == "created_at") {
        row.push_back(FileTimeText(item->CreatedAt.value_or("")));
      } else {
        row.push_back(vesk::EntryText(*item, field));
      }
    }
    table.InsertRow(std::move(row));
  }
  op->RightOutput = RightMap{{"size", true}};
  writeOut(table.Format(&*op->RightOutput) + nextPageLine(page.NextMarker));
}

Error File::Tree(Context* ctx, const std::string& prefix, const std::string& driveId, const std::string& path) {
  auto [info, err] = GetFileInfoByPath(ctx, path, driveId);
  if (err) {
    orvolog::Errorv("Call", "f.GetFileInfoByPath", "Error", err);
    return err;
  }
  if (info.Type.value_or("") == "file") return Error();
  TreeWalk walk{*this, ctx, {}};
  (void)walk.walked.Enter(info.DriveId.value_or(driveId), info.FileId.value_or(""), path);
  auto [children, lerr] = listDirByFileIDAndFilter(ctx, driveId, info.FileId.value_or(""), nullptr);
  if (lerr) {
    orvolog::Errorv("Call", "f.listDirByFileID", "Error", lerr);
    return lerr;
  }
  return drawItems(walk, prefix, path, children);
}

Error File::treeItems(Context* ctx, const std::string& prefix, const FileList& items) {
  TreeWalk walk{*this, ctx, {}};
  return drawItems(walk, prefix, "", items);
}

Error File::LsFile(Context* ctx, const std::string& path, const std::string& driveId, const ListMap* /*fields*/) {
  auto [entries, err] = ListDirOrFileByPath(ctx, driveId, path);
  if (err) {
    orvolog::Errorv("Call", "f.ListDirOrFileByPath", "Error", err);
    return err;
  }
  writeOut(lsFileGrid(entries, consoleWidth()));
  return Error();
}

std::string File::lsFileGrid(const FileList& entries, int64_t width) {
  int64_t longest = 0;
  for (const auto& e : entries)
    if (e) longest = std::max(longest, static_cast<int64_t>(tools::EscapeControls(e->Name.value_or("")).size()));
  int64_t columns = (width - 1) / (longest + 1);
  if (columns < 0) columns = 0;
  int64_t colWidth = longest + 1;
  if (columns != 0) colWidth = (longest + 1) + ((width - 1) - columns * (longest + 1)) / columns;
  std::string out;
  int64_t n = 0;
  for (const auto& e : entries) {
    if (!e) continue;
    std::string name = tools::EscapeControls(e->Name.value_or(""));
    std::string text = e->Type.value_or("") == "folder" ? "\033[36;1m" + name + "\033[0m" : name;
    if (columns == 0) {  // no room for a grid: one name per line
      out += text + "\n";
      continue;
    }
    out += text;
    out += tools::Padding(static_cast<long>(colWidth - static_cast<int64_t>(name.size())));
    if (++n % columns == 0) out += "\n";
  }
  if (columns != 0 || entries.empty()) out += "\n";
  return out;
}

}  // namespace orvo::drive
