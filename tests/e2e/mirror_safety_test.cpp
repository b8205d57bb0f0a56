// A mirror left to run unattended never destroys what it must not, and says
// every failure, end to end: a download writes and deletes nothing through
// a symbolic link below its destination; names pair only when they are the
// same bytes (a local name that is not UTF-8 fails every night, and the
// drive's entry of the name it would turn into stays; a "\" is a byte of a
// name); --max-delete counts what a folder's removal takes with it; only
// marked records are temporaries of ours; a listing without a list of items
// is an error; a replacement moves over nothing that changed meanwhile; a
// file that became a folder (and the reverse) is replaced with --delete and
// put back after a failure, and what a killed run set aside goes only with
// a clean --delete run; every failure gets its line with -q too; and a
// restore right after a cut run takes only what is complete.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <set>

#include "support/hostile_server.h"
#include "transfer_fixture.h"

namespace orvo::e2e {
namespace {

using testsupport::HostileReply;
using testsupport::HostileRequest;

std::string Base64(const std::string& in) {
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < in.size(); i += 3) {
    uint32_t v = static_cast<uint32_t>(static_cast<unsigned char>(in[i])) << 16;
    if (i + 1 < in.size()) v |= static_cast<uint32_t>(static_cast<unsigned char>(in[i + 1])) << 8;
    if (i + 2 < in.size()) v |= static_cast<unsigned char>(in[i + 2]);
    out += kChars[(v >> 18) & 63];
    out += kChars[(v >> 12) & 63];
    out += i + 1 < in.size() ? kChars[(v >> 6) & 63] : '=';
    out += i + 2 < in.size() ? kChars[v & 63] : '=';
  }
  return out;
}

class MirrorSafetyTest : public CpTest {
 protected:
  using HostileServerScript = std::function<std::optional<HostileReply>(const HostileRequest&)>;

  void SetUp() override {
    CpTest::SetUp();
    fs::create_directories(Local(""));
    srv.SetUpstream(emu.endpoint());
  }
  void TearDown() override {
    srv.Stop();
    CpTest::TearDown();
  }
  CliRun Sync(std::vector<std::string> args) {
    args.insert(args.begin(), "sync");
    return Run(args);
  }
  // orvocli through the scripted server in front of the emulator.
  // The script runs on the server's threads: it is handed over under a lock.
  CliRun Via(HostileServerScript script, std::vector<std::string> args) {
    if (!started_) {
      srv.SetScript([this](const HostileRequest& r) -> std::optional<HostileReply> {
        HostileServerScript now;
        {
          std::lock_guard lk(scriptMu_);
          now = script_;
        }
        return now ? now(r) : std::nullopt;
      });
      EXPECT_TRUE(srv.Start()) << srv.error();
      started_ = true;
    }
    setScript(std::move(script));
    CliRun r = Run(args, {{"ORVO_ENDPOINT", srv.host()}, {"ORVO_TARGET_HOST", srv.host()}});
    setScript(nullptr);
    return r;
  }
  void setScript(HostileServerScript script) {
    std::lock_guard lk(scriptMu_);
    script_ = std::move(script);
  }
  // How many lines of r's output are exactly line.
  int LinesEqual(const CliRun& r, const std::string& line) {
    auto lines = r.Lines();
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
  }
  // The names in a remote folder, sorted.
  std::vector<std::string> Names(const std::string& folderId) {
    json page = Api("/v2/file/list", {{"drive_id", "1"}, {"parent_file_id", folderId}, {"limit", 100}});
    std::vector<std::string> names;
    for (const auto& it : page["items"]) names.push_back(it.value("name", ""));
    std::sort(names.begin(), names.end());
    return names;
  }
  // The content of a remote file, through a download.
  std::string RemoteContent(const std::string& path) {
    std::string out = Local("peek" + std::to_string(++peeks_));
    CliRun r = Run({"cp", "1:" + path, "@" + out});
    EXPECT_EQ(r.status, 0) << r.out;
    return ReadFile(out);
  }
  // Every entry below a local folder, links not followed: "path" for a
  // file, "path/" for a folder, "path@" for a link.
  std::set<std::string> LocalEntries(const std::string& root) {
    std::set<std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
      std::string rel = it->path().lexically_relative(root).string();
      if (it->is_symlink()) {
        out.insert(rel + "@");
      } else if (it->is_directory()) {
        out.insert(rel + "/");
      } else {
        out.insert(rel);
      }
    }
    return out;
  }
  // A remote record made through the API with user_meta, completed empty or left open.
  std::string RecordWith(const std::string& name, const std::string& parent, const std::string& userMeta,
                         bool complete) {
    json made = Api("/v2/file/create", {{"drive_id", "1"}, {"parent_file_id", parent}, {"name", name},
                                        {"type", "file"}, {"user_meta", userMeta}}, 201);
    if (complete) {
      Api("/v2/file/complete", {{"drive_id", "1"}, {"file_id", made["file_id"]}, {"upload_id", made["upload_id"]}});
    }
    return made.value("file_id", "");
  }

