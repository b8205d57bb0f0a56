// Nothing corrupted, nothing lost, nothing written where it should not be,
// end to end: content a service misstates is not left on the drive,
// downloads replace only regular files (and links, never what they point
// to), same-named remote files are never dropped silently, concurrent
// uploads converge on one tree, endless expired links and wrong ranges end,
// hashes of another kind are reported, long names download, and folders
// made by downloads get the usual mode.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <set>

#include "support/hostile_server.h"
#include "transfer_fixture.h"

namespace orvo::e2e {
namespace {

using testsupport::HostileReply;
using testsupport::HostileRequest;
using testsupport::HostileServer;

class IntegrityTest : public CpTest {
 protected:
  void SetUp() override {
    CpTest::SetUp();
    fs::create_directories(Local(""));
  }
  void TearDown() override {
    srv.Stop();
    CpTest::TearDown();
  }
  // orvocli through a scripted server in front of the emulator.
  CliRun RunVia(const std::vector<std::string>& args) {
    return Run(args, {{"ORVO_ENDPOINT", srv.host()}, {"ORVO_TARGET_HOST", srv.host()}}, {}, "", Local(""));
  }
  void Serve(HostileServer::Script script) {
    srv.SetUpstream(emu.endpoint());
    srv.SetScript(std::move(script));
    ASSERT_TRUE(srv.Start()) << srv.error();
  }
  // The records of a folder of drive 1, all pages.
  std::vector<json> Records(const std::string& parent) {
    std::vector<json> out;
    std::string marker;
    do {
      json page = Api("/v2/file/list", {{"drive_id", "1"}, {"parent_file_id", parent}, {"limit", 100}, {"marker", marker}});
      for (const auto& it : page["items"]) out.push_back(it);
      marker = page.value("next_marker", "");
    } while (!marker.empty());
    return out;
  }
  HostileServer srv;
};

// A service that reports another content hash on completion than the
// file's: the file fails, and the record that looks complete is removed.
TEST_F(IntegrityTest, ContentTheServiceMisstatesIsNotLeftOnTheDrive) {
  WriteFile(Local("f.txt"), "the real bytes\n");
  Serve([&](const HostileRequest& r) -> std::optional<HostileReply> {
    if (r.path != "/v2/file/complete") return std::nullopt;
    HostileReply real = srv.Upstream(r);
    real.body = Rewritten(json::parse(real.body), "content_hash", [](const std::string&) {
                  return std::string(40, 'A');
                }).dump();
    return real;
  });
  CliRun r = RunVia({"cp", "@f.txt", "1:/f.txt"});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_THAT(r.out, HasSubstr("first error: /f.txt: content check failed: the service stored SHA-1 " +
                               std::string(40, 'A') + ", the file sent has "));
  EXPECT_THAT(r.out, HasSubstr("; the stored file was removed")) << r.out;
  EXPECT_TRUE(Child("root", "f.txt").is_null());
}

TEST_F(IntegrityTest, DownloadsWriteOnlyRegularFilesInsideTheDestination) {
  std::string t = Folder("t");
  for (const char* n : {"pipe", "sock", "null", "link"}) FileWith(n, std::string("remote ") + n + "\n", t);
  FileWith("x.txt", "into the linked folder\n", Folder("inner", t));
  std::string d = Local("d/t");
  fs::create_directories(d);
  ASSERT_EQ(::mkfifo((d + "/pipe").c_str(), 0600), 0);
  int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, (d + "/sock").c_str());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::mknod((d + "/null").c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0);
  }
  // A link to a file with two names outside the destination: the link is
  // replaced, the file it points to is not written.
  WriteFile(Local("outside.txt"), "outside\n");
  fs::create_hard_link(Local("outside.txt"), Local("outside2.txt"));
  fs::create_symlink("../../outside.txt", d + "/link");
  // A link to a folder, even one inside the destination tree, is not
  // followed: that folder fails and stays as it is.
  fs::create_directories(Local("d/real-inner"));
  fs::create_directory_symlink("../real-inner", d + "/inner");

