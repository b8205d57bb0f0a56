#include "config/config.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace orvo::config {
namespace {

namespace fs = std::filesystem;

class ConfigInit : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const Field& f : Fields()) {
      if (f.Env != nullptr) unsetenv(f.Env);
    }
    Conf() = config{};
    char tmpl[] = "/tmp/orvo_conf_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    for (const Field& f : Fields()) {
      if (f.Env != nullptr) unsetenv(f.Env);
    }
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string file(const std::string& content) {
    std::string path = dir_ + "/c" + std::to_string(n_++) + ".json";
    std::ofstream(path) << content;
    return path;
  }
  // Runs Init and returns what it printed on standard output.
  std::string init(const std::string& path) {
    testing::internal::CaptureStdout();
    Init(path);
    return testing::internal::GetCapturedStdout();
  }
  std::string dir_;
  int n_ = 0;
};

TEST_F(ConfigInit, DefaultsWithoutFileOrEnvironment) {
  EXPECT_EQ(init(""), "Warning ENV ORVO_DOMAIN_ID is empty !!!\n");
  const config& c = Conf();
  EXPECT_EQ(c.AccessTokenUserID, "superadmin");
  EXPECT_EQ(c.AccessTokenUserRole, "superadmin");
  EXPECT_EQ(c.LogFile, "~/.orvocli/orvocli.log");
  EXPECT_EQ(c.ReadlineHistoryPath, "~/.orvocli/orvocli.history");
  EXPECT_EQ(c.LogLevel, "DEBUG");
  EXPECT_EQ(c.LogSize, 3145728);
  EXPECT_EQ(c.LogBakNum, 3);
  EXPECT_EQ(c.ConnectTimeout, 30);
  EXPECT_EQ(c.StallTimeout, 120);
  EXPECT_EQ(c.ListMaxEntries, 10000000);
  EXPECT_EQ(c.DomainID, "");
  EXPECT_FALSE(c.UseToken);
  EXPECT_FALSE(c.WhetherUseInnerURL);
}

TEST_F(ConfigInit, EnvironmentFillsFields) {
  setenv("ORVO_DOMAIN_ID", "dom1", 1);
  setenv("ORVO_DEFUALT_DRIVE_ID", "7", 1);
  setenv("ORVO_DEFAULT_USER_ID", "alice", 1);
  setenv("ORVO_DEFAULT_USER_ROLE", "", 1);  // empty counts as absent
  setenv("WhetherUseInnerURL", "true", 1);
  EXPECT_EQ(init(""), "");
  EXPECT_EQ(Conf().DomainID, "dom1");
  EXPECT_EQ(Conf().DefaultDriveID, "7");
  EXPECT_EQ(Conf().AccessTokenUserID, "alice");
  EXPECT_EQ(Conf().AccessTokenUserRole, "superadmin");
  EXPECT_TRUE(Conf().WhetherUseInnerURL);
}

TEST_F(ConfigInit, BooleanSpellings) {
  struct Case {
    const char* env;
    bool want;
  } cases[] = {{"1", true},   {"t", true},   {"T", true},     {"true", true},   {"True", true},
               {"TRUE", true}, {"yes", false}, {"on", false},   {"tRuE", false}, {"false", false}};
  for (const auto& c : cases) {
    setenv("ORVO_USE_TOKEN", c.env, 1);
    init("");
    EXPECT_EQ(Conf().UseToken, c.want) << c.env;
  }
}

TEST_F(ConfigInit, FileOverridesEnvironment) {
  setenv("ORVO_DEFAULT_USER_ID", "alice", 1);
  init(file(R"({"LogLevel": "error"})"));
  EXPECT_EQ(Conf().AccessTokenUserID, "alice");
  EXPECT_EQ(Conf().LogLevel, "error");
  init(file(R"({"AccessTokenUserID": "bob", "LogSize": 10, "LogBakNum": 1, "ORVO_USE_TOKEN": true})"));
  EXPECT_EQ(Conf().AccessTokenUserID, "bob");
  EXPECT_EQ(Conf().LogSize, 10);
  EXPECT_EQ(Conf().LogBakNum, 1);
  EXPECT_TRUE(Conf().UseToken);
}

TEST_F(ConfigInit, KeysMatchWithoutRegardToCase) {
  std::string out = init(file(R"({"orvo_domain_id": "d9", "readlinehistorypath": "/h", "unknown": 1})"));
  EXPECT_EQ(out, "Warning ENV ORVO_DOMAIN_ID is empty !!!\n");  // printed before the file is read
  EXPECT_EQ(Conf().DomainID, "d9");
  EXPECT_EQ(Conf().ReadlineHistoryPath, "/h");
}

TEST_F(ConfigInit, NullAndEmptyObjectChangeNothing) {
  setenv("ORVO_ENDPOINT", "env.example", 1);
  init(file(R"({"ORVO_ENDPOINT": null})"));
  EXPECT_EQ(Conf().Endpoint, "env.example");
  init(file("{}"));
  EXPECT_EQ(Conf().Endpoint, "env.example");
  EXPECT_EQ(Conf().LogFile, "~/.orvocli/orvocli.log");
}