  testsupport::HostileServer srv;
  std::mutex scriptMu_;
  HostileServerScript script_;  // guarded by scriptMu_
  bool started_ = false;
  int peeks_ = 0;
};

// Links below the destination: one to a folder outside it and one aliasing
// another folder inside it fail their folder and are left as they are; an
// orphan link goes as a link; DST itself may be a link; cp keeps the rule.
TEST_F(MirrorSafetyTest, NothingIsWrittenOrDeletedThroughALinkBelowTheDestination) {
  std::string r = Folder("r");
  FileWith("a.txt", "remote a\n", Folder("sub", r));
  FileWith("b.txt", "remote b\n", Folder("other", r));
  FileWith("keep.txt", "keep\n", r);
  WriteFile(Local("outside/precious.txt"), "precious\n");

  // sub -> a folder outside the destination.
  std::string dst = Local("dst");
  fs::create_directories(dst);
  fs::create_directory_symlink("../outside", dst + "/sub");
  WriteFile(dst + "/stale.txt", "an orphan the failed run keeps\n");
  CliRun out = Sync({"--delete", "1:/r", "@" + dst});
  EXPECT_EQ(out.status, 1) << out.out;
  EXPECT_EQ(LinesEqual(out, dst + "/sub is a symbolic link; it was left as it is"), 1) << out.out;
  EXPECT_THAT(out.Lines(), Contains("not deleting 1 entry: the run had failures"));
  EXPECT_EQ(LocalEntries(Local("outside")), std::set<std::string>{"precious.txt"});
  EXPECT_EQ(LocalEntries(dst), (std::set<std::string>{"sub@", "other/", "other/b.txt", "keep.txt", "stale.txt"}));

  // sub -> other, inside the destination: two nights, and other keeps its file.
  std::string alias = Local("alias");
  fs::create_directories(alias + "/other");
  fs::create_directory_symlink("other", alias + "/sub");
  for (int night = 0; night < 2; ++night) {
    CliRun n = Sync({"--delete", "1:/r", "@" + alias});
    EXPECT_EQ(n.status, 1) << n.out;
    EXPECT_EQ(LinesEqual(n, alias + "/sub is a symbolic link; it was left as it is"), 1) << n.out;
    EXPECT_EQ(LocalEntries(alias), (std::set<std::string>{"sub@", "other/", "other/b.txt", "keep.txt"})) << night;
    EXPECT_EQ(ReadFile(alias + "/other/b.txt"), "remote b\n");
  }

  // An orphan link goes as a link; a DST that is a link is followed.
  std::string r2 = Folder("r2");
  FileWith("keep.txt", "keep\n", r2);
  fs::create_directories(Local("real"));
  fs::create_directory_symlink("real", Local("dstlink"));
  fs::create_directory_symlink("../outside", Local("real/gone"));
  CliRun orphan = Sync({"--delete", "1:/r2", "@" + Local("dstlink")});
  EXPECT_EQ(orphan.status, 0) << orphan.out;
  EXPECT_THAT(orphan.Lines(), Contains("deleted " + Local("dstlink") + "/gone"));
  EXPECT_EQ(LocalEntries(Local("real")), std::set<std::string>{"keep.txt"});
  EXPECT_EQ(LocalEntries(Local("outside")), std::set<std::string>{"precious.txt"});

  // cp into a folder whose r/sub is a link: the same.
  std::string into = Local("into");
  fs::create_directories(into + "/r");
  fs::create_directory_symlink("../../outside", into + "/r/sub");
  CliRun cp = Run({"cp", "1:/r", "@" + into});
  EXPECT_EQ(cp.status, 1) << cp.out;
  EXPECT_THAT(cp.out, HasSubstr(into + "/r/sub is a symbolic link; it was left as it is"));
  EXPECT_EQ(LocalEntries(Local("outside")), std::set<std::string>{"precious.txt"});
  EXPECT_EQ(ReadFile(into + "/r/other/b.txt"), "remote b\n");
}

