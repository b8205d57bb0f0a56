#include "drive/output.h"

#include <cstdio>

#include "tools/terminal.h"
#include "tools/tools.h"

namespace orvo::drive {

Showoption DefaultShowoptionForFileList{"a", {"type", "size", "name", "file_id"}, std::nullopt};
Showoption DefaultShowoptionForDriveList{
    "a", {"drive_id", "drive_name", "total_size", "used_size", "store_id", "owner"}, std::nullopt};
Showoption DefaultShowoptionForUserList{
    "", {"user_id", "role", "default_drive_id", "created_at", "user_name", "nick_name"}, std::nullopt};

namespace {

// n spaces, cut from the shared run (as many runs as it takes).
void appendSpaces(std::string& out, int64_t n) {
  while (n > 0) {
    std::string_view run = tools::Padding(static_cast<long>(n));
    out.append(run);
    n -= static_cast<int64_t>(run.size());
  }
}

}  // namespace

OutputItems& OutputItems::InitTitle(const std::vector<std::string>& fields) {
  Titles.clear();
  for (const auto& f : fields) {
    std::string title = tools::Title(f);
    RowMaxLen[title] = static_cast<int64_t>(title.size());
    Titles.push_back(std::move(title));
  }
  Items.push_back(Titles);
  return *this;
}

OutputItems& OutputItems::InsertRow(std::vector<std::string> row) {
  for (size_t i = 0; i < row.size() && i < Titles.size(); ++i) {
    int64_t& width = RowMaxLen[Titles[i]];
    if (static_cast<int64_t>(row[i].size()) > width) width = static_cast<int64_t>(row[i].size());
  }
  Items.push_back(std::move(row));
  return *this;
}

std::string OutputItems::Format(const RightMap* right) const {
  // Both the field name and its title form name a column.
  RightMap r;
  if (right != nullptr) {
    r = *right;
    for (const auto& [k, v] : *right) r[tools::Title(k)] = v;
  }
  std::string out;
  for (const auto& row : Items) {
    bool prevRight = true;
    for (size_t i = 0; i < row.size(); ++i) {
      const std::string& cell = row[i];
      int64_t width = 0;
      bool isRight = false;
      if (i < Titles.size()) {
        auto w = RowMaxLen.find(Titles[i]);
        if (w != RowMaxLen.end()) width = w->second;
        auto it = r.find(Titles[i]);
        isRight = it != r.end() && it->second;
      }
      int64_t pad = width - static_cast<int64_t>(cell.size());
      if (isRight) {
        if (prevRight) appendSpaces(out, 4);
        appendSpaces(out, pad);
        out += cell;
      } else {
        if (prevRight && i != 0) appendSpaces(out, 4);
        out += cell;
        appendSpaces(out, pad + 4);
      }
      prevRight = isRight;
    }
    out += '\n';
  }
  if (Items.size() > 1) out += "count: " + std::to_string(Items.size() - 1) + "\n";
  return out;
}

void OutputItems::Output(const RightMap* right) const {
  std::string text = Format(right);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace orvo::drive