  CliRun r = Run({"cp", "-c=1", "1:/t", "@" + Local("d")});
  ::close(sock);
  EXPECT_EQ(r.status, 1) << r.out;
  int special = root ? 3 : 2;
  EXPECT_THAT(r.out, HasSubstr(d + "/inner is a symbolic link; it was left as it is")) << r.out;
  EXPECT_THAT(r.out, HasSubstr(std::to_string(special) + " of 4 files failed: /t/")) << r.out;
  EXPECT_THAT(r.out, HasSubstr("write " + d + "/"));
  EXPECT_THAT(r.out, HasSubstr(": not a regular file (")) << r.out;
  struct stat st {};
  ASSERT_EQ(::lstat((d + "/pipe").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  ASSERT_EQ(::lstat((d + "/sock").c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  if (root) {
    ASSERT_EQ(::lstat((d + "/null").c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
  }
  ASSERT_EQ(::lstat((d + "/link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(ReadFile(d + "/link"), "remote link\n");
  EXPECT_EQ(ReadFile(Local("outside.txt")), "outside\n");
  EXPECT_FALSE(fs::exists(Local("d/real-inner/x.txt")));
  EXPECT_TRUE(fs::is_symlink(d + "/inner"));
}

// Folders a download makes get 0755 before the umask, like a local mkdir.
TEST_F(IntegrityTest, FoldersMadeByDownloadsAreReadableByOthers) {
  FileWith("f.txt", "f\n", Folder("deep", Folder("top")));
  CliRun r = Run({"cp", "1:/top", "@" + Local("got")});
  ASSERT_EQ(r.status, 0) << r.out;
  mode_t mask = ::umask(0);
  ::umask(mask);
  struct stat st {};
  ASSERT_EQ(::stat(Local("got/deep").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u & ~static_cast<unsigned>(mask));
}

// Two records of one name in a folder: which is meant cannot be told, so
// neither is written; the other files come down and the run fails.
TEST_F(IntegrityTest, SameNamedRemoteFilesAreNeverDropped) {
  std::string d = Folder("d");
  FileWith("twice.txt", "first\n", d);
  FileWith("twice.txt", "second\n", d);
  FileWith("once.txt", "once\n", d);
  std::string ids;
  for (const auto& rec : Records(d)) {
    if (rec.value("name", "") == "twice.txt") ids += (ids.empty() ? "" : ", ") + rec.value("file_id", "");
  }
  std::string why = "/d/ holds 2 entries named \"twice.txt\" (file ids " + ids + "); none of them is downloaded";
  std::string line = "Error:" + why;
  CliRun tree = Run({"cp", "1:/d", "@" + Local("out")});
  EXPECT_EQ(tree.status, 1) << tree.out;
  EXPECT_EQ(CountIn(tree.out, line + "\n"), 1) << tree.out;
  EXPECT_THAT(tree.out, HasSubstr("1 of 2 files failed: /d/twice.txt; first error: /d/ holds 2 entries")) << tree.out;
  EXPECT_EQ(ReadFile(Local("out/once.txt")), "once\n");
  EXPECT_FALSE(fs::exists(Local("out/twice.txt")));

  CliRun one = Run({"cp", "1:/d/twice.txt", "@" + Local("single.txt")});
  EXPECT_EQ(one.status, 1) << one.out;
  EXPECT_EQ(one.Lines(), (std::vector<std::string>{why, "server/client: N/M ms"}));
  EXPECT_FALSE(fs::exists(Local("single.txt")));
}

// Uploads of one tree at once make one folder of each name and one record
// of each file; a copy of a path onto itself is refused.
TEST_F(IntegrityTest, ConcurrentUploadsConvergeOnOneTree) {
  std::string src = Local("tree");
  for (const char* f : {"a.txt", "b.txt", "x/c.txt", "x/d.txt", "x/y/e.txt", "z/f.txt", "z/g.txt"}) {
    WriteFile(src + "/" + f, std::string("content of ") + f);
  }
  std::vector<std::future<CliRun>> runs;
  for (int i = 0; i < 4; ++i) {
    runs.push_back(std::async(std::launch::async, [&] { return Run({"cp", "-c=2", "@" + src, "1:/tree"}); }));
  }
  for (auto& r : runs) {
    CliRun done = r.get();
    EXPECT_EQ(done.status, 0) << done.out;
  }
  int files = 0;
  std::function<void(const std::string&, const std::string&)> walk = [&](const std::string& id,
                                                                          const std::string& path) {
    std::set<std::string> names;
    for (const auto& rec : Records(id)) {
      std::string name = rec.value("name", "");
      EXPECT_TRUE(names.insert(name).second) << path << "/" << name << " twice";
      if (rec.value("type", "") == "folder") {
        walk(rec.value("file_id", ""), path + "/" + name);
      } else {
        ++files;
        EXPECT_EQ(rec.value("status", ""), "available") << path << "/" << name;
      }
    }
  };
  std::vector<json> top = Records("root");
  ASSERT_EQ(top.size(), 1u);
  walk(top[0].value("file_id", ""), "/tree");
  EXPECT_EQ(files, 7);

  CliRun self = Run({"cp", "1:/tree/a.txt", "1:/tree/a.txt"});
  EXPECT_EQ(self.status, 1);
  EXPECT_THAT(self.Lines(), Contains("cp: '/tree/a.txt' and '/tree/a.txt' are the same file"));
  EXPECT_EQ(Records(top[0].value("file_id", "")).size(), 4u);
}

// A storage that answers "expired" without end, or with another range than
// the one asked: the file fails soon, with a line that says why.
TEST_F(IntegrityTest, EndlessExpiryAndWrongRangesEnd) {
  FileWith("f.bin", RandomBytes(1000, 4));
  WriteFile(Local("up.bin"), "up\n");
  struct Case {
    std::vector<std::string> args;
    std::string path, says;
  } cases[] = {
      {{"cp", "1:/f.bin", "@" + Local("f.bin")}, "/_storage/dl", "/f.bin: the storage link of range 1 expired 6 times in a row"},
      {{"cp", "@" + Local("up.bin"), "1:/up.bin"}, "/_storage/up", "/up.bin: the storage link of part 1 expired 6 times in a row"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Fault({{"expire_links", {{"count", 1000}, {"path", c.path}}}});
    auto start = std::chrono::steady_clock::now();
    CliRun r = Run(c.args);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_THAT(r.out, HasSubstr(c.says)) << r.out;
    api->Control("DELETE", "/_emulator/faults");
  }

  // Ranges answered with a Content-Range other than the one asked.
  Serve([&](const HostileRequest& r) -> std::optional<HostileReply> {
    if (r.path == "/v2/file/get_download_url") {
      HostileReply real = srv.Upstream(r);
      real.body = Rewritten(json::parse(real.body), "url", [&](const std::string& u) {
                    return "http://" + srv.host() + u.substr(u.find("/_storage/"));
                  }).dump();
      return real;
    }
    if (r.path.rfind("/_storage/", 0) != 0) return std::nullopt;
    HostileReply real = srv.Upstream(r);
    for (auto& [k, v] : real.headers) {
      if (k == "Content-Range" || k == "content-range") v = "bytes 7-1006/1000";
    }
    return real;
  });
  CliRun ranged = RunVia({"cp", "1:/f.bin", "@ranged.bin"});
  EXPECT_EQ(ranged.status, 1) << ranged.out;
  EXPECT_THAT(ranged.out, HasSubstr("/f.bin: the storage answered \"bytes 7-1006/1000\" for the range bytes=0-999"))
      << ranged.out;
  EXPECT_FALSE(fs::exists(Local("ranged.bin")));
}

// Records whose hash is of another kind come down unverified, said once a batch.
TEST_F(IntegrityTest, HashesOfAnotherKindAreReportedOnce) {
  std::string d = Folder("d");
  FileWith("a.txt", "a\n", d);
  FileWith("b.txt", "b\n", d);
  Serve([&](const HostileRequest& r) -> std::optional<HostileReply> {
    if (r.path != "/v2/file/list") return std::nullopt;
    HostileReply real = srv.Upstream(r);
    real.body = Rewritten(json::parse(real.body), "content_hash_name", [](const std::string&) {
                  return std::string("md5");
                }).dump();
    return real;
  });
  CliRun r = RunVia({"cp", "-c=1", "1:/d", "@got"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(CountIn(r.out, "Warning: /d/a.txt carries a content hash of kind \"md5\", not SHA-1: such files are not "
                           "verified\n"),
            1)
      << r.out;
  EXPECT_EQ(CountIn(r.out, "Warning:"), 1);
  EXPECT_EQ(ReadFile(Local("got/b.txt")), "b\n");
}

// A name of 250 bytes is valid on Linux; the temporary file beside it must
// stay within the system's 255 bytes, and one of a killed run is found again.
TEST_F(IntegrityTest, LongRemoteNamesDownload) {
  std::string ascii(250, 'n');
  std::string wide;
  for (int i = 0; i < 125; ++i) wide += "\xc3\xa9";  // é, two bytes each
  for (const std::string& name : {ascii, wide}) {
    FileWith(name, "long name\n");
    std::string dir = Local("long");
    fs::create_directories(dir);
    CliRun r = Run({"cp", "1:/" + name, "@" + dir + "/"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(ReadFile(dir + "/" + name), "long name\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    fs::remove_all(dir);
  }
}

}  // namespace
}  // namespace orvo::e2e