// A local name that is not UTF-8, three nights running: it fails each night
// with its bytes shown, and the drive's entry of the name it would turn into
// (an earlier client's upload of it) is neither replaced nor deleted.
TEST_F(MirrorSafetyTest, ALocalNameThatIsNotUtf8FailsEveryNightAndSendsNothingUnderAnotherName) {
  std::string src = Local("src");
  const std::string bad = "report\xe9.txt", badDir = "dir\xff";
  WriteFile(src + "/ok.txt", "ok\n");
  WriteFile(src + "/" + bad, "local report\n");
  WriteFile(src + "/" + badDir + "/in.txt", "inside\n");
  std::string b = Folder("b");
  FileWith("report\xef\xbf\xbd.txt", "uploaded by another client\n", b);
  FileWith("in.txt", "theirs\n", Folder("dir\xef\xbf\xbd", b));
  for (int night = 1; night <= 3; ++night) {
    SCOPED_TRACE(night);
    CliRun r = Sync({"--delete", "@" + src, "1:/b"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_THAT(r.Lines(), Contains(src + "/report\\xe9.txt: the name is not valid UTF-8, as a name on the drive "
                                          "must be; it was not sent"));
    EXPECT_THAT(r.Lines(), Contains(src + "/dir\\xff: the name is not valid UTF-8, as a name on the drive must be; "
                                          "it was not sent"));
    EXPECT_THAT(r.out, Not(HasSubstr("deleted ")));
    EXPECT_EQ(Names(b), (std::vector<std::string>{"dir\xef\xbf\xbd", "ok.txt", "report\xef\xbf\xbd.txt"}));
    EXPECT_EQ(RemoteContent("/b/report\xef\xbf\xbd.txt"), "uploaded by another client\n");
  }
  // --json: the path reads as text, and its bytes come beside it.
  CliRun j = Sync({"--json", "--delete", "@" + src, "1:/b"});
  EXPECT_EQ(j.status, 1);
  int found = 0;
  for (const auto& line : SplitLines(j.out)) {
    json d = json::parse(line, nullptr, false);
    ASSERT_FALSE(d.is_discarded()) << line;
    if (d.value("path_base64", "") == Base64(src + "/" + bad)) {
      ++found;
      EXPECT_EQ(d["status"], "failed");
      EXPECT_EQ(d["path"], src + "/report\xef\xbf\xbd.txt");
      EXPECT_THAT(d["error"].get<std::string>(), HasSubstr("report\\xe9.txt: the name is not valid UTF-8"));
    }
  }
  EXPECT_EQ(found, 1) << j.out;
}

// --max-delete counts every file and folder a removal takes: a removed
// folder with its contents counts as all of them, both ways; -n says the same.
TEST_F(MirrorSafetyTest, MaxDeleteCountsWhatARemovedFolderHolds) {
  auto fill = [&](const std::string& root) {
    for (int i = 0; i < 5; ++i) WriteFile(root + "/big/f" + std::to_string(i), "x");
    WriteFile(root + "/big/deep/g1", "y");
    WriteFile(root + "/big/deep/g2", "y");
    WriteFile(root + "/keep.txt", "keep");
  };
  // Up: big (1 + 5 files + deep with 2) went locally: 9 entries.
  std::string src = Local("src");
  fill(src);
  ASSERT_EQ(Sync({"@" + src, "1:/m"}).status, 0);
  fs::remove_all(src + "/big");
  // Down: the local big folder the drive does not have.
  std::string d = Folder("d");
  FileWith("keep.txt", "keep", d);
  std::string dst = Local("dst");
  fill(dst);
  struct Case {
    std::string from, to;
  } cases[] = {{"@" + src, "1:/m"}, {"1:/d", "@" + dst}};
  const std::string over = "9 entries to delete, more than --max-delete 3: nothing was deleted";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from);
    CliRun dry = Sync({"-n", "--delete", "--max-delete", "3", c.from, c.to});
    EXPECT_EQ(dry.status, 1) << dry.out;
    EXPECT_THAT(dry.Lines(), Contains(over));
    CliRun capped = Sync({"--delete", "--max-delete", "3", c.from, c.to});
    EXPECT_EQ(capped.status, 1) << capped.out;
    EXPECT_THAT(capped.Lines(), Contains(over));
    EXPECT_THAT(capped.out, Not(HasSubstr("deleted ")));
    CliRun done = Sync({"--delete", "--max-delete", "9", c.from, c.to});
    EXPECT_EQ(done.status, 0) << done.out;
    EXPECT_EQ(CountIn(done.out, "deleted "), 1) << done.out;
  }
  EXPECT_EQ(Names(Child("root", "m")["file_id"]), std::vector<std::string>{"keep.txt"});
  EXPECT_EQ(LocalEntries(dst), std::set<std::string>{"keep.txt"});
}

