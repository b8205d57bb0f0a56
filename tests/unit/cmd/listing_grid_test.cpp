#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmd/run_listing.h"

namespace orvo::cmd {
namespace {

TEST(ColumnGrid, FitsTheTerminalWidth) {
  const std::vector<std::string> names = {"a", "bbbb", "cc"};
  // 12 wide: longest 4, (12 - 1) / 5 = 2 columns, width 5 + (11 - 10) / 2 = 5.
  EXPECT_EQ(ColumnGrid(names, names, 12), "a    bbbb \ncc   ");
  // 40 wide: 7 columns fit, the leftover 4 spread as 0 per column.
  EXPECT_EQ(ColumnGrid(names, names, 40), "a    bbbb cc   ");
  // 22 wide: 4 columns, leftover 1 -> width 5.
  EXPECT_EQ(ColumnGrid(names, names, 22), "a    bbbb cc   ");
  // 16 wide: 3 columns, leftover 0: every third entry ends a row.
  EXPECT_EQ(ColumnGrid(names, names, 16), "a    bbbb cc   \n");
  // Narrower than one name, or no terminal: one column.
  EXPECT_EQ(ColumnGrid(names, names, 3), "a    \nbbbb \ncc   \n");
  EXPECT_EQ(ColumnGrid(names, names, 0), "a    \nbbbb \ncc   \n");
  EXPECT_EQ(ColumnGrid({}, {}, 80), "");
}

TEST(ColumnGrid, PadsByTheNameNotByWhatIsShown) {
  const std::vector<std::string> names = {"dir", "f"};
  const std::vector<std::string> shown = {"<dir>", "f"};
  EXPECT_EQ(ColumnGrid(shown, names, 9), "<dir> f   \n");
}

TEST(NormalizeSizeUnit, KeepsKnownUnitsOnly) {
  for (const char* keep : {"b", "B", "k", "K", "m", "M", "g", "G", "t", "T", "gG", "", "@"}) {
    EXPECT_EQ(NormalizeSizeUnit(keep), keep);
  }
  for (const char* auto_ : {"a", "x", "kb", "KB", "mg", "bB@kK@mM@gG@tT!"}) EXPECT_EQ(NormalizeSizeUnit(auto_), "a");
}

}  // namespace
}  // namespace orvo::cmd