TEST_F(ConfigInit, DecodingErrors) {
  struct Case {
    const char* content;
  } cases[] = {
      {R"({"ORVO_USE_TOKEN": "true"})"},
      {R"({"ORVO_DOMAIN_ID": 5})"},
      {R"({"LogSize": "10"})"},
      {R"({"LogBakNum": 1.5})"},
      {R"({"LogBakNum": 99999999999})"},
      {""},
      {"[]"},
      {"{"},
      {R"({"a": 1} trailing)"},
  };
  for (const auto& c : cases) {
    configInit();
    Error err = configInitByFile(file(c.content));
    ASSERT_TRUE(err) << c.content;
    EXPECT_EQ(err.text().rfind("unmarshal config err:", 0), 0u) << err.text();
  }
  EXPECT_EQ(configInitByFile(file("")).text(), "unmarshal config err:unexpected end of JSON input");
}

// A decoding error never shows the secret it read: neither the text the
// decoder read last (a secret with a stray line break) nor a number.
TEST_F(ConfigInit, DecodingErrorsDoNotShowSecrets) {
  struct Case {
    std::string content;
    std::string error;
  } cases[] = {
      {"{\"ORVO_ACCESS_KEY_SECRET\": \"s3cr3t-value\nrest\"}",
       "unmarshal config err:[json.exception.parse_error.101] parse error at line 2, column 0: syntax error while "
       "parsing value - invalid string: control character U+000A (LF) must be escaped to \\u000A or \\n"},
      {"{\"ORVO_ACCESS_TOKEN\": \"s3cr3t-value}",
       "unmarshal config err:[json.exception.parse_error.101] parse error at line 1, column 37: syntax error while "
       "parsing value - invalid string: missing closing quote"},
      {R"({"ORVO_ACCESS_KEY_SECRET": 73313373})",
       "unmarshal config err:ORVO_ACCESS_KEY_SECRET must be a text, not a number"},
      // Other fields keep the number in the text.
      {R"({"ORVO_ENDPOINT": 8080})",
       "unmarshal config err:ORVO_ENDPOINT must be a text, not the number 8080"},
  };
  for (const auto& c : cases) {
    configInit();
    EXPECT_EQ(configInitByFile(file(c.content)).text(), c.error) << c.content;
  }
}

TEST_F(ConfigInit, MalformedFileEndsTheProcess) {
  std::string path = file(R"({"ORVO_USE_TOKEN": "yes"})");
  EXPECT_EXIT(Init(path), ::testing::ExitedWithCode(1), "^unmarshal config err:.*ORVO_USE_TOKEN");
}

TEST_F(ConfigInit, UnreadableFileEndsTheProcess) {
  std::string path = dir_ + "/none.json";
  EXPECT_EXIT(Init(path), ::testing::ExitedWithCode(1), "^config read err:.*none.json.*No such file or directory");
}

TEST_F(ConfigInit, FolderIsAReadErrorNotADecodingError) {
  EXPECT_EQ(configInitByFile(dir_).text(), "config read err:read " + dir_ + ": Is a directory");
}

TEST_F(ConfigInit, TildePathIsReadLiterally) {
  fs::create_directory(dir_ + "/~");
  std::ofstream(dir_ + "/~/c.json") << R"({"ORVO_NICKNAME": "literal"})";
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  init("~/c.json");
  ASSERT_EQ(chdir(old), 0);
  EXPECT_EQ(Conf().Nickname, "literal");
}

TEST_F(ConfigInit, AccessTokenNormalisation) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"Bearer abc", "abc"}, {"Token abc", "abc"}, {"Bearer a b", "b"}, {"Bearer", "Bearer"},
      {"Bearer ", ""},       {"abc", "abc"},       {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NormaliseAccessToken(c.in), c.want) << c.in;
    setenv("ORVO_ACCESS_TOKEN", c.in, 1);
    init("");
    EXPECT_EQ(Conf().AccessToken, c.want) << c.in;
  }
}

TEST(ConfigTable, DeclaresEveryFieldOnce) {
  const auto& f = Fields();
  ASSERT_EQ(f.size(), 21u);
  EXPECT_STREQ(f[0].Name, "DomainID");
  EXPECT_STREQ(f[9].JSONKey, "ORVO_DEFUALT_DRIVE_ID");
  EXPECT_STREQ(f[12].Env, "ORVO_DEFAULT_USER_ID");
  EXPECT_STREQ(f[12].Comment, "请求userid的token");
  EXPECT_EQ(f[14].Env, nullptr);
  EXPECT_STREQ(f[18].Env, "ORVO_CONNECT_TIMEOUT");
  EXPECT_STREQ(f[19].Env, "ORVO_STALL_TIMEOUT");
  EXPECT_STREQ(f[20].Env, "ORVO_LIST_MAX_ENTRIES");
  int required = 0;
  for (const auto& x : f) required += x.Required != nullptr && ParseBool(x.Required);
  EXPECT_EQ(required, 1);
}

}  // namespace
}  // namespace orvo::config
