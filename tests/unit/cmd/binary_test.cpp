// The built orvocli program: exit statuses and where its texts go.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

struct Outcome {
  int status;
  std::string out, err;
};

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

Outcome runOrvocli(const std::string& args, const std::string& envPrefix = "") {
  const std::string base = ::testing::TempDir() + "orvocli_" + std::to_string(getpid());
  const std::string out = base + "_out.txt", err = base + "_err.txt";
  const std::string line = envPrefix + std::string(ORVOCLI_BIN) + " " + args + " >" + out + " 2>" + err + " </dev/null";
  int raw = std::system(line.c_str());
  EXPECT_TRUE(WIFEXITED(raw)) << line;
  Outcome o{WEXITSTATUS(raw), slurp(out), slurp(err)};
  std::remove(out.c_str());
  std::remove(err.c_str());
  return o;
}

TEST(Binary, ExitStatuses) {
  Outcome help = runOrvocli("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.substr(0, help.out.find('\n')), "orvocli manage your own ORVO");
  EXPECT_EQ(help.err, "");

  Outcome refused = runOrvocli("cp a");
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err.substr(0, refused.err.find("\nUsage:\n  orvocli cp src dst [flags]\n")),
            "Error: accepts 2 arg(s), received 1");

  Outcome unknown = runOrvocli("--nope");
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.err.substr(0, unknown.err.find('\n')), "Error: unknown flag: --nope");

  // A run that fails at the service ends with status 1 after its error and
  // the timing line on standard output.
  // It runs hermetically: its own home folder, a refused loopback endpoint.
  const std::string home = ::testing::TempDir() + "orvocli_home_" + std::to_string(getpid());
  Outcome ran = runOrvocli("ls -h k", "env HOME=" + home +
                                          " ORVO_DOMAIN_ID=t ORVO_PROTOCOL=http ORVO_ENDPOINT=127.0.0.1:1"
                                          " ORVO_TARGET_HOST=t ");
  EXPECT_EQ(ran.status, 1);
  EXPECT_NE(ran.out.find("server/client: "), std::string::npos) << ran.out;
}

}  // namespace
