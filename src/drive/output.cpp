/*
 * Builds a table in memory and sends it to standard output as one text. InitTitle has to run
 * before InsertRow, because rows are measured against the titles, and Format pads each cell from
 * the widths gathered that way. The time helpers turn Unix seconds and service timestamps into
 * local text. Output goes through TransferMeter, so a table does not mix with a status line.
 */
#include "drive/output.h"
#include "drive/progress.h"

#include <cstdio>
#include <ctime>

#include "drive/call.h"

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
  // A zero or negative n adds nothing; Format relies on this for cells wider than their column.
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
    // A column starts as wide as its heading, so shorter cells still line up under it.
    RowMaxLen[title] = static_cast<int64_t>(title.size());
    Titles.push_back(std::move(title));
  }
  Items.push_back(Titles);
  return *this;
}

OutputItems& OutputItems::InsertRow(std::vector<std::string> row) {
  // Escaping can lengthen a cell, so it comes before the measuring: the width must fit the text
  // that is printed.
  for (std::string& cell : row) cell = tools::EscapeControls(cell);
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
    // A left cell brings four trailing spaces and a right cell none, so whatever follows a right
    // cell adds the gap itself. For a left column of width 6, "ab" is followed by 4 + 4 spaces; a
    // right column of width 5 then puts one space before "1.5K".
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
      // A cell past the last title has width 0, so pad is zero or negative.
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

void writeOut(const std::string& text) { TransferMeter::WriteStdout(text); }

std::string LocalTimeText(int64_t unixSeconds) {
  std::time_t t = static_cast<std::time_t>(unixSeconds);
  std::tm local{};
  localtime_r(&t, &local);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return buf;
}

namespace {

// Reads "YYYY-MM-DDThh:mm:ss" (exactly) as a UTC time.
bool parseUTC(const std::string& s, int64_t& out) {
  // The length test comes first, so the fixed positions read below exist.
  if (s.size() != 19 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':') return false;
  auto num = [&](size_t at, size_t n, int& v) {
    v = 0;
    for (size_t i = at; i < at + n; ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
      v = v * 10 + (s[i] - '0');
    }
    return true;
  };
  int y, mo, d, h, mi, se;
  if (!num(0, 4, y) || !num(5, 2, mo) || !num(8, 2, d) || !num(11, 2, h) || !num(14, 2, mi) || !num(17, 2, se))
    return false;
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (mo < 1 || mo > 12 || d < 1) return false;
  // 2024-02-29 passes, while 1900-02-29 fails: 1900 divides by 100 but not by 400. Such dates must
  // be refused here, since timegm would roll them over into the next month.
  if (d > kDays[mo - 1] + (mo == 2 && leap ? 1 : 0)) return false;
  if (h > 23 || mi > 59 || se > 59) return false;
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = se;
  // timegm reads the fields as UTC; mktime would apply the local zone.
  out = static_cast<int64_t>(timegm(&tm));
  return true;
}

// 0001-01-01 00:00:00 UTC in Unix seconds.
constexpr int64_t kZeroTime = -62135596800;

}  // namespace

std::string FileTimeText(const std::string& createdAt) {
  std::string s = createdAt;
  size_t dot = s.rfind('.');
  // "2024-05-01T08:00:00.000Z" is cut to the 19 characters parseUTC accepts.
  if (dot != std::string::npos && dot > 0) s.resize(dot);
  int64_t t = 0;
  if (!parseUTC(s, t)) t = kZeroTime;
  return LocalTimeText(t);
}

void OutputItems::Output(const RightMap* right) const {
  writeOut(Format(right));
}

}  // namespace orvo::drive
