// cp end to end: uploads and downloads of files and trees against a real
// emulator, compared with sha1sum; the naming rules; expired links renewed;
// failed files counted in the batch's error; downloads that never destroy
// an earlier local copy; service names that look like separators stay names;
// the worker count; copies on the service and on the local disk.
#include <sys/stat.h>

#include <chrono>
#include <future>
#include <thread>

#include "drive/part_size.h"
#include "transfer_fixture.h"

namespace orvo::e2e {
namespace {

TEST_F(CpTest, TreeRoundTripUpAndDown) {
  std::string src = Local("src");
  WriteFile(src + "/top.txt", "top\n");
  WriteFile(src + "/empty.txt", "");
  WriteFile(src + "/a/b/c/deep.txt", "deep content\n");
  WriteFile(src + "/a/big.bin", RandomBytes(40 * kMiB, 7));
  WriteFile(src + "/a/b/.hidden", "never uploaded");
  WriteFile(src + "/.cache/x.txt", "never uploaded");
  fs::create_directories(src + "/emptydir");

  CliRun up = Run({"cp", "@" + src, "1:/up"});
  ASSERT_EQ(up.status, 0) << up.out << up.err;
  EXPECT_THAT(up.Lines(), Contains("uploading " + src + "/a/big.bin -> /up/a/big.bin parts:3"));
  EXPECT_THAT(up.Lines(), Contains("server/client: N/M ms"));
  EXPECT_THAT(up.out, Not(HasSubstr("failed")));
  // Dot-names stay local, everything else (the empty folder too) is on the drive.
  json upDir = Child("root", "up");
  ASSERT_FALSE(upDir.is_null());
  std::string upId = upDir["file_id"];
  EXPECT_TRUE(Child(upId, ".cache").is_null());
  EXPECT_FALSE(Child(upId, "emptydir").is_null());
  EXPECT_EQ(Child(upId, "empty.txt").value("size", -1), 0);

  // A dot-file on the drive does come down.
  FileWith(".rc", "remote dot file", upId);
  std::string dst = Local("dst");
  CliRun down = Run({"cp", "-c=3", "1:/up", "@" + dst});
  ASSERT_EQ(down.status, 0) << down.out;
  EXPECT_THAT(down.Lines(), Contains("/up/ -> " + dst + "/"));
  EXPECT_THAT(down.out, Not(HasSubstr("failed")));
  EXPECT_EQ(ReadFile(dst + "/.rc"), "remote dot file");
  fs::remove(dst + "/.rc");
  fs::remove_all(src + "/.cache");
  fs::remove(src + "/a/b/.hidden");
  EXPECT_EQ(Digests(src), Digests(dst));
  EXPECT_TRUE(fs::is_directory(dst + "/emptydir"));
}

TEST_F(CpTest, UploadNamingRules) {
  std::string f = Local("f.txt");
  WriteFile(f, "naming\n");
  WriteFile(Local("dir/in.txt"), "inside\n");
  std::string a = Folder("a");
  struct Case {
    std::vector<std::string> args;
    std::string parent, name;
  } cases[] = {
      {{"cp", "@" + f, "1:/a"}, a, "f.txt"},                     // existing folder: inside it
      {{"cp", "@" + f, "1:/newname.txt"}, "root", "newname.txt"},  // new name
      {{"cp", "@" + Local("dir/"), "1:/a/"}, a, "in.txt"},        // "/" on the source: contents go in
  };
  for (const auto& c : cases) {
    CliRun r = Run(c.args);
    EXPECT_EQ(r.status, 0) << r.out;
    json rec = Child(c.parent, c.name);
    EXPECT_FALSE(rec.is_null()) << c.args[1] << " -> " << c.args[2];
    EXPECT_EQ(rec.value("status", ""), "available") << c.name;
  }
  // "/" on the target of a file: inside that folder, under its own name.
  CliRun r = Run({"cp", "@" + f, "1:/b/"});
  json b = Child("root", "b");
  ASSERT_FALSE(b.is_null()) << r.out;
  EXPECT_FALSE(Child(b["file_id"], "f.txt").is_null());

  // The second upload to the same path changes nothing.
  CliRun again = Run({"cp", "@" + f, "1:/newname.txt"});
  EXPECT_THAT(again.Lines(), Contains("Error:/newname.txt exist or completed already"));
}

TEST_F(CpTest, ExpiredLinkIsRenewedForTheRemainingParts) {
  std::string big = Local("five.bin");
  std::string content = RandomBytes(4 * drive::PartUploadMaxSize + 1000, 11);
  WriteFile(big, content);
  json created = Api("/v2/file/create",
                     {{"drive_id", "1"}, {"parent_file_id", "root"}, {"name", "five.bin"}, {"type", "file"}}, 201);
  std::string id = created["file_id"];
  Fault({{"expire_links", {{"count", 1}, {"path", "/_storage/up/" + id + "/3"}}}});
  ResetStats();
  CliRun r = Run({"cp", "@" + big, "1:/five.bin"});
  ASSERT_EQ(r.status, 0);
  EXPECT_THAT(r.Lines(), Contains("uploading " + big + " -> /five.bin parts:5"));
  EXPECT_THAT(r.Lines(), Contains("uploading " + big + " -> /five.bin 5/2 Request has expired. Renew GetUploadURL ok"));
  EXPECT_THAT(r.out, Not(HasSubstr("failed"))) << r.out;
  EXPECT_EQ(Calls("/v2/file/get_upload_url"), 2);
  EXPECT_EQ(Calls("/_storage/upload"), 6);  // part 3 twice

  std::string back = Local("five.back");
  CliRun d = Run({"cp", "1:/five.bin", "@" + back});
  ASSERT_EQ(d.status, 0) << d.out;
  EXPECT_TRUE(ReadFile(back) == content);
}

// A file whose upload closes under it: its put is refused without the
// expired marker. That file fails, the others complete, the error counts it.
TEST_F(CpTest, RefusedPutFailsThatFileOnly) {
  std::string dir = Local("three");
  for (const char* n : {"f1", "f2", "f3"}) WriteFile(dir + "/" + n, std::string("content of ") + n);
  std::string t = Folder("t");
  json victim = Api("/v2/file/create",
                    {{"drive_id", "1"}, {"parent_file_id", t}, {"name", "f1"}, {"type", "file"}}, 201);
  std::string id = victim["file_id"];
  Fault({{"delay", {{"count", 1}, {"ms", 3000}, {"path", "/_storage/up/" + id + "/"}}}});
  auto run = std::async(std::launch::async, [&] { return Run({"cp", "-c=1", "@" + dir + "/", "1:/t"}); });
  // Close the upload while its put waits in the emulator.
  for (int i = 0; i < 200 && Calls("/v2/file/get_upload_url") < 1; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  Api("/v2/file/complete", {{"drive_id", "1"}, {"file_id", id}, {"upload_id", victim["upload_id"]}});
  CliRun r = run.get();
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.out, HasSubstr("1 of 3 files failed: " + dir + "/f1; first error: status:404, body:")) << r.out;
  EXPECT_EQ(Child(t, "f2").value("size", -1), 13);
  EXPECT_EQ(Child(t, "f3").value("status", ""), "available");
}

TEST_F(CpTest, CutDownloadKeepsTheEarlierLocalCopy) {
  FileWith("r.bin", RandomBytes(3 * kMiB, 3));
  std::string local = Local("keep/r.bin");
  WriteFile(local, "the good old copy");
  // Cut more often than a range is tried again.
  Fault({{"cut_downloads", 4}});
  CliRun r = Run({"cp", "1:/r.bin", "@" + local});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.out, HasSubstr("1 of 1 files failed: /r.bin; first error: ")) << r.out;
  EXPECT_EQ(ReadFile(local), "the good old copy");
  int entries = 0;
  for (const auto& e : fs::directory_iterator(Local("keep"))) entries += e.exists() ? 1 : 0;
  EXPECT_EQ(entries, 1);  // no temporary file left

