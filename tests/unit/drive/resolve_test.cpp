// Remote path resolution against a real emulator: path forms, misses,
// duplicates, paging, the listing map, "spec" and failures.
#include <gtest/gtest.h>

#include <set>

#include "drive/session.h"
#include "service_fixture.h"
#include "tools/linux.h"
#include "vesk/sdk_error.h"

namespace orvo::drive {
namespace {

using testing::json;
using testing::Service;

// One emulator with pages of two entries and this tree:
//   /a (folder, with file b)   /a (file)   /docs (a.txt, sub/x)   /many (f1..f5, folder g)
class Resolve : public ::testing::Test {
 protected:
  // Runs once for all tests of the suite, so they must leave the tree as they found it. The page
  // size of 2 makes even these small folders span several pages.
  static void SetUpTestSuite() {
    svc = new Service;
    ASSERT_TRUE(svc->Start({"--page-size", "2"})) << svc->emu.error();
    aFolder = svc->Mkdir("a");
    svc->Touch("b", aFolder);
    // The same name as the folder above, on purpose: the tests of duplicates and of failures below
    // the root need both.
    aFile = svc->Touch("a");
    docs = svc->Mkdir("docs");
    docsA = svc->Touch("a.txt", docs);
    sub = svc->Mkdir("sub", docs);
    svc->Touch("x", sub);
    many = svc->Mkdir("many");
    for (const char* n : {"f1", "f2", "f3", "f4", "f5"}) svc->Touch(n, many);
    g = svc->Mkdir("g", many);
  }
  static void TearDownTestSuite() {
    delete svc;
    svc = nullptr;
  }
  void SetUp() override {
    ASSERT_FALSE(svc->Connect());
    // The emulator is shared, so a failure or delay that an earlier test ordered has to be cleared
    // before it can hit this one.
    svc->api->Control("DELETE", "/_emulator/faults");
    // From here on the counts belong to the current test alone.
    svc->ResetStats();
  }
  int Lists() { return svc->Calls("/v2/file/list"); }

  static std::vector<std::string> Ids(const FileList& l) {
    std::vector<std::string> out;
    // A null record shows up as a text in the comparison instead of crashing the test.
    for (const auto& f : l) out.push_back(f ? f->FileId.value_or("") : "<null>");
    return out;
  }
  static std::vector<std::string> Names(const FileList& l) {
    std::vector<std::string> out;
    for (const auto& f : l) out.push_back(f ? f->Name.value_or("") : "<null>");
    return out;
  }

