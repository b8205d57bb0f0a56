// df and the drive and user commands against a fresh emulator.
#include "e2e_fixture.h"

namespace orvo::e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// Expected timing line, with letters in place of the two measured figures so that it can be
// compared exactly.
const std::string kTiming = "server/client: N/M ms";

// Returns only the blanks, not the cell: put before the cell they align it right, after it left. A
// cell wider than the column gets none, and the test before the subtraction keeps the unsigned
// sizes from wrapping.
std::string pad(size_t width, const std::string& cell) {
  return std::string(width > cell.size() ? width - cell.size() : 0, ' ');
}

// The drive table: DriveId, TotalSize and UsedSize right-aligned, so every
// line starts with four blanks.
struct DriveTable {
  // Smallest widths: 9 and 8 are the lengths of the headings TotalSize and UsedSize, while 10 fits
  // "superadmin", which is longer than the heading DriveName.
  size_t totalW = 9, usedW = 8, nameW = 10;
  std::string Titles() const {
    // The fixed blanks follow from the cells in Row: "emulator-store" plus four blanks is 18, so
    // the 7 letters of StoreId need 11 more; "superadmin" plus four is 14, so Owner needs 9.
    return "    DriveId    DriveName" + pad(nameW, "DriveName") + "    " + pad(totalW, "TotalSize") + "TotalSize    " +
           pad(usedW, "UsedSize") + "UsedSize    StoreId" + std::string(11, ' ') + "Owner" + std::string(9, ' ');
  }
  std::string Row(const std::string& id, const std::string& name, const std::string& total,
                  const std::string& used) const {
    // 7 is the length of the heading DriveId, so id "1" gets six blanks after the four that open
    // the line.
    return "    " + pad(7, id) + id + "    " + name + pad(nameW, name) + "    " + pad(totalW, total) + total + "    " +
           pad(usedW, used) + used + "    emulator-store    superadmin    ";
  }
};

// Tests here rely on the starting state: drive 1 already exists and is current, so the first drive
// a test creates gets id 2.
class AdminTest : public E2eTest {
 protected:
  // Drive 1 uses 1536 bytes; drive 2 ("big") may hold 3 GiB.
  void SeedDrives() {
    // The sizes make the units easy to tell apart: 1536 bytes is 1.5K but rounds down to 0M, and 3
    // times 1024 cubed is exactly 3072M or 3G.
    FileWith("f", std::string(1536, 'x'));
    Api("/v2/drive/create", {{"drive_name", "big"}, {"owner", "superadmin"}, {"total_size", 3221225472LL}}, 201);
  }
};

// Both commands must print the same table for each unit. Sizes from a million up take the exponent
// form: 3221225472 / 1024 is 3145728, shown as 3.145728e+06K. The unknown unit "x" gives the same
// cells as the automatic "a", and a used size of zero has no unit letter.
TEST_F(AdminTest, DfAndDriveListInEveryUnit) {
  SeedDrives();
  struct Case {
    std::string unit, total2, used1, used2;
  } cases[] = {
      {"b", "3221225472B", "1536B", "0"}, {"k", "3.145728e+06K", "1.5K", "0"}, {"K", "3.145728e+06K", "1.5K", "0"},
      {"m", "3072M", "0M", "0"},          {"g", "3G", "0G", "0"},         {"t", "0T", "0T", "0"},
      {"a", "3G", "1.5K", "0"},           {"x", "3G", "1.5K", "0"},
  };
  for (const Case& c : cases) {
    DriveTable t;
    // A column grows with its widest cell: "3.145728e+06K" has 13 characters, so the heading and
    // the "-1" of drive 1 move right with it.
    t.totalW = std::max<size_t>(9, c.total2.size());
    t.usedW = std::max<size_t>(8, std::max(c.used1.size(), c.used2.size()));
    std::vector<std::string> want = {t.Titles(), t.Row("1", "superadmin", "-1", c.used1),
                                     t.Row("2", "big", c.total2, c.used2), "count: 2", "没有下一页", kTiming};
    // The path argument must not change the result: df still lists both drives.
    CliRun df = Run({"df", "--human-readable=" + c.unit, "1:/ignored"});
    EXPECT_EQ(df.Lines(), want) << c.unit << "\n" << df.out;
    CliRun list = Run({"d", "list", "-h=" + c.unit});
    EXPECT_EQ(list.Lines(), want) << c.unit << "\n" << list.out;
  }
  // Bare -h is the automatic unit; the default too.
  EXPECT_EQ(Run({"d", "list", "-h"}).Lines(), Run({"df"}).Lines());
}

