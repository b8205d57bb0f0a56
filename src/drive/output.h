// The column-aligned table printer every tabular listing goes through, and
// the listing options that drive it.
//
// A table is built and printed by one thread. The three default options are
// module-wide values; callers copy one before changing it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvo::drive {

// Which columns are right-aligned; keys are field names or their title forms.
using RightMap = std::map<std::string, bool>;

// How a listing is shown.
struct Showoption {
  std::string Size;                        // unit handed to SizeHuman ("a": automatic)
  std::vector<std::string> Fields;         // columns by JSON field name, in display order
  std::optional<RightMap> RightOutput;     // right-aligned columns; absent means none
};

extern Showoption DefaultShowoptionForFileList;   // "a"; type, size, name, file_id
extern Showoption DefaultShowoptionForDriveList;  // "a"; drive_id, drive_name, total_size, used_size, store_id, owner
extern Showoption DefaultShowoptionForUserList;   // ""; user_id, role, default_drive_id, created_at, user_name, nick_name

// A table of text cells. Widths are byte counts.
struct OutputItems {
  std::vector<std::string> Titles;               // title forms of the field names
  std::vector<std::vector<std::string>> Items;   // rows; the first is the titles row
  std::map<std::string, int64_t> RowMaxLen;      // widest cell per title

  // Sets the titles from the field names and adds the titles row.
  OutputItems& InitTitle(const std::vector<std::string>& fields);
  // Adds a row (at most one cell per title; fewer is allowed). Cells hold
  // service data: their control characters are escaped (tools::EscapeControls).
  OutputItems& InsertRow(std::vector<std::string> row);
  // The printed text of the table: aligned rows, then "count: N" when there
  // is more than the titles row. right may be absent.
  std::string Format(const RightMap* right) const;
  // Writes Format(right) to standard output.
  void Output(const RightMap* right) const;
};

// A Unix second as local "YYYY-MM-DD hh:mm:ss".
std::string LocalTimeText(int64_t unixSeconds);
// A file record's created_at for a listing: the text up to its last "."
// read as UTC "YYYY-MM-DDThh:mm:ss" and shown in local time; text that does
// not read so shows the zero time (year 1) in local time.
std::string FileTimeText(const std::string& createdAt);

}  // namespace orvo::drive
