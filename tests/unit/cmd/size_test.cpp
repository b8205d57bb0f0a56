// The sizes of `size -h`, as `ls -h` prints a file of each size (the table
// was read off GNU ls): powers of 1024, rounded up, one decimal below 10.
#include <gtest/gtest.h>

#include "cmd/run_size.h"

namespace orvo::cmd {
namespace {

TEST(HumanSize, AsLsHPrintsThem) {
  const std::vector<std::pair<int64_t, std::string>> cases = {
      {0, "0"},          {1, "1"},           {1023, "1023"},         {1024, "1.0K"},         {1025, "1.1K"},
      {10239, "10K"},    {10240, "10K"},     {10241, "11K"},         {102400, "100K"},       {999999, "977K"},
      {1048575, "1.0M"}, {1048576, "1.0M"},  {5000000, "4.8M"},      {1073741824, "1.0G"},   {1099511627775, "1.0T"},
      {1LL << 60, "1.0E"}, {INT64_MAX, "8.0E"},
  };
  for (const auto& [bytes, want] : cases) EXPECT_EQ(HumanSize(bytes), want) << bytes;
}

}  // namespace
}  // namespace orvo::cmd