// A user's file named like a replacement's temporary is an ordinary file:
// sent, kept beside the file it looks like while that one is replaced,
// brought down, and removed only by --delete when the source lacks it.
TEST_F(MirrorSafetyTest, AUserFileShapedLikeOurTemporaryIsAnOrdinaryFile) {
  std::string src = Local("src");
  WriteFile(src + "/report", "version one\n");
  WriteFile(src + "/.report.orvocli-sync", "mine\n");
  CliRun first = Sync({"@" + src, "1:/t"});
  ASSERT_EQ(first.status, 0) << first.out;
  std::string t = Child("root", "t")["file_id"];
  EXPECT_EQ(Names(t), (std::vector<std::string>{".report.orvocli-sync", "report"}));

  WriteFile(src + "/report", "version two, longer\n");
  CliRun second = Sync({"@" + src, "1:/t"});
  EXPECT_EQ(second.status, 0) << second.out;
  EXPECT_THAT(second.Lines(), Contains("0 copied, 1 replaced, 0 deleted, 1 unchanged, 0 failed; 20 bytes moved"));
  EXPECT_EQ(Names(t), (std::vector<std::string>{".report.orvocli-sync", "report"}));
  EXPECT_EQ(RemoteContent("/t/report"), "version two, longer\n");
  EXPECT_EQ(RemoteContent("/t/.report.orvocli-sync"), "mine\n");

  // One only on the drive: kept without --delete, predicted and removed with it.
  FileWith(".data.orvocli-sync", "theirs\n", t);
  CliRun keep = Sync({"@" + src, "1:/t"});
  EXPECT_EQ(keep.status, 0) << keep.out;
  EXPECT_THAT(Names(t), Contains(".data.orvocli-sync"));
  CliRun dry = Sync({"-n", "--delete", "@" + src, "1:/t"});
  EXPECT_THAT(dry.Lines(), Contains("would delete /t/.data.orvocli-sync"));
  CliRun gone = Sync({"--delete", "@" + src, "1:/t"});
  EXPECT_EQ(gone.status, 0) << gone.out;
  EXPECT_THAT(gone.Lines(), Contains("deleted /t/.data.orvocli-sync"));
  EXPECT_EQ(Names(t), (std::vector<std::string>{".report.orvocli-sync", "report"}));

  // Down, it comes like any file.
  std::string back = Local("back");
  ASSERT_EQ(Sync({"1:/t", "@" + back}).status, 0);
  EXPECT_EQ(ReadFile(back + "/.report.orvocli-sync"), "mine\n");
}