  // Without the fault the same command replaces it.
  CliRun ok = Run({"cp", "1:/r.bin", "@" + local});
  EXPECT_THAT(ok.out, Not(HasSubstr("failed")));
  EXPECT_EQ(ReadFile(local).size(), static_cast<size_t>(3 * kMiB));
}

TEST_F(CpTest, ServiceNamesNeverLeaveTheDestination) {
  std::string evil = Folder("evil");
  FileWith("ok.txt", "fine", evil);
  // The emulator itself refuses "/", "." and ".."; a "\\" is a byte of a
  // local name like any other, so these names stay files of the
  // destination folder, named as they are.
  const std::vector<std::string> odd = {"..\\x", "sub\\..\\..\\y"};
  for (const auto& name : odd) FileWith(name, "odd " + name, evil);
  std::string dst = Local("out/d");
  fs::create_directories(Local("out"));
  CliRun r = Run({"cp", "1:/evil", "@" + dst});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(ReadFile(dst + "/ok.txt"), "fine");
  for (const auto& name : odd) EXPECT_EQ(ReadFile(dst + "/" + name), "odd " + name);
  EXPECT_FALSE(fs::exists(Local("out/x")));
  EXPECT_FALSE(fs::exists(Local("y")));
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::recursive_directory_iterator(Local("out"))) ++entries;
  EXPECT_EQ(entries, 4);  // d and its three files
}