  static Service* svc;
  static std::string aFolder, aFile, docs, docsA, sub, many, g;
  File& f = DefaultFile;
};
// Static members need a definition outside the class; SetUpTestSuite fills them before the first
// test.
Service* Resolve::svc = nullptr;
std::string Resolve::aFolder, Resolve::aFile, Resolve::docs, Resolve::docsA, Resolve::sub, Resolve::many, Resolve::g;

TEST_F(Resolve, RootNeedsNoCall) {
  for (const char* p : {"/", "\\"}) {
    auto [root, err] = f.GetFileInfoByPath(nullptr, p, "7");
    ASSERT_FALSE(err) << err.text();
    // The record is made up on the spot: it carries whatever drive id was passed, here "7", and no
    // service is asked whether that drive exists.
    EXPECT_EQ(root.String(), "{\n   \"drive_id\": \"7\",\n   \"file_id\": \"root\",\n   \"name\": \"/\",\n   \"type\": \"folder\"\n}");
  }
  auto [list, err] = f.GetFilesByPath(nullptr, "/", "1");
  ASSERT_FALSE(err);
  EXPECT_EQ(Ids(list), std::vector<std::string>{"root"});
  // Differs from GetFileInfoByPath, which refuses an empty path with "path is empty".
  auto [byFilter, ferr] = f.GetFileInfoByPathByFilter(nullptr, "", "1", nullptr);  // empty means "/"
  ASSERT_FALSE(ferr);
  EXPECT_EQ(byFilter.FileId, "root");
  // Covers every lookup above, the one through the filter included.
  EXPECT_EQ(Lists(), 0);
}

TEST_F(Resolve, PathFormsFindTheSameRecord) {
  for (const char* p : {"docs/a.txt", "/docs/a.txt", "\\docs\\a.txt", "/docs/a.txt/"}) {
    auto [rec, err] = f.GetFileInfoByPath(nullptr, p, "1");
    ASSERT_FALSE(err) << p << ": " << err.text();
    EXPECT_EQ(rec.FileId, docsA) << p;
    EXPECT_EQ(rec.Name, "a.txt");
  }
  // Two pages of the root (four entries), one page of docs.
  EXPECT_EQ(Lists(), 4 * 3);
  // A trailing slash is dropped for a folder as it is for a file, and does not switch to the
  // folder's children.
  auto [folder, err] = f.GetFileInfoByPath(nullptr, "/docs/", "1");
  ASSERT_FALSE(err);
  EXPECT_EQ(folder.FileId, docs);
  EXPECT_EQ(folder.Type, "folder");
}

TEST_F(Resolve, MissesAndEmptyPaths) {
  struct Case {
    const char* path;
    const char* want;
  } cases[] = {
      {"//docs", "//docs: No such file or directory"},  // the first name is empty
      {"/Docs", "/Docs: No such file or directory"},    // case counts
      {"/docs/nothing", "/docs/nothing: No such file or directory"},
      {"//", "//: No such file or directory"},  // no names at all
      {"", "path is empty"},
  };
  for (const auto& c : cases) {
    auto [rec, err] = f.GetFileInfoByPath(nullptr, c.path, "1");
    ASSERT_TRUE(err) << c.path;
    EXPECT_EQ(err.text(), c.want);
    // Both lookups share the cases because they give the same error texts, except for a path
    // without any names.
    auto [list, lerr] = f.GetFilesByPath(nullptr, c.path, "1");
    if (std::string(c.path) == "//") {
      EXPECT_FALSE(lerr);  // the walk itself finds nothing without failing
      EXPECT_TRUE(list.empty());
    } else {
      EXPECT_EQ(lerr.text(), c.want);
    }
  }
  auto [r, err] = f.GetFileInfoByPathByFilter(nullptr, "/Docs", "1", nullptr);
  EXPECT_EQ(err.text(), "/Docs: No such file or directory");
  // Callers recognise a missing path through this check, so the error has to pass it as well as
  // read right.
  EXPECT_TRUE(tools::ErrIsNotFoundFile(err));
}

TEST_F(Resolve, DuplicatesAllFoundInListingOrder) {
  auto [list, err] = f.GetFilesByPath(nullptr, "/a", "1");
  ASSERT_FALSE(err) << err.text();
  // The reference order comes from the service itself. Both entries named a are on the first page
  // of two, which is why one request is enough.
  json raw = svc->Must("/v2/file/list", {{"drive_id", "1"}, {"parent_file_id", "root"}, {"limit", 2}});
  ASSERT_EQ(raw["items"].size(), 2u);
  std::vector<std::string> order{raw["items"][0]["file_id"], raw["items"][1]["file_id"]};
  EXPECT_EQ(Ids(list), order);
  EXPECT_EQ((std::set<std::string>{order.begin(), order.end()}), (std::set<std::string>{aFolder, aFile}));
  auto [first, ferr] = f.GetFileInfoByPath(nullptr, "/a", "1");
  ASSERT_FALSE(ferr);
  // Where a single record is wanted, the first match in listing order is taken, whether it is the
  // folder or the file.
  EXPECT_EQ(first.FileId, order[0]);
}

TEST_F(Resolve, FailureBelowTheRootIsReturnedAsItIs) {
  // /a/b follows both entries named a; listing the file a as a folder fails
  // at the second level, and that failure is the answer.
  auto [rec, err] = f.GetFileInfoByPath(nullptr, "/a/b", "1");
  ASSERT_TRUE(err);
  auto* sdk = err.as<vesk::SDKError>();
  ASSERT_NE(sdk, nullptr) << err.text();
  EXPECT_NE(sdk->Data.value_or("").find("\"statusCode\":404"), std::string::npos) << err.text();
  // The service's own 404 is not taken for a missing path, so a caller can tell a failed listing
  // from a name that is not there.
  EXPECT_FALSE(tools::ErrIsNotFoundFile(err));
  // A failure of the first listing comes back unchanged too.
  svc->Fail("/v2/file/list", 503, "ServiceUnavailable");
  auto [r2, err2] = f.GetFileInfoByPath(nullptr, "/docs/a.txt", "1");
  ASSERT_NE(err2.as<vesk::SDKError>(), nullptr) << err2.text();
  // The error code survives the walk, and no "No such file" text replaces it.
  EXPECT_EQ(err2.as<vesk::SDKError>()->Code, "ServiceUnavailable");
}

TEST_F(Resolve, ThreePagesOfChildren) {
  const std::vector<std::string> all{"f1", "f2", "f3", "f4", "f5", "g"};
  auto [resp, err] = f.ListFileByPath(nullptr, "/many", "1");
  ASSERT_FALSE(err) << err.text();
  ASSERT_TRUE(resp.Items.has_value());
  EXPECT_EQ(Names(*resp.Items), all);
  // All pages are joined into one answer, so no marker is left for the caller to follow.
  EXPECT_FALSE(resp.NextMarker.has_value());
  EXPECT_EQ(Lists(), 2 + 3);  // the root, then many

  // The same folder through another entry point has to cost the same five requests, so the count
  // starts over.
  svc->ResetStats();
  auto [list, lerr] = f.ListDirOrFileByPath(nullptr, "1", "/many");
  ASSERT_FALSE(lerr) << lerr.text();
  EXPECT_EQ(Names(list), all);
  EXPECT_EQ(Lists(), 2 + 3);

  svc->ResetStats();
  ListMap fields{{"limit", "100"}};
  // Starts from a folder id, so the root is not listed. With a limit of 100 the six children fit
  // one page, where the emulator's own page size would need three.
  auto [children, cerr] = f.listDirByFileIDAndFilter(nullptr, "1", many, &fields);
  ASSERT_FALSE(cerr);
  EXPECT_EQ(Names(children), all);
  EXPECT_EQ(Lists(), 1);  // the caller's limit holds
  // The caller's map is used for the requests themselves and comes back changed, with the drive,
  // the folder and the last marker in it. Whoever reuses the map meets these entries again.
  EXPECT_EQ(fields.at("drive_id"), "1");
  EXPECT_EQ(fields.at("parent_file_id"), many);
  EXPECT_EQ(fields.at("marker"), "");
  EXPECT_EQ(fields.count("all"), 0u);
}

TEST_F(Resolve, FilePathsListTheFileItself) {
  // A path that names a file gives a list of just that file, so callers need not know beforehand
  // which kind the path is.
  auto [list, err] = f.ListDirOrFileByPath(nullptr, "1", "/docs/a.txt");
  ASSERT_FALSE(err);
  EXPECT_EQ(Ids(list), std::vector<std::string>{docsA});
  auto [resp, rerr] = f.ListFileByPath(nullptr, "\\docs\\a.txt", "1");
  ASSERT_FALSE(rerr);
  ASSERT_TRUE(resp.Items.has_value());
  EXPECT_EQ(Ids(*resp.Items), std::vector<std::string>{docsA});
  EXPECT_FALSE(resp.NextMarker.has_value());
  auto [miss, merr] = f.ListFileByPath(nullptr, "/nope", "1");
  EXPECT_EQ(merr.text(), "/nope: No such file or directory");
}

TEST_F(Resolve, TheMapNarrowsOnlyTheStartFolderOfAWalkBelowAFolder) {
  ListMap files{{"type", "file"}};
  auto [narrowed, err] = f.GetFilesByFileIDAndFilter(nullptr, many, "g", "1", &files);
  ASSERT_FALSE(err);
  EXPECT_TRUE(narrowed.empty());  // g is a folder, the listing held files only
  // The map was written to, which shows that it did reach the listing of the start folder.
  EXPECT_EQ(files.at("parent_file_id"), many);
  auto [plain, perr] = f.GetFilesByFileID(nullptr, many, "g", "1");
  ASSERT_FALSE(perr);
  // Without the map the same lookup finds g, so the type entry was what hid it above.
  EXPECT_EQ(Ids(plain), std::vector<std::string>{g});
  // From the root the map never reaches a listing.
  ListMap again{{"type", "file"}};
  // The map asks for files only, yet folder g is found.
  auto [fromRoot, rerr] = f.GetFileInfoByPathByFilter(nullptr, "/many/g", "1", &again);
  ASSERT_FALSE(rerr);
  EXPECT_EQ(fromRoot.FileId, g);
  EXPECT_EQ(again.count("parent_file_id"), 0u);
  // Below a folder, "/" gives the children themselves.
  auto [kids, kerr] = f.GetFilesByFileID(nullptr, docs, "/", "1");
  ASSERT_FALSE(kerr);
  EXPECT_EQ(Names(kids), (std::vector<std::string>{"a.txt", "sub"}));
  // An empty path below a folder finds nothing and reports no error, unlike "/" just above.
  auto [none, nerr] = f.GetFilesByFileID(nullptr, docs, "", "1");
  EXPECT_FALSE(nerr);
  EXPECT_TRUE(none.empty());
}

TEST_F(Resolve, SpecItemsShapeTheRequest) {
  struct Case {
    const char* spec;
    std::vector<std::string> names;
    bool more;
  } cases[] = {
      {"\"type=file,limit=1\"", {"f1"}, true},
      {"type=folder=x,a=b=c", {"g"}, false},  // a third part is ignored; a is no key
      {"limit=x", {"f1", "f2"}, true},         // not a number: 0, the service's page size
      {"limit=3,limit=1", {"f1"}, true},       // later items win
      {"type=file,nothing", {"f1", "f2", "f3", "f4", "f5"}, false},  // the map's limit stays
  };
  for (const auto& c : cases) {
    // The limit of 50 is only a starting value that an item in "spec" can replace. The first case,
    // for example, ends with a limit of 1 and returns f1 with more to come, while the last keeps
    // 50 and gets all five files at once.
    ListMap m{{"drive_id", "1"}, {"parent_file_id", many}, {"limit", "50"}, {"spec", c.spec}};
    // Fetches a single page and does not follow the marker, so the check on NextMarker can tell
    // whether entries were left over.
    auto [page, err] = f.list(nullptr, m);
    ASSERT_FALSE(err) << c.spec << ": " << err.text();
    ASSERT_TRUE(page.Items.has_value()) << c.spec;
    EXPECT_EQ(Names(*page.Items), c.names) << c.spec;
    EXPECT_EQ(!page.NextMarker.value_or("").empty(), c.more) << c.spec;
  }
}

TEST(FillFileListReq, KeysAndConversions) {
  client::ListFileRequest req;
  // Every value arrives as text and is converted by key: "T" becomes true and "12" a number. The
  // last key, "fields", is unknown and must leave no trace in the request.
  for (auto [k, v] : std::vector<std::pair<const char*, const char*>>{{"marker", "m"},
                                                                      {"status", "s"},
                                                                      {"category", "c"},
                                                                      {"drive_id", "9"},
                                                                      {"order_by", "name"},
                                                                      {"parent_file_id", "p"},
                                                                      {"type", "t"},
                                                                      {"all", "T"},
                                                                      {"limit", "12"},
                                                                      {"fields", "ignored"}})
    File::fillFileListReq(req, k, v);
  EXPECT_EQ(req.String(),
            "{\n   \"all\": true,\n   \"category\": \"c\",\n   \"drive_id\": \"9\",\n   \"limit\": 12,\n"
            "   \"marker\": \"m\",\n   \"order_by\": \"name\",\n   \"parent_file_id\": \"p\",\n"
            "   \"status\": \"s\",\n   \"type\": \"t\"\n}");
  // Text that cannot be converted overwrites the earlier value with false or 0 and does not keep
  // it: All was true and Limit was 12 before these two calls.
  File::fillFileListReq(req, "all", "yes");
  File::fillFileListReq(req, "limit", "x");
  EXPECT_EQ(req.All, false);
  EXPECT_EQ(req.Limit, 0);
}

TEST_F(Resolve, ServerTimeAddsUp) {
  // Orders one delay of 40 ms, which hits the first listing of the lookup below.
  auto r = svc->api->Control("POST", "/_emulator/faults", {{"delay", {{"count", 1}, {"ms", 40}}}});
  ASSERT_EQ(r.status, 200);
  Context ctx("ls");
  auto [rec, err] = f.GetFileInfoByPath(&ctx, "/docs", "1");
  ASSERT_FALSE(err);
  // The context adds up the time spent waiting for the service, so the delay of a single request
  // must show in the total. Only the lower bound is checked, as the real requests take time of
  // their own.
  EXPECT_GE(ctx.SCost, 40);
}

}  // namespace
}  // namespace orvo::drive
