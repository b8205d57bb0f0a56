// Transfers through faults, end to end: uploads and downloads of a small tree
// against a real emulator that expires links, answers 5xx (with and without
// the gateway's message), drops connections, cuts storage bodies short, is
// slow, or is restarted between two commands; an upload into a drive that is
// full; a download onto a full local disk; a local file that changes size while it is uploaded. Every fault
// gives one error and exit status 1 (0 when the command gets through it); the same command run
// again after the fault completes the work; SHA-1 hashes of every file on
// both sides show that nothing was lost or mixed up on the way.
#include <openssl/evp.h>
#include <sys/mount.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "drive/part_size.h"
#include "e2e_fixture.h"
#include "support/process.h"

namespace orvo::e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using Hashes = std::map<std::string, std::string>;

constexpr int64_t kPart = drive::PartUploadMaxSize;     // bytes of one upload part
constexpr int64_t kRange = drive::PartDownloadMaxSize;  // bytes of one download range

std::string Sha1Hex(const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha1(), nullptr);
  static const char* const hex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    out += hex[md[i] >> 4];
    out += hex[md[i] & 15];
  }
  return out;
}

// n bytes that differ from seed to seed and from block to block.
std::string Pattern(int64_t n, uint32_t seed) {
  std::string s(static_cast<size_t>(n), '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (auto& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return s;
}

void Put(const std::string& path, const std::string& content) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The hashes of a tree of (relative path -> content).
Hashes HashesOf(const std::map<std::string, std::string>& tree) {
  Hashes out;
  for (const auto& [rel, content] : tree) out[rel] = Sha1Hex(content);
  return out;
}

// What a command printed besides its progress lines: the error (its lines)
// and, last, the timing line.
std::vector<std::string> ErrorLines(const CliRun& r) {
  std::vector<std::string> out;
  for (const auto& l : r.Lines()) {
    bool progress = l.rfind("uploading ", 0) == 0 || l.find(" exist or completed already") != std::string::npos ||
                    l.find(" -> ") != std::string::npos;
    if (!progress) out.push_back(l);
  }
  return out;
}

class FaultMatrixTest : public E2eTest {
 protected:
  std::string Local(const std::string& rel) { return home + "/w/" + rel; }

  // relative path -> SHA-1 of every regular file below root.
  Hashes LocalHashes(const std::string& root) {
    Hashes out;
    if (!fs::exists(root)) return out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      if (e.is_regular_file()) out[fs::relative(e.path(), root).string()] = Sha1Hex(Slurp(e.path().string()));
    }
    return out;
  }

  // relative path -> content hash (lower case) of every file below a remote
  // folder; a file whose upload is still open gives "open".
  Hashes RemoteHashes(const std::string& folderId, const std::string& prefix = "") {
    Hashes out;
    json page = Api("/v2/file/list", {{"drive_id", "1"}, {"parent_file_id", folderId}, {"limit", 100}});
    for (const auto& it : page["items"]) {
      std::string rel = prefix + it.value("name", "");
      if (it.value("type", "") == "folder") {
        Hashes sub = RemoteHashes(it.value("file_id", ""), rel + "/");
        out.insert(sub.begin(), sub.end());
        continue;
      }
      std::string hash = it.value("content_hash", "");
      std::transform(hash.begin(), hash.end(), hash.begin(), ::tolower);
      out[rel] = it.value("status", "") == "available" ? hash : "open";
    }
    return out;
  }

  // The id of the entry at a remote path of drive 1 ("" when missing).
  std::string IdOf(const std::string& path) {
    std::string id = "root";
    std::stringstream names(path);
    for (std::string name; std::getline(names, name, '/');) {
      if (name.empty()) continue;
      json page = Api("/v2/file/list", {{"drive_id", "1"}, {"parent_file_id", id}, {"limit", 100}});
      std::string next;
      for (const auto& it : page["items"])
        if (it.value("name", "") == name) next = it.value("file_id", "");
      if (next.empty()) return "";
      id = next;
    }
    return id;
  }

  // Local files a download may have left behind: its temporary files.
  std::vector<std::string> Leftovers(const std::string& root) {
    std::vector<std::string> out;
    if (!fs::exists(root)) return out;
    for (const auto& e : fs::recursive_directory_iterator(root))
      if (e.path().filename().string().find(".orvocli-") != std::string::npos) out.push_back(e.path().string());
    return out;
  }

  // A file of any size on the drive, put through the API in upload parts.
  std::string Seed(const std::string& name, const std::string& content, const std::string& parent) {
    json parts = json::array();
    for (int64_t n = 1; (n - 1) * kPart < static_cast<int64_t>(content.size()); ++n)
      parts.push_back({{"part_number", n}});
    json created = Api("/v2/file/create", {{"drive_id", "1"},
                                           {"parent_file_id", parent},
                                           {"name", name},
                                           {"type", "file"},
                                           {"part_info_list", parts}},
                       201);
    json done = json::array();
    for (size_t i = 0; i < parts.size(); ++i) {
      std::string url = created["part_info_list"][i].value("upload_url", "");
      auto put = testsupport::HttpRequest("PUT", url, {}, content.substr(i * kPart, kPart));
      EXPECT_EQ(put.status, 200) << put.body;
      done.push_back({{"part_number", i + 1}, {"etag", put.Header("etag")}});
    }
    Api("/v2/file/complete", {{"drive_id", "1"},
                              {"file_id", created["file_id"]},
                              {"upload_id", created["upload_id"]},
                              {"part_info_list", done}});
    return created.value("file_id", "");
  }

  // An upload record made ahead of the command, so a fault can aim at its parts.
  std::string OpenUpload(const std::string& name, const std::string& parent) {
    json created = Api("/v2/file/create",
                       {{"drive_id", "1"}, {"parent_file_id", parent}, {"name", name}, {"type", "file"}}, 201);
    return created.value("file_id", "");
  }

  void Disarm() { EXPECT_EQ(api->Control("DELETE", "/_emulator/faults").status, 200); }

  // The local tree the upload cases send: a file of two parts and two small ones.
  std::map<std::string, std::string> UploadTree() {
    return {{"big.bin", Pattern(kPart + 4096, 1)}, {"a.txt", "alpha\n"}, {"sub/b.txt", Pattern(5000, 2)}};
  }
  // The remote tree the download cases fetch: a file of two ranges and two small ones.
  std::map<std::string, std::string> DownloadTree() {
    return {{"big.bin", Pattern(kRange + 4096, 3)}, {"a.txt", "alpha\n"}, {"sub/b.txt", Pattern(5000, 4)}};
  }
  std::string SeedDownloadTree(const std::string& name) {
    std::string top = Folder(name);
    std::string sub = Folder("sub", top);
    auto tree = DownloadTree();
    Seed("a.txt", tree["a.txt"], top);
    Seed("b.txt", tree["sub/b.txt"], sub);
    return Seed("big.bin", tree["big.bin"], top);
  }
};