TEST_F(CpTest, WorkerCount) {
  WriteFile(Local("one.txt"), "1");
  struct Case {
    std::string flag;
    int workers;
  } cases[] = {{"-c=1", 1}, {"-c=8", 8}, {"-c=0", 8}, {"--c=-3", 8}, {"-c", 8}, {"-c=3", 3}};
  for (const auto& c : cases) {
    fs::remove(home + "/.orvocli/orvocli.log");
    CliRun r = Run({"cp", c.flag, "@" + Local("one.txt"), "1:/w" + std::to_string(c.workers) + c.flag});
    EXPECT_EQ(r.status, 0) << c.flag << r.out << r.err;
    std::string log = Log();
    EXPECT_EQ(CountIn(log, "Process Start"), c.workers) << c.flag;
    EXPECT_EQ(CountIn(log, "left process num="), c.workers) << c.flag;
  }
  // "-c" takes its bare value: a value after it is a third argument.
  CliRun refused = Run({"cp", "-c", "1", "@" + Local("one.txt"), "1:/x"});
  EXPECT_EQ(refused.status, 1);
}

TEST_F(CpTest, CopiesOnTheServiceAndOnTheLocalDisk) {
  FileWith("main.txt", "main content");
  CliRun within = Run({"cp", "1:/main.txt", "1:/copy.txt"});
  EXPECT_EQ(within.status, 0) << within.out;
  EXPECT_FALSE(Child("root", "copy.txt").is_null()) << within.out;
  Api("/v2/drive/create", {{"drive_name", "second"}, {"owner", "superadmin"}}, 201);
  CliRun across = Run({"cp", "1:/main.txt", "2:/"});
  EXPECT_EQ(across.status, 0) << across.out;
  json page = Api("/v2/file/list", {{"drive_id", "2"}, {"parent_file_id", "root"}});
  ASSERT_EQ(page["items"].size(), 1u) << across.out;
  EXPECT_EQ(page["items"][0].value("name", ""), "main.txt");

  WriteFile(Local("a.txt"), "local a");
  CliRun local = Run({"cp", "@" + Local("a.txt"), "@" + Local("b.txt")});
  EXPECT_EQ(local.status, 0);
  EXPECT_EQ(ReadFile(Local("b.txt")), "local a");
}

TEST_F(CpTest, BadInputGivesOneErrorAndLeavesNothing) {
  FileWith("r.txt", "remote");
  WriteFile(Local("secret.txt"), "x");
  ::chmod(Local("secret.txt").c_str(), 0);
  bool root = ::geteuid() == 0;
  struct Case {
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {{"cp", "@" + Local("missing"), "1:/m"}, "open " + Local("missing") + ": No such file or directory"},
      {{"cp", "1:/missing", "@" + Local("m")}, "/missing: No such file or directory"},
      {{"cp", "abc:/x", "@y"}, "abc:/x: No such file or directory"},
      {{"cp", "1:/r.txt", "@" + Local("nodir/x/r.txt")},
       "Error: stat " + Local("nodir/x") + ": No such file or directorystat " + Local("nodir/x") +
           ": No such file or directory"},
      {{"cp", "1:/r.txt", "@" + Local("notthere/")},
       "Error: cp: directory " + Local("notthere/") + " does not existcp: directory " + Local("notthere/") +
           " does not exist"},
  };
  for (const auto& c : cases) {
    CliRun r = Run(c.args);
    EXPECT_EQ(r.status, 1);
    std::vector<std::string> lines = r.Lines();
    ASSERT_EQ(lines.size(), 2u) << r.out;
    EXPECT_EQ(lines[0], c.line);
    EXPECT_EQ(lines[1], "server/client: N/M ms");
  }
  EXPECT_FALSE(fs::exists(Local("nodir")));
  EXPECT_FALSE(fs::exists(Local("notthere")));
  EXPECT_TRUE(Child("root", "m").is_null());
  if (!root) {
    CliRun r = Run({"cp", "@" + Local("secret.txt"), "1:/secret.txt"});
    EXPECT_THAT(r.Lines(), Contains("open " + Local("secret.txt") + ": Permission denied"));
    EXPECT_TRUE(Child("root", "secret.txt").is_null());
  }
}

}  // namespace
}  // namespace orvo::e2e
