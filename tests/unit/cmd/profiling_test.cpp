#include "cmd/profiling.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include <httplib.h>

namespace orvo::cmd {
namespace {

class Profiling : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(listener_.Bind("127.0.0.1", 0));
    serving_ = std::thread([this] { listener_.Serve(); });
  }
  void TearDown() override {
    listener_.Stop();
    if (serving_.joinable()) serving_.join();
  }
  httplib::Client client() {
    httplib::Client c("127.0.0.1", listener_.Port());
    c.set_read_timeout(30, 0);
    return c;
  }

  ProfilingListener listener_;
  std::thread serving_;
};

TEST_F(Profiling, IndexAndCmdline) {
  auto c = client();
  auto index = c.Get("/debug/pprof/");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->status, 200);
  for (const char* name : {"cmdline", "profile", "symbol", "trace"})
    EXPECT_NE(index->body.find(std::string("href=\"") + name), std::string::npos) << name;

  auto cmdline = c.Get("/debug/pprof/cmdline");
  ASSERT_TRUE(cmdline);
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string expected = ss.str();
  expected.pop_back();  // the trailing NUL
  EXPECT_EQ(cmdline->body, expected);
}

TEST_F(Profiling, ProfileAndTraceListThisProcessThreads) {
  auto c = client();
  const std::string self = "\n" + std::to_string(getpid()) + "\t";
  auto profile = c.Get("/debug/pprof/profile?seconds=1");
  ASSERT_TRUE(profile);
  EXPECT_EQ(profile->body.rfind("# CPU time per thread over 1s", 0), 0u);
  EXPECT_NE(profile->body.find(self), std::string::npos) << profile->body;

  auto trace = c.Get("/debug/pprof/trace?seconds=1");
  ASSERT_TRUE(trace);
  EXPECT_EQ(trace->body.rfind("# thread state changes", 0), 0u);
  EXPECT_NE(trace->body.find("\t" + std::to_string(getpid()) + "\t"), std::string::npos) << trace->body;
}

TEST_F(Profiling, SymbolResolvesAddresses) {
  auto c = client();
  std::ostringstream addr;
  addr << reinterpret_cast<void*>(&::getpid);
  auto res = c.Post("/debug/pprof/symbol", addr.str() + "+nonsense", "text/plain");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body.rfind("num_symbols: 1\n", 0), 0u);
  EXPECT_NE(res->body.find(addr.str() + " "), std::string::npos) << res->body;
  EXPECT_NE(res->body.find("getpid"), std::string::npos) << res->body;
  EXPECT_EQ(res->body.find("nonsense"), std::string::npos);
}

TEST_F(Profiling, SecondListenerOnATakenPortDoesNotBind) {
  ProfilingListener other;
  EXPECT_FALSE(other.Bind("127.0.0.1", listener_.Port()));
}

}  // namespace
}  // namespace orvo::cmd
