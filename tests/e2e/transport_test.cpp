// The one HTTP transport end to end: the part size the client asks its links
// for, whatever the storage's own, and one proxy rule for API calls and
// storage links alike.
#include <memory>

#include "drive/part_size.h"
#include "transfer_fixture.h"

namespace orvo::e2e {
namespace {

using drive::PartUploadMaxSize;

// A storage whose own part size (1 MiB) is far below the client's: links
// asked for without a size would refuse the client's parts (413).
class PartSizeTest : public CpTest {
 protected:
  std::vector<std::string> EmulatorArgs() const override { return {"--part-size", "1048576"}; }
};

TEST_F(PartSizeTest, LinksAreAskedForTheClientsPartSize) {
  const std::string content = RandomBytes(PartUploadMaxSize + 4096, 21);
  const std::string file = Local("big.bin");
  WriteFile(file, content);
  CliRun up = Run({"cp", "@" + file, "1:/big.bin"});
  EXPECT_EQ(up.status, 0) << up.out;
  EXPECT_THAT(up.Lines(), Contains("uploading " + file + " -> /big.bin parts:2"));

  // A link that expires is renewed for the same size.
  Fault({{"expire_links", {{"count", 1}, {"path", "/_storage/up/"}}}});
  CliRun renewed = Run({"cp", "@" + file, "1:/renewed.bin"});
  EXPECT_EQ(renewed.status, 0) << renewed.out;
  EXPECT_THAT(renewed.out, HasSubstr("Request has expired. Renew GetUploadURL ok"));

  // touch asks for links the same way.
  const int64_t generated = 2 * kMiB + 3;
  CliRun touch = Run({"touch", "-l", std::to_string(generated), "-d", "ab", "1:/t.bin"});
  EXPECT_EQ(touch.status, 0) << touch.out;
  EXPECT_EQ(Child("root", "t.bin").value("size", int64_t{0}), generated);

  for (const char* name : {"big.bin", "renewed.bin"}) {
    SCOPED_TRACE(name);
    std::string back = Local(std::string("back-") + name);
    CliRun down = Run({"cp", std::string("1:/") + name, "@" + back});
    EXPECT_EQ(down.status, 0) << down.out;
    EXPECT_TRUE(ReadFile(back) == content);
  }
}

// tinyproxy on a free loopback port, logging every request it forwards; stopped
// when the object goes.
class Tinyproxy {
 public:
  Tinyproxy() {
    dir_ = testsupport::MakeTempDir("orvo-e2e-proxy");
    port_ = testsupport::FreeLoopbackPort();
    std::string conf = dir_ + "/tinyproxy.conf";
    std::ofstream(conf) << "Port " << port_ << "\nListen 127.0.0.1\nTimeout 30\nAllow 127.0.0.1\nMaxClients 50\n"
                        << "LogFile \"" << dir_ << "/log\"\nLogLevel Connect\n";
    daemon_ = std::make_unique<testsupport::Daemon>(std::vector<std::string>{"tinyproxy", "-d", "-c", conf});
    listening_ = daemon_->started() && testsupport::WaitForLoopbackPort(port_);
  }
  ~Tinyproxy() {
    daemon_.reset();
    testsupport::RemoveTree(dir_);
  }
  bool started() const { return listening_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The requests it forwarded ("GET http://host/path HTTP/1.1"), in order.
  std::vector<std::string> Requests() const {
    std::vector<std::string> out;
    const std::string mark = "]: Request (file descriptor ";
    for (const auto& line : SplitLines(ReadFile(dir_ + "/log"))) {
      auto at = line.find(mark);
      if (at != std::string::npos) out.push_back(line.substr(line.find("): ", at) + 3));
    }
    return out;
  }
  // How many of them went to paths starting with prefix.
  int To(const std::string& prefix) const {
    int n = 0;
    for (const auto& r : Requests()) n += r.find(" http://") != std::string::npos && r.find(prefix) != std::string::npos;
    return n;
  }

 private:
  std::string dir_;
  int port_ = 0;
  std::unique_ptr<testsupport::Daemon> daemon_;
  bool listening_ = false;
};

class ProxyTest : public CpTest {};

// Storage links take the proxy the API calls take (HTTP_PROXY for http), and
// NO_PROXY spares both when it names the host exactly as the addresses do
// (with the port).
TEST_F(ProxyTest, ApiCallsAndStorageLinksTakeOneProxyRule) {
  Tinyproxy proxy;
  ASSERT_TRUE(proxy.started()) << "tinyproxy is not installed (scripts/setup.sh installs it)";
  const std::string content = RandomBytes(3 * kMiB, 5);
  const std::string file = Local("f.bin");
  WriteFile(file, content);
  const std::map<std::string, std::string> proxied = {{"HTTP_PROXY", proxy.url()}};
  CliRun up = Run({"cp", "@" + file, "1:/f.bin"}, proxied);
  EXPECT_EQ(up.status, 0) << up.out;
  CliRun down = Run({"cp", "1:/f.bin", "@" + Local("back.bin")}, proxied);
  EXPECT_EQ(down.status, 0) << down.out;
  EXPECT_TRUE(ReadFile(Local("back.bin")) == content);
  EXPECT_GE(proxy.To("/v2/file/"), 4) << ::testing::PrintToString(proxy.Requests());
  EXPECT_GE(proxy.To("/_storage/up/"), 1) << ::testing::PrintToString(proxy.Requests());
  EXPECT_GE(proxy.To("/_storage/dl/"), 1) << ::testing::PrintToString(proxy.Requests());

  // The endpoint named exactly: nothing goes through the proxy (one where
  // nothing listens), in either case of the names.
  const std::string dead = "http://127.0.0.1:" + std::to_string(testsupport::FreeLoopbackPort());
  for (const auto& env : std::vector<std::map<std::string, std::string>>{
           {{"HTTP_PROXY", dead}, {"NO_PROXY", "other.example," + emu.endpoint()}},
           {{"http_proxy", dead}, {"no_proxy", emu.endpoint()}}}) {
    CliRun direct = Run({"cp", "1:/f.bin", "@" + Local("direct.bin")}, env);
    EXPECT_EQ(direct.status, 0) << direct.out;
    EXPECT_TRUE(ReadFile(Local("direct.bin")) == content);
  }
  // Without it the calls go to that proxy and fail.
  CliRun refused = Run({"cp", "1:/f.bin", "@" + Local("refused.bin")}, {{"HTTP_PROXY", dead}});
  EXPECT_EQ(refused.status, 1) << refused.out;
  EXPECT_THAT(refused.out, HasSubstr("Couldn't connect to server")) << refused.out;
}

}  // namespace
}  // namespace orvo::e2e
