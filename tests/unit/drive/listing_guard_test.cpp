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

TEST(FolderListing, AFileIdGivenAgainOrAnEntryPastTheCapStops) {
  FolderListing l("/docs", 4);
  EXPECT_FALSE(l.Entry("a"));
  EXPECT_FALSE(l.Entry(""));  // counted, never a repeat
  EXPECT_FALSE(l.Entry(""));
  Error again = l.Entry("a");
  ASSERT_NE(again.as<ListingLoopError>(), nullptr);
  EXPECT_EQ(again.text(), "listing of /docs stopped: the service lists the file id a a second time");
  Error past = l.Entry("b");  // the fifth entry
  ASSERT_NE(past.as<ListingLoopError>(), nullptr);
  EXPECT_EQ(past.text(), "listing of /docs stopped: it passes 4 entries (the ListMaxEntries setting)");
  EXPECT_FALSE(l.Follow("m"));  // ... and its markers are PageMarkers'
  EXPECT_TRUE(l.Follow("m").as<ListingLoopError>());

  FolderListing uncapped("/all", 0);
  for (int i = 0; i < 1000; ++i) EXPECT_FALSE(uncapped.Entry(std::to_string(i)));
  EXPECT_EQ(FolderListing("/x").Entry("").text(), "");  // the setting's default is far above one
  EXPECT_EQ(ListMaxEntries(), kDefaultListMaxEntries);
}

TEST(UploadedParts, NumbersAndMarkersGrowWithinTheLimit) {
  // A listing as steps: "p N" a part, "m X" a next marker; the step at which
  // it stops and its error, or none.
  struct Case {
    std::vector<std::string> steps;
    std::string error;  // after "list uploaded parts of F: "
  } cases[] = {
      {{"p 1", "p 2", "m 2", "p 3", "m "}, ""},
      {{"p 2", "p 9999", "p 10000", "m "}, ""},
      {{"p 1", "m 1", "p 1"}, "the part number 1 does not grow (after 1)"},
      {{"p 3", "p 2"}, "the part number 2 does not grow (after 3)"},
      {{"p 1", "m 5", "p 4"}, "the part number 4 does not grow (after 5)"},
      {{"p 0"}, "the part number 0 is out of 1..10000"},
      {{"p 10001"}, "the part number 10001 is out of 1..10000"},
      {{"p 1", "m 1", "p 2", "m 1"}, "the next part marker \"1\" does not grow (after 1)"},
      {{"p 1", "m x1"}, "the next part marker \"x1\" is not a part number"},
      {{"p 1", "m 1", "m 2"}, "a page without parts names a next page (\"2\")"},
      {{"p 9999", "m 10000"}, "the next part marker \"10000\" passes the part-number limit (10000)"},
  };
  for (const auto& c : cases) {
    std::string label;
    for (const auto& st : c.steps) label += st + "; ";
    SCOPED_TRACE(label);
    UploadedParts parts("F");
    Error err;
    for (const auto& st : c.steps) {
      if (st[0] == 'p') {
        err = parts.Part(std::stoll(st.substr(2)));
      } else {
        int64_t next = -1;
        err = parts.Follow(st.substr(2), &next);
        if (!err) {
          EXPECT_EQ(next, st.size() > 2 ? std::stoll(st.substr(2)) : 0);
        }
      }
      if (err) break;
    }
    EXPECT_EQ(err.text(), c.error.empty() ? "" : "list uploaded parts of F: " + c.error);
    if (err) {
      EXPECT_NE(err.as<ListingLoopError>(), nullptr);
    }
  }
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
      // Markers "" -> m1 -> m2 -> m1 -> ..., a file of its own on each page.
      const char id = marker.empty() ? '0' : marker.back();
      return page({item("f" + marker, "file", std::string(40, id), dir)}, marker == "m1" ? "m2" : "m1");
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