TEST_F(AdminTest, DriveListPages) {
  SeedDrives();
  CliRun first = Run({"d", "list", "-l", "1"});
  std::vector<std::string> lines = first.Lines();
  // Titles, one row, the count, the paging line and the timing. The assertion stops the test
  // before the fixed indexes below could run past the end.
  ASSERT_EQ(lines.size(), 5u) << first.out;
  // The count covers this page only, as two drives exist.
  EXPECT_EQ(lines[2], "count: 1");
  ASSERT_EQ(lines[3].rfind("下一页marker: ", 0), 0u) << lines[3];
  // The marker is whatever follows the prefix, whose presence was asserted just above.
  std::string marker = lines[3].substr(std::string("下一页marker: ").size());
  // The marker from "d list" is used with df, so the two commands must also agree on paging.
  CliRun second = Run({"df", "-l", "1", "-m", marker});
  lines = second.Lines();
  ASSERT_EQ(lines.size(), 5u) << second.out;
  EXPECT_THAT(lines[1], HasSubstr("    big    "));
  EXPECT_EQ(lines[3], "没有下一页");
  // The text has the form CheckBound writes for a maximum of 100, with the six decimals of %f. No
  // table or count comes with it.
  EXPECT_THAT(Run({"d", "list", "-l", "500"}).Lines(),
              ElementsAre("The size of Limit is 500.000000 which is greater than 100.000000", kTiming));
}

TEST_F(AdminTest, DriveCreateGetUpdateDelete) {
  EXPECT_THAT(Run({"d", "create", "-n", "team", "-o", "superadmin", "-t", "1024"}).Lines(),
              ElementsAre("{", "   \"domain_id\": \"orvo-local\",", "   \"drive_id\": \"2\"", "}", kTiming));
  json drive = Api("/v2/drive/get", {{"drive_id", "2"}});
  // Reading the drive back through the API checks what was stored, not just what the command
  // printed.
  EXPECT_EQ(drive["total_size"], 1024);
  EXPECT_EQ(drive["drive_name"], "team");

  // A path argument wins over -d; without either the current drive (1) is shown.
  std::vector<std::string> got = Run({"d", "get", "-d", "1", "2:/"}).Lines();
  // Only drive 2 is named "team", so this line shows that "2:/" was used and not the 1 given with
  // -d.
  EXPECT_THAT(got, ::testing::Contains("   \"drive_name\": \"team\","));
  EXPECT_EQ(got.front(), "{");
  EXPECT_EQ(got.back(), kTiming);
  EXPECT_THAT(Run({"d", "get"}).Lines(), ::testing::Contains("   \"drive_id\": \"1\","));
  EXPECT_THAT(Run({"d", "get", "-d", "2"}).Lines(), ::testing::Contains("   \"drive_id\": \"2\","));

  // Without -t the update sends total_size -1.
  CliRun update = Run({"d", "update", "-d", "2", "-n", "team2", "-p", "shared"});
  EXPECT_THAT(update.Lines(), ::testing::Contains("   \"drive_name\": \"team2\","));
  EXPECT_THAT(update.Lines(), ::testing::Contains("   \"total_size\": -1,"));
  drive = Api("/v2/drive/get", {{"drive_id", "2"}});
  // The 1024 set at creation is gone: an update without -t replaces the total instead of keeping
  // it.
  EXPECT_EQ(drive["total_size"], -1);
  EXPECT_EQ(drive["description"], "shared");

  // A successful delete prints nothing but the timing, so the 404 that follows is the real proof.
  EXPECT_THAT(Run({"d", "delete", "-d", "2"}).Lines(), ElementsAre(kTiming));
  Api("/v2/drive/get", {{"drive_id", "2"}}, 404);
  // A missing drive is the service's error, once.
  std::vector<std::string> want =
      SdkErrorLines("NotFound.Drive", "The resource drive cannot be found. 2", 404, "Not Found");
  // The timing line comes after the error block too, so it is added to the expected lines.
  want.push_back(kTiming);
  EXPECT_EQ(Run({"d", "get", "-d", "2"}).Lines(), want);
}

TEST_F(AdminTest, DriveCommandsRefuseBadInput) {
  CliRun noOwner = Run({"d", "create", "-n", "x"});
  EXPECT_EQ(noOwner.status, 1);
  // A missing flag stops the command before any output, even the timing line; the message goes to
  // the error stream.
  EXPECT_EQ(noOwner.out, "");
  EXPECT_THAT(noOwner.err, HasSubstr("Error: required flag(s) \"owner\" not set"));
  // Unknown drive ids are the service's error, once, with status 1.
  CliRun badId = Run({"d", "get", "-d", "abc"});
  EXPECT_EQ(badId.status, 1);
  std::vector<std::string> want =
      SdkErrorLines("NotFound.Drive", "The resource drive cannot be found. abc", 404, "Not Found");
  want.push_back(kTiming);
  EXPECT_EQ(badId.Lines(), want);
  // Drive number 0 in a path falls back to the current drive, 1.
  EXPECT_THAT(Run({"d", "get", "0:/"}).Lines(), ::testing::Contains("   \"drive_id\": \"1\","));
}

