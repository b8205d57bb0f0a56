// The guards of the drive layer's walks: every paging loop stops at a page
// marker the service sends a second time, and the tree at a folder it has
// walked already, with an error that names the folder.
#include "drive/listing_guard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "drive/session.h"
#include "service_fixture.h"
#include "support/hostile_server.h"

namespace orvo::drive {
namespace {

using nlohmann::json;
using testsupport::HostileReply;
using testsupport::HostileRequest;

TEST(PageMarkers, ARepeatedMarkerIsALoop) {
  PageMarkers m("/docs");
  EXPECT_FALSE(m.Follow("a"));
  EXPECT_FALSE(m.Follow("b"));
  EXPECT_FALSE(m.Follow(""));  // the last page, however often
  EXPECT_FALSE(m.Follow(""));
  Error again = m.Follow("a");
  ASSERT_NE(again.as<ListingLoopError>(), nullptr);
  EXPECT_EQ(again.text(), R"(listing of /docs stopped: the service sent the page marker "a" a second time)");
}

TEST(WalkedFolders, AFolderMetAgainIsALoop) {
  WalkedFolders w;
  EXPECT_FALSE(w.Enter("1", "f1", "/a"));
  EXPECT_FALSE(w.Enter("2", "f1", "/b"));  // the same id on another drive is another folder
  Error again = w.Enter("1", "f1", "/a/b/c");
  ASSERT_NE(again.as<ListingLoopError>(), nullptr);
  EXPECT_EQ(again.text(), "walk stopped at /a/b/c: the service lists a folder walked already (file id f1)");
}

// The drive layer against a service whose listing of folder "d" (below the
// root) repeats a page marker, and whose folder "loop" lists itself.
class LoopingService : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::QuietLog();
    srv.SetScript([this](const HostileRequest& r) -> std::optional<HostileReply> {
      if (r.path != "/v2/file/list") return HostileReply::Json(404, R"({"code":"NotFound"})");
      json req = json::parse(r.body);
      const std::string parent = req.value("parent_file_id", ""), marker = req.value("marker", "");
      ++pages;
      if (parent == "root")
        return page({item("d", "folder", dir, "root"), item("loop", "folder", loop, "root")}, "");
      if (parent == loop) return page({item("self", "folder", loop, loop)}, "");
      // Markers "" -> m1 -> m2 -> m1 -> ...
      return page({item("f" + marker, "file", std::string(40, 'f'), dir)}, marker == "m1" ? "m2" : "m1");
    });
    ASSERT_TRUE(srv.Start()) << srv.error();
    client::Config c;
    c.DomainId = "t";
    c.Protocol = "http";
    c.Endpoint = srv.host();
    orvoClient = client::Client{};
    ASSERT_FALSE(orvoClient.Init(&c));
  }
  static json item(const std::string& name, const std::string& type, const std::string& id, const std::string& parent) {
    return {{"drive_id", "1"}, {"file_id", id}, {"name", name}, {"type", type}, {"parent_file_id", parent}};
  }
  static HostileReply page(const std::vector<json>& items, const std::string& next) {
    return HostileReply::Json(200, json{{"items", json(items)}, {"next_marker", next}}.dump());
  }

  const std::string dir = std::string(40, 'd'), loop = std::string(40, 'l');
  testsupport::HostileServer srv;
  std::atomic<int> pages{0};
  File& f = DefaultFile;
};

TEST_F(LoopingService, EveryPagingLoopStopsAtARepeatedMarker) {
  const std::string byPath = R"(listing of /d stopped: the service sent the page marker "m1" a second time)";
  const std::string byId = "listing of folder " + dir + R"( stopped: the service sent the page marker "m1" a second time)";
  // Each walk reads the pages "", m1 and m2 of /d, and the root first when it starts from a path.
  struct Case {
    const char* name;
    std::function<Error()> walk;
    std::string error;
    int pages;
  } cases[] = {
      {"all pages", [&] { return f.listDirByFileIDAndFilter(nullptr, "1", dir, nullptr).err; }, byId, 3},
      {"ListDirOrFileByPath", [&] { return f.ListDirOrFileByPath(nullptr, "1", "/d").err; }, byPath, 4},
      {"ListFilesByPathAndFilter", [&] { return f.ListFilesByPathAndFilter(nullptr, "/d", "1", nullptr).err; },
       byPath, 4},
      {"a path below it", [&] { return f.GetFileInfoByPath(nullptr, "/d/x", "1").err; }, byId, 4},
      {"the tree", [&] { return f.Tree(nullptr, "", "1", "/d"); }, byId, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pages = 0;
    Error err;
    testing::CaptureOut([&] { err = c.walk(); });
    ASSERT_NE(err.as<ListingLoopError>(), nullptr) << err.text();
    EXPECT_EQ(err.text(), c.error);
    EXPECT_EQ(pages.load(), c.pages);
  }
}

TEST_F(LoopingService, TheTreeStopsAtAFolderWalkedAlready) {
  Error err;
  std::string out = testing::CaptureOut([&] { err = f.Tree(nullptr, "", "1", "/loop"); });
  ASSERT_NE(err.as<ListingLoopError>(), nullptr) << err.text();
  EXPECT_EQ(err.text(), "walk stopped at /loop/self: the service lists a folder walked already (file id " + loop + ")");
  EXPECT_EQ(out, "└── self\n");
}

}  // namespace
}  // namespace orvo::drive