// One fault armed for a command; `error` is the start of the error the
// command prints, empty when the command gets through it.
struct FaultCase {
  std::string name;
  std::function<json(const std::string& bigId)> fault;
  std::string error;
};

TEST_F(FaultMatrixTest, UploadThroughFaultsThenAgain) {
  std::string src = Local("src");
  auto tree = UploadTree();
  for (const auto& [rel, content] : tree) Put(src + "/" + rel, content);
  Hashes want = HashesOf(tree);
  const std::string failed = "1 of 3 files failed: ";
  std::vector<FaultCase> cases = {
      {"expired links mid-file are renewed",
       [](const std::string& id) {
         return json{{"expire_links", {{"count", 2}, {"path", "/_storage/up/" + id + "/2"}}}};
       },
       ""},
      {"503 for the links",
       [](const std::string&) {
         return json{{"api_error", {{"status", 503}, {"path", "/v2/file/get_upload_url"}}}};
       },
       failed},
      {"502 gateway message for every try of a completion",
       [](const std::string&) {
         return json{{"gateway_error", {{"count", 3}, {"status", 502}, {"path", "/v2/file/complete"}}}};
       },
       failed},
      {"500 while the walk creates the records",
       [](const std::string&) {
         return json{{"api_error", {{"status", 500}, {"code", "InternalError"}, {"path", "/v2/file/create"}}}};
       },
       "SDKError:"},
      {"connection dropped before the answer to a part (the part is sent again)",
       [](const std::string& id) { return json{{"drop_connections", {{"path", "/_storage/up/" + id + "/2"}}}}; },
       ""},
      {"5xx for a part twice (sent again)",
       [](const std::string& id) {
         return json{{"storage_error", {{"count", 2}, {"status", 503}, {"path", "/_storage/up/" + id + "/2"}}}};
       },
       ""},
      {"5xx for every try of a part",
       [](const std::string& id) {
         return json{{"storage_error", {{"count", 4}, {"status", 500}, {"path", "/_storage/up/" + id + "/2"}}}};
       },
       failed + "@SRC/big.bin; first error: status:500, body:"},
      {"connection dropped before every answer to a part (more often than it is tried again)",
       [](const std::string& id) {
         return json{{"drop_connections", {{"count", 20}, {"path", "/_storage/up/" + id + "/2"}}}};
       },
       failed + "@SRC/big.bin; first error: "},
      {"connection dropped before the answer to a lookup",
       [](const std::string&) { return json{{"drop_connections", {{"path", "/v2/file/list"}}}}; }, ""},
      {"slow service", [](const std::string&) { return json{{"delay", {{"count", 8}, {"ms", 200}}}}; }, ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string dst = "/up" + std::to_string(++n);
    std::string top = Folder(dst.substr(1));
    std::string bigId = OpenUpload("big.bin", top);
    Fault(c.fault(bigId));
    std::vector<std::string> cmd = {"cp", "-c=1", "@" + src + "/", "1:" + dst};
    CliRun first = Run(cmd);
    EXPECT_EQ(first.status, c.error.empty() ? 0 : 1) << first.out << first.err;
    std::vector<std::string> lines = ErrorLines(first);
    ASSERT_FALSE(lines.empty()) << first.out;
    EXPECT_EQ(lines.back(), "server/client: N/M ms") << first.out;
    std::string expected = c.error;
    if (auto at = expected.find("@SRC"); at != std::string::npos) expected.replace(at, 4, src);
    if (expected.empty()) {
      EXPECT_EQ(lines.size(), 1u) << first.out;
    } else {
      ASSERT_GE(lines.size(), 2u) << first.out;
      EXPECT_EQ(lines[0].rfind(expected, 0), 0u) << first.out;
    }
    Disarm();
    // Whatever completed holds exactly the local content.
    Hashes afterFirst = RemoteHashes(top);
    for (const auto& [rel, hash] : afterFirst) {
      if (hash != "open") {
        EXPECT_EQ(hash, want[rel]) << rel;
      }
    }

    CliRun second = Run(cmd);
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(ErrorLines(second), std::vector<std::string>{"server/client: N/M ms"}) << second.out;
    for (const auto& [rel, hash] : afterFirst) {
      std::string exist = "Error:" + dst + "/" + rel + " exist or completed already";
      if (hash == "open") {
        EXPECT_THAT(second.Lines(), Not(Contains(exist)));
      } else {
        EXPECT_THAT(second.Lines(), Contains(exist));
      }
    }
    EXPECT_EQ(RemoteHashes(top), want);
  }
}

TEST_F(FaultMatrixTest, DownloadThroughFaultsThenAgain) {
  std::string bigId = SeedDownloadTree("down");
  Hashes want = HashesOf(DownloadTree());
  std::string dlPath = "/_storage/dl/" + bigId;
  fs::create_directories(Local(""));
  const std::string bigFailed = "1 of 3 files failed: /down/big.bin; first error: ";
  std::vector<FaultCase> cases = {
      {"link expired at the second range (renewed)",
       [&](const std::string&) { return json{{"expire_links", {{"path", dlPath}, {"skip", 1}}}}; }, ""},
      {"storage body of the second range cut short (fetched again)",
       [&](const std::string&) { return json{{"cut_downloads", {{"path", dlPath}, {"skip", 1}}}}; }, ""},
      {"storage body of the second range cut short more often than it is tried again",
       [&](const std::string&) { return json{{"cut_downloads", {{"count", 4}, {"path", dlPath}, {"skip", 1}}}}; },
       bigFailed + "Get \""},
      {"5xx for the second range twice (fetched again)",
       [&](const std::string&) {
         return json{{"storage_error", {{"count", 2}, {"status", 502}, {"path", dlPath}, {"skip", 1}}}};
       },
       ""},
      {"5xx for every try of the second range",
       [&](const std::string&) {
         return json{{"storage_error", {{"count", 4}, {"status", 503}, {"path", dlPath}, {"skip", 1}}}};
       },
       bigFailed + "status:503, body:"},
      {"connection dropped before the second range (fetched again)",
       [&](const std::string&) { return json{{"drop_connections", {{"path", dlPath}, {"skip", 1}}}}; }, ""},
      {"connection dropped before every try of the second range",
       [&](const std::string&) { return json{{"drop_connections", {{"count", 20}, {"path", dlPath}, {"skip", 1}}}}; },
       bigFailed + "Get \""},
      {"503 for a download link",
       [](const std::string&) {
         return json{{"api_error", {{"status", 503}, {"path", "/v2/file/get_download_url"}}}};
       },
       "1 of 3 files failed: "},
      {"504 gateway message for a download link",
       [](const std::string&) {
         return json{{"gateway_error",
                      {{"status", 504}, {"message", "upstream timed out"}, {"path", "/v2/file/get_download_url"}}}};
       },
       "1 of 3 files failed: "},
      {"connection dropped before the answer to a download link (a link only reads: asked for again)",
       [](const std::string&) { return json{{"drop_connections", {{"path", "/v2/file/get_download_url"}}}}; }, ""},
      {"connection dropped twice before the answer to a download link",
       [](const std::string&) {
         return json{{"drop_connections", {{"count", 2}, {"path", "/v2/file/get_download_url"}}}};
       },
       "1 of 3 files failed: "},
      {"connection dropped once before the answer to the source lookup (not sent again: one send per call)",
       [](const std::string&) { return json{{"drop_connections", {{"path", "/v2/file/list"}}}}; }, "Post "},
      {"connection dropped twice before the answer to the source lookup",
       [](const std::string&) { return json{{"drop_connections", {{"count", 2}, {"path", "/v2/file/list"}}}}; },
       "Post "},
      {"slow service", [](const std::string&) { return json{{"delay", {{"count", 8}, {"ms", 200}}}}; }, ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The tree lands in a folder of its name inside an existing folder, the
    // same on both runs.
    std::string into = Local("d" + std::to_string(++n));
    fs::create_directories(into);
    std::string dst = into + "/down";
    std::vector<std::string> cmd = {"cp", "-c=1", "1:/down/", "@" + into};
    Fault(c.fault(bigId));
    CliRun first = Run(cmd);
    EXPECT_EQ(first.status, c.error.empty() ? 0 : 1) << first.out << first.err;
    std::vector<std::string> lines = ErrorLines(first);
    ASSERT_FALSE(lines.empty()) << first.out;
    EXPECT_EQ(lines.back(), "server/client: N/M ms") << first.out;
    if (c.error.empty()) {
      EXPECT_EQ(lines.size(), 1u) << first.out;
    } else {
      ASSERT_GE(lines.size(), 2u) << first.out;
      EXPECT_EQ(lines[0].rfind(c.error, 0), 0u) << first.out;
    }
    Disarm();
    // No half-written or temporary file: what is there is whole.
    EXPECT_THAT(Leftovers(dst), ::testing::IsEmpty());
    for (const auto& [rel, hash] : LocalHashes(dst)) EXPECT_EQ(hash, want[rel]) << rel;

    CliRun second = Run(cmd);
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(ErrorLines(second), std::vector<std::string>{"server/client: N/M ms"}) << second.out;
    EXPECT_EQ(LocalHashes(dst), want);
    EXPECT_THAT(Leftovers(dst), ::testing::IsEmpty());
  }
}

// A call whose kept-alive connection drops under it before the answer is
// not sent again behind the command's back (the service may have run it):
// the command fails with the lost connection, the service got the request
// once, and the same command run again does the work once.
TEST_F(FaultMatrixTest, ACallWhoseConnectionDropsUnderItIsSentOnce) {
  Folder("m1");
  Folder("r1");
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string path;
    std::function<void()> doneOnce;  // what the second run leaves
  } cases[] = {
      {"a listing of drives", {"d", "list"}, "/v2/drive/list", [] {}},
      {"a folder created", {"mkdir", "1:/made"}, "/v2/file/create", [&] { EXPECT_NE(IdOf("/made"), ""); }},
      {"a move", {"mv", "1:/m1", "1:/m2"}, "/v2/file/move", [&] { EXPECT_EQ(IdOf("/m1"), ""); EXPECT_NE(IdOf("/m2"), ""); }},
      {"a delete", {"rm", "1:/r1"}, "/v2/file/delete", [&] { EXPECT_EQ(IdOf("/r1"), ""); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResetStats();
    Fault({{"drop_connections", {{"path", c.path}}}});
    CliRun first = Run(c.args);
    EXPECT_EQ(first.status, 1) << first.out;
    EXPECT_EQ(first.Lines(), (std::vector<std::string>{"Post \"http://" + emu.endpoint() + c.path +
                                                           "\": the connection was lost before the answer came; the "
                                                           "request is not sent again, as the service may have run it",
                                                       "server/client: N/M ms"}));
    EXPECT_EQ(Calls(c.path), 1);
    Disarm();
    CliRun second = Run(c.args);
    EXPECT_EQ(second.status, 0) << second.out;
    EXPECT_EQ(Calls(c.path), 2);
    c.doneOnce();
  }
  // One folder of each name: nothing was made twice.
  json root = Api("/v2/file/list", {{"drive_id", "1"}, {"parent_file_id", "root"}, {"limit", 100}});
  std::map<std::string, int> names;
  for (const auto& it : root["items"]) ++names[it.value("name", "")];
  EXPECT_EQ(names, (std::map<std::string, int>{{"m2", 1}, {"made", 1}}));
}

// A drive without room for a file refuses it: that file fails with the service's
// error and the others go up; once the drive has room, the same command sends it.
TEST_F(FaultMatrixTest, UploadIntoAFullDriveThenAgainWithRoom) {
  std::string src = Local("src");
  auto tree = UploadTree();
  for (const auto& [rel, content] : tree) Put(src + "/" + rel, content);
  Api("/v2/drive/update", {{"drive_id", "1"}, {"total_size", 10000}});  // room for the two small files
  std::vector<std::string> cmd = {"cp", "-c=1", "@" + src + "/", "1:/full"};
  CliRun first = Run(cmd);
  EXPECT_EQ(first.status, 1) << first.out << first.err;
  std::vector<std::string> lines = ErrorLines(first);
  ASSERT_GE(lines.size(), 3u) << first.out;
  EXPECT_EQ(lines[0], "1 of 3 files failed: " + src + "/big.bin; first error: SDKError:") << first.out;
  EXPECT_EQ(lines[1], "   Code: QuotaExhausted.Drive") << first.out;
  EXPECT_EQ(lines.back(), "server/client: N/M ms") << first.out;
  Hashes want = HashesOf(tree);
  Hashes small = want;
  small.erase("big.bin");
  std::string top = IdOf("/full");
  Hashes got = RemoteHashes(top);
  got.erase("big.bin");  // an upload left open, or none
  EXPECT_EQ(got, small);

  Api("/v2/drive/update", {{"drive_id", "1"}, {"total_size", -1}});
  CliRun second = Run(cmd);
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(ErrorLines(second), std::vector<std::string>{"server/client: N/M ms"}) << second.out;
  EXPECT_EQ(RemoteHashes(top), want);
  int64_t bytes = 0;
  for (const auto& [rel, content] : tree) bytes += static_cast<int64_t>(content.size());
  EXPECT_EQ(Api("/v2/drive/get", {{"drive_id", "1"}})["used_size"], bytes);
}

// An upload left open by a failed completion survives a restart of the
// service; the next run finishes it, and what comes back down is the same.
TEST_F(FaultMatrixTest, RestartBetweenCommandsLosesNothing) {
  std::string src = Local("src");
  auto tree = UploadTree();
  for (const auto& [rel, content] : tree) Put(src + "/" + rel, content);
  std::vector<std::string> up = {"cp", "-c=1", "@" + src + "/", "1:/r"};
  Fault({{"api_error", {{"count", 3}, {"status", 503}, {"path", "/v2/file/complete"}}}});
  CliRun first = Run(up);
  EXPECT_THAT(first.out, HasSubstr("1 of 3 files failed: "));
  std::string top = IdOf("/r");
  Hashes before = RemoteHashes(top);
  EXPECT_EQ(std::count_if(before.begin(), before.end(), [](const auto& kv) { return kv.second == "open"; }), 1);

  ASSERT_TRUE(emu.Restart()) << emu.error();
  EXPECT_EQ(RemoteHashes(top), before);
  CliRun second = Run(up);
  EXPECT_EQ(ErrorLines(second), std::vector<std::string>{"server/client: N/M ms"}) << second.out;
  EXPECT_EQ(RemoteHashes(top), HashesOf(tree));

  ASSERT_TRUE(emu.Restart()) << emu.error();
  CliRun down = Run({"cp", "1:/r/", "@" + Local("back")});
  EXPECT_EQ(ErrorLines(down), std::vector<std::string>{"server/client: N/M ms"}) << down.out;
  EXPECT_EQ(LocalHashes(Local("back")), HashesOf(tree));
}

// A download onto a disk that is full fails that file, leaves no partial or
// temporary file, and once there is room the same command brings it whole.
TEST_F(FaultMatrixTest, FullLocalDiskForADownload) {
  std::string content = Pattern(2 << 20, 5);
  std::string small = "fits\n";
  std::string top = Folder("fill");
  Seed("two.bin", content, top);
  Seed("small.txt", small, top);
  std::string disk = Local("disk");
  fs::create_directories(disk);
  if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=1m") != 0) {
    GTEST_SKIP() << "a tmpfs cannot be mounted here: " << std::strerror(errno);
  }
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{disk};

  std::vector<std::string> cmd = {"cp", "-c=1", "1:/fill/", "@" + disk};
  CliRun first = Run(cmd);
  EXPECT_EQ(first.status, 1);
  std::vector<std::string> lines = ErrorLines(first);
  ASSERT_EQ(lines.size(), 2u) << first.out;
  EXPECT_EQ(lines[0].rfind("1 of 2 files failed: /fill/two.bin; first error: splitDownloadFile URL:", 0), 0u)
      << lines[0];
  EXPECT_THAT(lines[0], ::testing::EndsWith(", Write(data) != item.Size: No space left on device")) << lines[0];
  EXPECT_EQ(LocalHashes(disk), (Hashes{{"fill/small.txt", Sha1Hex(small)}}));  // nothing partial, no temporary file

  ASSERT_EQ(::mount("tmpfs", disk.c_str(), "tmpfs", MS_REMOUNT, "size=8m"), 0) << std::strerror(errno);
  CliRun second = Run(cmd);
  EXPECT_EQ(ErrorLines(second), std::vector<std::string>{"server/client: N/M ms"}) << second.out;
  EXPECT_EQ(LocalHashes(disk), (Hashes{{"fill/small.txt", Sha1Hex(small)}, {"fill/two.bin", Sha1Hex(content)}}));
}

// A local file that changes size while its parts go up fails with an error
// that says so; its upload stays open, and the next run sends what the file
// now holds. The drive never gets a content the file never had.
TEST_F(FaultMatrixTest, LocalFileChangingSizeDuringItsUpload) {
  struct Case {
    std::string name;
    std::function<void(const std::string& path)> change;
  } cases[] = {
      {"shrinks", [](const std::string& p) { fs::resize_file(p, 1 << 20); }},
      {"grows", [](const std::string& p) { std::ofstream(p, std::ios::binary | std::ios::app) << Pattern(1 << 20, 9); }},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file = Local("change" + std::to_string(++n) + ".bin");
    Put(file, Pattern(kPart + 65536, 6));
    std::string name = fs::path(file).filename().string();
    std::string id = OpenUpload(name, "root");
    ResetStats();
    // The first part is held at the storage while the file changes.
    Fault({{"delay", {{"ms", 1500}, {"path", "/_storage/up/" + id + "/1"}}}});
    auto run = std::async(std::launch::async, [&] { return Run({"cp", "@" + file, "1:/" + name}); });
    for (int i = 0; i < 300 && Calls("/v2/file/get_upload_url") < 1; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    c.change(file);
    CliRun first = run.get();
    EXPECT_EQ(first.status, 1);
    std::vector<std::string> lines = ErrorLines(first);
    ASSERT_EQ(lines.size(), 2u) << first.out;
    EXPECT_THAT(lines[0], HasSubstr(file + " changed during its upload: " + std::to_string(kPart + 65536) +
                                    " bytes at the start, "));
    EXPECT_EQ(RemoteHashes("root")[name], "open");

    CliRun second = Run({"cp", "@" + file, "1:/" + name});
    EXPECT_EQ(ErrorLines(second), std::vector<std::string>{"server/client: N/M ms"}) << second.out;
    EXPECT_EQ(RemoteHashes("root")[name], Sha1Hex(Slurp(file)));
  }
}

}  // namespace
}  // namespace orvo::e2e