TEST_F(AdminTest, UserCreateGetListDelete) {
  CliRun created = Run({"user", "create", "-d", "alice", "-n", "Alice"});
  std::vector<std::string> lines = created.Lines();
  EXPECT_EQ(lines.front(), "{");
  EXPECT_THAT(lines, ::testing::Contains("   \"user_id\": \"alice\","));
  // No role was given on the command line, so this is the default.
  EXPECT_THAT(lines, ::testing::Contains("   \"role\": \"user\","));
  EXPECT_EQ(lines.back(), kTiming);
  json alice = Api("/v2/user/get", {{"user_id", "alice"}});
  EXPECT_EQ(alice["role"], "user");
  EXPECT_EQ(alice["status"], "enabled");
  EXPECT_EQ(alice["user_name"], "Alice");

  // The line has no trailing comma, so user_name must be the last member printed.
  EXPECT_THAT(Run({"user", "get", "-d", "alice"}).Lines(), ::testing::Contains("   \"user_name\": \"Alice\""));
  CliRun noId = Run({"user", "get"});
  EXPECT_EQ(noId.status, 1);
  EXPECT_THAT(noId.err, HasSubstr("Error: required flag(s) \"user_id\" not set"));

  CliRun list = Run({"user", "list"});
  lines = list.Lines();
  // Titles, two users, the count, the paging line and the timing: one user besides alice was there
  // from the start.
  ASSERT_EQ(lines.size(), 6u) << list.out;
  // rfind with position 0 tests for a prefix, so the end of the line is left unchecked.
  EXPECT_EQ(lines[0].rfind("UserId        Role          DefaultDriveId    CreatedAt", 0), 0u) << lines[0];
  // alice was created without a default drive, hence the nil cell; letters stand for the digits of
  // the creation time.
  EXPECT_EQ(lines[1].rfind("alice         user          <nil>             YYYY-MM-DD hh:mm:ss    Alice       ", 0), 0u)
      << lines[1];
  EXPECT_EQ(lines[3], "count: 2");
  EXPECT_EQ(lines[4], "没有下一页");

  EXPECT_THAT(Run({"user", "delete", "-d", "alice"}).Lines(), ElementsAre(kTiming));
  Api("/v2/user/get", {{"user_id", "alice"}}, 404);
  std::vector<std::string> gone = Run({"user", "get", "-d", "alice"}).Lines();
  // Five lines of error block and the timing; the size must hold before gone[5] is read.
  ASSERT_EQ(gone.size(), 6u);
  EXPECT_EQ(gone[0], "SDKError:");
  EXPECT_EQ(gone[5], kTiming);
}

TEST_F(AdminTest, UserSearchSpecOverridesFlags) {
  Api("/v2/user/create", {{"user_id", "ann"}, {"role", "user"}, {"status", "enabled"}}, 201);
  // bob differs from ann in both role and status, so each result shows which filters were used. He
  // is an admin but disabled, so the last search, for role admin with the default status enabled,
  // finds nobody.
  Api("/v2/user/create", {{"user_id", "bob"}, {"role", "admin"}, {"status", "disabled"}}, 201);

  // Without flags: role user, status enabled.
  std::vector<std::string> plain = Run({"user", "search"}).Lines();
  ASSERT_EQ(plain.size(), 5u);
  EXPECT_EQ(plain[1].rfind("ann ", 0), 0u) << plain[1];
  EXPECT_EQ(plain[2], "count: 1");

  // The flags describe ann and the spec describes bob. Finding bob alone shows that the spec
  // replaced both flags, since a mix of the two would match neither.
  std::vector<std::string> spec =
      Run({"user", "search", "-r", "user", "--status", "enabled", "-s", "role=admin,status=disabled"}).Lines();
  ASSERT_EQ(spec.size(), 5u);
  EXPECT_EQ(spec[1].rfind("bob ", 0), 0u) << spec[1];
  EXPECT_EQ(spec[2], "count: 1");

  // Nothing found: no table at all.
  EXPECT_THAT(Run({"user", "search", "-r", "admin"}).Lines(), ElementsAre(kTiming));
}

}  // namespace
}  // namespace orvo::e2e