// Answers of a listing that do not say what the folder holds: the folder
// fails and --delete removes nothing. Only "items": [] is an empty folder.
TEST_F(MirrorSafetyTest, AListingWithoutItemsIsAnErrorNeverAnEmptyFolder) {
  std::string l = Folder("l");
  FileWith("a.txt", "a\n", l);
  FileWith("b.txt", "b\n", l);
  std::string dst = Local("dst");
  ASSERT_EQ(Sync({"1:/l", "@" + dst}).status, 0);
  const std::string none = "/l: the listing of folder " + l + " holds no list of items; the folder is not taken as empty";
  const std::string notList = "/l: cannot decode \"body.items\": expected array";
  struct Case {
    std::string body;
    std::string line;  // the folder's failure ("": the folder is empty)
  } cases[] = {
      {R"({})", none},
      {R"({"items": null})", none},
      {R"({"next_marker": ""})", none},
      {R"({"items": {}, "next_marker": ""})", notList},
      {R"({"items": "a.txt", "next_marker": ""})", notList},
      {R"({"items": [], "next_marker": null})", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    CliRun r = Via(
        [&](const HostileRequest& q) -> std::optional<HostileReply> {
          if (q.path != "/v2/file/list" || json::parse(q.body).value("parent_file_id", "") != l) return std::nullopt;
          return HostileReply::Json(200, c.body);
        },
        {"sync", "--delete", "1:/l", "@" + dst});
    if (c.line.empty()) {
      EXPECT_EQ(r.status, 0) << r.out;
      EXPECT_EQ(LocalEntries(dst), std::set<std::string>{});
    } else {
      EXPECT_EQ(r.status, 1) << r.out;
      EXPECT_EQ(r.Lines().at(0).rfind(c.line, 0), 0u) << r.out;
      EXPECT_THAT(r.out, Not(HasSubstr("deleted ")));
      EXPECT_EQ(LocalEntries(dst), (std::set<std::string>{"a.txt", "b.txt"}));
    }
  }
  // The lookup of the folder itself lists its parent: the same rule.
  WriteFile(dst + "/a.txt", "a\n");
  CliRun lookup = Via(
      [&](const HostileRequest& q) -> std::optional<HostileReply> {
        if (q.path != "/v2/file/list" || json::parse(q.body).value("parent_file_id", "") != "root") return std::nullopt;
        return HostileReply::Json(200, R"({"next_marker": ""})");
      },
      {"sync", "--delete", "1:/l", "@" + dst});
  EXPECT_EQ(lookup.status, 1) << lookup.out;
  EXPECT_THAT(lookup.out, HasSubstr("holds no list of items")) << lookup.out;
  EXPECT_EQ(LocalEntries(dst), std::set<std::string>{"a.txt"});
}

// Another writer between the comparison and the move: a replacement upload
// moves over nothing that changed; it is removed and the file fails. A
// download does not rename over a local file written meanwhile either.
TEST_F(MirrorSafetyTest, AReplacementMovesOverNothingThatChangedDuringTheRun) {
  std::string src = Local("src");
  WriteFile(src + "/f", "ours, first\n");
  ASSERT_EQ(Sync({"@" + src, "1:/c"}).status, 0);
  std::string c = Child("root", "c")["file_id"];
  WriteFile(src + "/f", "ours, second and longer\n");
  struct Writer {
    std::string name;
    std::function<void()> write;
    std::vector<std::string> after;
  } writers[] = {
      {"replaced",
       [&] {
         Api("/v2/file/delete", {{"drive_id", "1"}, {"file_id", Child(c, "f")["file_id"]}}, 204);
         FileWith("f", "theirs\n", c);
       },
       {"f"}},
      {"renamed away",
       [&] {
         Api("/v2/file/update", {{"drive_id", "1"}, {"file_id", Child(c, "f")["file_id"]}, {"name", "f.old"}});
         FileWith("f", "theirs\n", c);
       },
       {"f", "f.old"}},
      {"deleted", [&] { Api("/v2/file/delete", {{"drive_id", "1"}, {"file_id", Child(c, "f")["file_id"]}}, 204); },
       {}},
  };
  for (auto& w : writers) {
    SCOPED_TRACE(w.name);
    // The writer comes as the replacement is completed, or the old record
    // read again, whichever reaches the service first; the other waits for it.
    std::mutex writing;
    bool done = false;
    CliRun r = Via(
        [&](const HostileRequest& q) -> std::optional<HostileReply> {
          if (q.path != "/v2/file/complete" && q.path != "/v2/file/get") return std::nullopt;
          std::lock_guard lk(writing);
          if (!done) w.write();
          done = true;
          return std::nullopt;
        },
        {"sync", "@" + src, "1:/c"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_THAT(r.Lines(), Contains("/c/f changed on the drive during the run; it was left as it is"));
    EXPECT_EQ(Names(c), w.after);
    if (!w.after.empty()) {
      EXPECT_EQ(RemoteContent("/c/f"), "theirs\n");
    }
    // Back to a file of ours for the next writer.
    if (!Child(c, "f").is_null()) Api("/v2/file/delete", {{"drive_id", "1"}, {"file_id", Child(c, "f")["file_id"]}}, 204);
    if (!Child(c, "f.old").is_null()) {
      Api("/v2/file/delete", {{"drive_id", "1"}, {"file_id", Child(c, "f.old")["file_id"]}}, 204);
    }
    FileWith("f", "ours, first\n", c);
  }

  // Down: the local file is written while the new content is on its way.
  std::string dst = Local("dst");
  ASSERT_EQ(Sync({"1:/c", "@" + dst}).status, 0);
  Api("/v2/file/delete", {{"drive_id", "1"}, {"file_id", Child(c, "f")["file_id"]}}, 204);
  FileWith("f", "the drive's newer one\n", c);
  std::atomic<bool> done{false};
  CliRun down = Via(
      [&](const HostileRequest& q) -> std::optional<HostileReply> {
        if (q.path == "/v2/file/get_download_url" && !done.exchange(true)) WriteFile(dst + "/f", "edited here\n");
        return std::nullopt;
      },
      {"sync", "1:/c", "@" + dst});
  EXPECT_EQ(down.status, 1) << down.out;
  EXPECT_THAT(down.Lines(), Contains(dst + "/f changed during the run; it was left as it is"));
  EXPECT_EQ(LocalEntries(dst), std::set<std::string>{"f"});
  EXPECT_EQ(ReadFile(dst + "/f"), "edited here\n");
}

// A file that became a folder and a folder that became a file, both ways,
// over two nights and back: without --delete each fails with its line; with
// it each is replaced, no aside is left, and after a failure the old entry
// is put back whole.
TEST_F(MirrorSafetyTest, TypeChangesAreReplacedBothWaysAndPutBackAfterAFailure) {
  // Night one: x is a file, y a folder; night two the other way round.
  auto night = [&](const std::string& root, bool second) {
    fs::remove_all(root);
    WriteFile(root + (second ? "/x/in.txt" : "/x"), second ? "x inside\n" : "x file\n");
    WriteFile(root + (second ? "/y" : "/y/in.txt"), second ? "y file\n" : "y inside\n");
  };
  auto remoteShape = [&](const std::string& top) {
    std::set<std::string> out;
    std::string id = Child("root", top)["file_id"];
    for (const auto& n : Names(id)) {
      json e = Child(id, n);
      if (e.value("type", "") == "folder") {
        for (const auto& m : Names(e["file_id"])) out.insert(n + "/" + m);
      } else {
        out.insert(n);
      }
    }
    return out;
  };
  const std::set<std::string> first = {"x", "y/in.txt"}, second = {"x/in.txt", "y"};

  // Up.
  std::string src = Local("src");
  night(src, false);
  ASSERT_EQ(Sync({"@" + src, "1:/tc"}).status, 0);
  night(src, true);
  CliRun refused = Sync({"@" + src, "1:/tc"});
  EXPECT_EQ(refused.status, 1) << refused.out;
  EXPECT_THAT(refused.Lines(), Contains("/tc/x: the destination holds a file of that name where the source has a "
                                        "folder; sync --delete would replace it"));
  EXPECT_THAT(refused.Lines(), Contains("/tc/y: the destination holds a folder of that name where the source has a "
                                        "file; sync --delete would replace it"));
  EXPECT_EQ(remoteShape("tc"), first);
  // A failure on the way: both old entries come back.
  Fault({{"api_error",
          {{"count", 1}, {"status", 400}, {"code", "InvalidParameter"}, {"path", "/v2/file/get_upload_url"}}}});
  CliRun failed = Sync({"--delete", "-c", "1", "@" + src, "1:/tc"});
  EXPECT_EQ(failed.status, 1) << failed.out;
  EXPECT_EQ(remoteShape("tc"), first) << failed.out;
  EXPECT_EQ(RemoteContent("/tc/x"), "x file\n");
  for (bool back : {false, true}) {
    night(src, !back);
    CliRun r = Sync({"--delete", "@" + src, "1:/tc"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(remoteShape("tc"), back ? first : second) << r.out;
  }

  // Down.
  std::string tc = Child("root", "tc")["file_id"];
  std::string dst = Local("dst");
  ASSERT_EQ(Sync({"1:/tc", "@" + dst}).status, 0);
  EXPECT_EQ(LocalEntries(dst), (std::set<std::string>{"x", "y/", "y/in.txt"}));
  night(src, true);
  ASSERT_EQ(Sync({"--delete", "@" + src, "1:/tc"}).status, 0);
  CliRun downRefused = Sync({"1:/tc", "@" + dst});
  EXPECT_EQ(downRefused.status, 1) << downRefused.out;
  for (const char* n : {"x", "y"}) {
    EXPECT_EQ(LinesEqual(downRefused, dst + "/" + n + ": the destination holds a " + (n[0] == 'x' ? "file" : "folder") +
                                          " of that name where the source has a " + (n[0] == 'x' ? "folder" : "file") +
                                          "; sync --delete would replace it"),
              1)
        << downRefused.out;
  }
  Fault({{"api_error", {{"count", 1}, {"status", 400}, {"code", "InvalidParameter"},
                        {"path", "/v2/file/get_download_url"}}}});
  CliRun downFailed = Sync({"--delete", "-c", "1", "1:/tc", "@" + dst});
  EXPECT_EQ(downFailed.status, 1) << downFailed.out;
  EXPECT_EQ(LocalEntries(dst), (std::set<std::string>{"x", "y/", "y/in.txt"})) << downFailed.out;
  EXPECT_EQ(ReadFile(dst + "/x"), "x file\n");
  CliRun down = Sync({"--delete", "1:/tc", "@" + dst});
  EXPECT_EQ(down.status, 0) << down.out;
  EXPECT_EQ(LocalEntries(dst), (std::set<std::string>{"x/", "x/in.txt", "y"})) << down.out;
  EXPECT_EQ(ReadFile(dst + "/y"), "y file\n");
  EXPECT_EQ(Names(tc), (std::vector<std::string>{"x", "y"}));
}

// What a killed run left set aside (marked on the drive, named so
// locally) is never paired or downloaded, is kept by a run without
// --delete, and goes with the first --delete run that ends clean.
TEST_F(MirrorSafetyTest, EntriesAKilledRunSetAsideGoOnlyWithACleanDeleteRun) {
  // Up: the old file x was set aside, the new folder x not made yet.
  std::string k = Folder("k");
  RecordWith(".x.orvocli-aside", k, R"({"orvocli":{"temp":"aside"}})", true);
  std::string src = Local("src");
  WriteFile(src + "/x/in.txt", "x inside\n");
  CliRun kept = Sync({"@" + src, "1:/k"});
  EXPECT_EQ(kept.status, 0) << kept.out;
  EXPECT_EQ(Names(k), (std::vector<std::string>{".x.orvocli-aside", "x"}));
  std::string back = Local("back");
  ASSERT_EQ(Sync({"1:/k", "@" + back}).status, 0);
  EXPECT_EQ(LocalEntries(back), (std::set<std::string>{"x/", "x/in.txt"}));
  CliRun gone = Sync({"--delete", "@" + src, "1:/k"});
  EXPECT_EQ(gone.status, 0) << gone.out;
  EXPECT_THAT(gone.Lines(), Contains("deleted /k/.x.orvocli-aside"));
  EXPECT_EQ(Names(k), std::vector<std::string>{"x"});

  // Down: a local aside of a killed download.
  WriteFile(back + "/.x.orvocli-aside-Ab12Cd", "the old x\n");
  ASSERT_EQ(Sync({"1:/k", "@" + back}).status, 0);
  EXPECT_TRUE(fs::exists(back + "/.x.orvocli-aside-Ab12Cd"));
  CliRun down = Sync({"--delete", "1:/k", "@" + back});
  EXPECT_EQ(down.status, 0) << down.out;
  EXPECT_EQ(LocalEntries(back), (std::set<std::string>{"x/", "x/in.txt"}));
}

// Six files fail: with -q each gets its line, and so does the removal the
// failures hold back; --json carries the skips too.
TEST_F(MirrorSafetyTest, QuietNamesEveryFailureAndJsonEverySkip) {
  std::string src = Local("src");
  for (int i = 1; i <= 6; ++i) WriteFile(src + "/f" + std::to_string(i), "content " + std::to_string(i));
  std::string q = Folder("q");
  FileWith("orphan", "orphan", q);
  Fault({{"api_error", {{"count", 6}, {"status", 400}, {"code", "InvalidParameter"}, {"path", "/v2/file/create"}}}});
  CliRun r = Sync({"-q", "-c", "1", "--delete", "@" + src, "1:/q"});
  EXPECT_EQ(r.status, 1) << r.out;
  for (int i = 1; i <= 6; ++i) {
    std::string prefix = src + "/f" + std::to_string(i) + ": SDKError: Code: InvalidParameter Message: ";
    int lines = 0;
    for (const auto& line : r.Lines()) lines += line.rfind(prefix, 0) == 0 ? 1 : 0;
    EXPECT_EQ(lines, 1) << prefix << "\n" << r.out;
  }
  EXPECT_THAT(r.Lines(), Contains("not deleting 1 entry: the run had failures"));
  EXPECT_THAT(r.out, HasSubstr("6 of 6 files failed: "));
  EXPECT_THAT(r.out, Not(HasSubstr("server/client")));

  fs::create_symlink("nowhere", src + "/broken");
  CliRun j = Sync({"--json", "@" + src, "1:/q"});
  EXPECT_EQ(j.status, 0) << j.out;
  int skips = 0;
  for (const auto& line : SplitLines(j.out)) {
    json d = json::parse(line);
    if (d.value("status", "") != "skipped") continue;
    ++skips;
    EXPECT_EQ(d["path"], src + "/broken");
    EXPECT_EQ(d["action"], "skip");
    EXPECT_EQ(d["reason"], "broken symbolic link");
  }
  EXPECT_EQ(skips, 1) << j.out;
}

// Right after a cut run the drive holds an open upload and temporaries of
// ours: a restore brings down what is complete, skips the open upload with
// one line, takes no temporary of ours, and takes a user's look-alike.
TEST_F(MirrorSafetyTest, ARestoreRightAfterACutRunTakesOnlyWhatIsComplete) {
  std::string b = Folder("backup");
  FileWith("a.txt", "whole\n", b);
  FileWith(".u.orvocli-sync", "a user's file\n", b);
  json open = Api("/v2/file/create", {{"drive_id", "1"}, {"parent_file_id", b}, {"name", "cut.bin"},
                                      {"type", "file"}, {"size", 1000}}, 201);
  RecordWith(".a.txt.orvocli-sync", b, R"({"orvocli":{"temp":"replace"}})", false);
  RecordWith(".gone.orvocli-sync", b, R"({"orvocli":{"temp":"replace"},"theirs":1})", true);
  RecordWith(".old.orvocli-aside", b, R"({"orvocli":{"temp":"aside"}})", true);

  std::string fresh = Local("new");
  CliRun r = Sync({"1:/backup", "@" + fresh});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_THAT(r.Lines(), Contains("skipping /backup/cut.bin: not complete on the drive"));
  EXPECT_THAT(r.Lines(), Contains("2 copied, 0 replaced, 0 deleted, 0 unchanged, 1 skipped, 0 failed; 20 bytes moved"));
  EXPECT_EQ(LocalEntries(fresh), (std::set<std::string>{"a.txt", ".u.orvocli-sync"}));

  // cp takes no temporary of ours either; the open upload fails it as before.
  std::string copy = Local("copy");
  CliRun cp = Run({"cp", "1:/backup", "@" + copy});
  EXPECT_EQ(cp.status, 1) << cp.out;
  EXPECT_THAT(cp.out, HasSubstr("1 of 3 files failed: /backup/cut.bin")) << cp.out;
  EXPECT_EQ(LocalEntries(copy), (std::set<std::string>{"a.txt", ".u.orvocli-sync"}));
}

// A "\" is a byte of a name: a file and a folder holding one go up and come
// down as they are.
TEST_F(MirrorSafetyTest, ABackslashNameRoundTrips) {
  std::string src = Local("src");
  WriteFile(src + "/a\\b.txt", "backslash\n");
  WriteFile(src + "/c\\d/e.txt", "inside\n");
  ASSERT_EQ(Sync({"@" + src, "1:/bs"}).status, 0);
  std::string bs = Child("root", "bs")["file_id"];
  EXPECT_EQ(Names(bs), (std::vector<std::string>{"a\\b.txt", "c\\d"}));
  std::string back = Local("back");
  CliRun down = Sync({"1:/bs", "@" + back});
  EXPECT_EQ(down.status, 0) << down.out;
  EXPECT_EQ(LocalEntries(back), (std::set<std::string>{"a\\b.txt", "c\\d/", "c\\d/e.txt"}));
  EXPECT_EQ(ReadFile(back + "/a\\b.txt"), "backslash\n");
  EXPECT_EQ(ReadFile(back + "/c\\d/e.txt"), "inside\n");
}

}  // namespace
}  // namespace orvo::e2e
