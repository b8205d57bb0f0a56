// Key credential types: creation checks and getters by type, the private key
// file, and where a configuration comes from when none is given (the
// environment, the INI profile, the instance marker and their chain).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "../vesk/request_test_server.h"
#include "credentials/credential.h"
#include "credentials/providers.h"
#include "credentials/session_types.h"

namespace orvo::credentials {
namespace {

namespace fs = std::filesystem;
using orvo::testing::ScopedEnv;

const char* const kInvalidType = "Invalid type option, support: access_key, sts, instance_role, role_arn, rsa_key_pair";

// A fresh temporary folder, removed at the end.
struct TempDir {
  fs::path path;
  TempDir() {
    char tmpl[] = "/tmp/orvo-cred-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path); }
  std::string Write(const std::string& name, const std::string& text) const {
    fs::create_directories((path / name).parent_path());
    std::ofstream(path / name) << text;
    return (path / name).string();
  }
};

// Clears the variables the providers read and restores them afterwards.
class ProviderEnvTest : public ::testing::Test {
 protected:
  static constexpr const char* kVars[] = {"TAVRIK_CLOUD_ACCESS_KEY_Id", "TAVRIK_CLOUD_ACCESS_KEY_SECRET",
                                          "TAVRIK_CLOUD_CREDENTIALS_FILE", "TAVRIK_CLOUD_INSTANCE_METADATA", "HOME"};
  void SetUp() override {
    for (const char* v : kVars) {
      if (const char* old = std::getenv(v)) saved_[v] = old;
      unsetenv(v);
    }
    setenv("HOME", home_.path.c_str(), 1);  // no default credentials file
  }
  void TearDown() override {
    for (const char* v : kVars) {
      if (saved_.count(v))
        setenv(v, saved_[v].c_str(), 1);
      else
        unsetenv(v);
    }
  }
  std::string Profile(const std::string& ini) {
    std::string path = dir_.Write("credentials.ini", ini);
    setenv("TAVRIK_CLOUD_CREDENTIALS_FILE", path.c_str(), 1);
    return path;
  }

  TempDir dir_, home_;
  std::map<std::string, std::string> saved_;
};

struct CreationCase {
  Config config;
  const char* want;
};

Config Make(const char* type, std::initializer_list<std::pair<std::optional<std::string> Config::*, const char*>> kv) {
  Config c;
  c.Type = type;
  for (auto [field, value] : kv) c.*field = value;
  return c;
}

TEST(NewCredential, CreationChecksStopAtTheFirstMissingValueInOrder) {
  using C = Config;
  const CreationCase cases[] = {
      {Make("access_key", {}), "AccessKeyId cannot be empty"},
      {Make("sts", {}), "AccessKeyId cannot be empty"},
      {Make("sts", {{&C::AccessKeyId, "id"}}), "AccessKeySecret cannot be empty"},
      {Make("sts", {{&C::AccessKeyId, "id"}, {&C::AccessKeySecret, "s"}}), "SecurityToken cannot be empty"},
      {Make("sts", {{&C::AccessKeyId, "id"}, {&C::AccessKeySecret, "s"}, {&C::SecurityToken, ""}}),
       "SecurityToken cannot be empty"},
      {Make("bearer", {}), "BearerToken cannot be empty"},
      {Make("bearer", {{&C::BearerToken, ""}}), "BearerToken cannot be empty"},
      // The key id is checked last for "role_arn".
      {Make("role_arn", {}), "AccessKeySecret cannot be empty"},
      {Make("role_arn", {{&C::AccessKeyId, "id"}, {&C::AccessKeySecret, ""}}), "AccessKeySecret cannot be empty"},
      {Make("role_arn", {{&C::AccessKeySecret, "s"}}), "RoleArn cannot be empty"},
      {Make("role_arn", {{&C::AccessKeySecret, "s"}, {&C::RoleArn, "arn"}}), "RoleSessionName cannot be empty"},
      {Make("role_arn", {{&C::AccessKeySecret, "s"}, {&C::RoleArn, "arn"}, {&C::RoleSessionName, "n"}}),
       "AccessKeyId cannot be empty"},
      {Make("rsa_key_pair", {{&C::PublicKeyId, "pk"}}), "PrivateKeyFile cannot be empty"},
      {Make("rsa_key_pair", {{&C::PrivateKeyFile, "/k"}}), "PublicKeyId cannot be empty"},
      {Make("rsa_key_pair", {{&C::PrivateKeyFile, "/nonexistent-orvo/key.pem"}, {&C::PublicKeyId, "pk"}}),
       "InvalidPath: Can not open PrivateKeyFile, err is open /nonexistent-orvo/key.pem: No such file or directory"},
      {Make("", {{&C::AccessKeyId, "id"}, {&C::AccessKeySecret, "s"}}), kInvalidType},
      {Make("STS", {{&C::AccessKeyId, "id"}, {&C::AccessKeySecret, "s"}, {&C::SecurityToken, "t"}}), kInvalidType},
  };
  for (const auto& tc : cases) {
    auto [cred, err] = NewCredential(&tc.config);
    EXPECT_EQ(cred, nullptr) << tc.want;
    EXPECT_EQ(err.text(), tc.want);
  }
}

TEST(NewCredential, EachTypeGivesItsRecordAndValues) {
  Config sts = Make("sts", {{&Config::AccessKeyId, "sid"}, {&Config::AccessKeySecret, "ssec"}, {&Config::SecurityToken, "stok"}});
  auto [s, serr] = NewCredential(&sts);
  ASSERT_FALSE(serr) << serr.text();
  EXPECT_EQ(s->GetType(), "sts");
  EXPECT_EQ(s->GetAccessKeyId().value, "sid");
  EXPECT_EQ(s->GetAccessKeySecret().value, "ssec");
  EXPECT_EQ(s->GetSecurityToken().value, "stok");
  EXPECT_EQ(s->GetBearerToken(), "");

  Config bearer = Make("bearer", {{&Config::BearerToken, "btok"}});
  auto [b, berr] = NewCredential(&bearer);
  ASSERT_FALSE(berr);
  EXPECT_EQ(b->GetType(), "bearer");
  EXPECT_EQ(b->GetBearerToken(), "btok");
  EXPECT_EQ(b->GetAccessKeyId().value, "");
  EXPECT_EQ(b->GetAccessKeySecret().value, "");
  EXPECT_EQ(b->GetSecurityToken().value, "");

  Config instance = Make("instance_role", {});
  auto [i, ierr] = NewCredential(&instance);
  ASSERT_FALSE(ierr);
  EXPECT_EQ(i->GetType(), "instance_role");
  EXPECT_EQ(i->GetBearerToken(), "");

  Config arn = Make("role_arn", {{&Config::AccessKeyId, "id"}, {&Config::AccessKeySecret, "s"},
                                 {&Config::RoleArn, "arn"}, {&Config::RoleSessionName, "n"}});
  auto [r, rerr] = NewCredential(&arn);
  ASSERT_FALSE(rerr);
  EXPECT_EQ(r->GetType(), "role_arn");

  TempDir dir;
  Config rsa = Make("rsa_key_pair", {{&Config::PublicKeyId, "pk"}});
  rsa.PrivateKeyFile = dir.Write("key.pem", "-----BEGIN PRIVATE KEY-----\nQUJD\n-----END PRIVATE KEY-----\n");
  auto [k, kerr] = NewCredential(&rsa);
  ASSERT_FALSE(kerr) << kerr.text();
  EXPECT_EQ(k->GetType(), "rsa_key_pair");
  EXPECT_EQ(std::dynamic_pointer_cast<RsaKeyPairCredential>(k)->PrivateKey, "QUJD\n");
}

TEST(ReadPrivateKeyFile, MarkerLinesAreSkippedAndEveryOtherLineEndsWithABreak) {
  TempDir dir;
  EXPECT_EQ(ReadPrivateKeyFile(dir.Write("a", "-----BEGIN PRIVATE KEY-----\nAAAA\nBBBB\n-----END PRIVATE KEY-----\n")).value,
            "AAAA\nBBBB\n");
  // No final break, Windows line ends, a blank line and a marker of four dashes.
  EXPECT_EQ(ReadPrivateKeyFile(dir.Write("b", "----x\r\nAAAA\r\n\r\nBBBB")).value, "AAAA\n\nBBBB\n");
  EXPECT_EQ(ReadPrivateKeyFile(dir.Write("c", "")).value, "");
  auto [key, err] = ReadPrivateKeyFile(dir.path.string());  // a folder cannot be read as a key
  EXPECT_EQ(key, "");
  EXPECT_EQ(err.text().rfind("InvalidPath: Can not open PrivateKeyFile, err is ", 0), 0u) << err.text();
}

TEST_F(ProviderEnvTest, EnvironmentNeedsBothVariablesAndNonEmptyValues) {
  EnvironmentProvider env;
  auto none = env.resolve();
  EXPECT_FALSE(none.err);
  EXPECT_EQ(none.value, nullptr);

  setenv("TAVRIK_CLOUD_ACCESS_KEY_Id", "eid", 1);
  EXPECT_EQ(env.resolve().value, nullptr);
  setenv("TAVRIK_CLOUD_ACCESS_KEY_SECRET", "esec", 1);
  auto [c, err] = env.resolve();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->Type, "access_key");
  EXPECT_EQ(c->AccessKeyId, "eid");
  EXPECT_EQ(c->AccessKeySecret, "esec");

  setenv("TAVRIK_CLOUD_ACCESS_KEY_SECRET", "", 1);
  EXPECT_EQ(env.resolve().err.text(), "TAVRIK_CLOUD_ACCESS_KEY_SECRET cannot be empty");
  setenv("TAVRIK_CLOUD_ACCESS_KEY_Id", "", 1);
  EXPECT_EQ(env.resolve().err.text(), "TAVRIK_CLOUD_ACCESS_KEY_Id cannot be empty");
  // The upper-case spelling of the id variable is not the one read.
  unsetenv("TAVRIK_CLOUD_ACCESS_KEY_Id");
  ScopedEnv upper("TAVRIK_CLOUD_ACCESS_KEY_ID", "x");
  setenv("TAVRIK_CLOUD_ACCESS_KEY_SECRET", "esec", 1);
  EXPECT_EQ(env.resolve().value, nullptr);
}

TEST_F(ProviderEnvTest, ChainOrderEnvironmentThenProfileThenInstance) {
  auto chain = DefaultProviderChain();
  EXPECT_EQ(chain.resolve().err.text(), "No credential found");

  setenv("TAVRIK_CLOUD_INSTANCE_METADATA", "role1", 1);
  auto inst = chain.resolve().value;
  ASSERT_NE(inst, nullptr);
  EXPECT_EQ(inst->Type, "instance_role");
  EXPECT_EQ(inst->RoleName, "role1");

  // The default file under HOME comes before the instance marker.
  home_.Write(".tavrikcloud/credentials", "[default]\ntype = bearer\nbearer_token = hb\n");
  auto prof = chain.resolve().value;
  ASSERT_NE(prof, nullptr);
  EXPECT_EQ(prof->Type, "bearer");
  EXPECT_EQ(prof->BearerToken, "hb");

  // With only the id set, the environment finds nothing and the profile answers.
  setenv("TAVRIK_CLOUD_ACCESS_KEY_Id", "eid", 1);
  EXPECT_EQ(chain.resolve().value->Type, "bearer");

  setenv("TAVRIK_CLOUD_ACCESS_KEY_SECRET", "esec", 1);
  auto env = chain.resolve().value;
  ASSERT_NE(env, nullptr);
  EXPECT_EQ(env->Type, "access_key");
  EXPECT_EQ(env->AccessKeyId, "eid");

  // An error of an earlier provider ends the chain.
  setenv("TAVRIK_CLOUD_ACCESS_KEY_SECRET", "", 1);
  EXPECT_EQ(chain.resolve().err.text(), "TAVRIK_CLOUD_ACCESS_KEY_SECRET cannot be empty");
  unsetenv("TAVRIK_CLOUD_ACCESS_KEY_SECRET");
  Profile("[default]\ntype = sts\n");
  EXPECT_EQ(chain.resolve().err.text(), "Missing required access_key_id option in profile for sts");
}

TEST_F(ProviderEnvTest, NullConfigurationGoesThroughTheChain) {
  auto [none, err] = NewCredential(nullptr);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(err.text(), "No credential found");

  Profile("[default]\ntype = sts\naccess_key_id = pid\naccess_key_secret = psec\nsecurity_token = ptok\n");
  auto [cred, cerr] = NewCredential(nullptr);
  ASSERT_FALSE(cerr) << cerr.text();
  EXPECT_EQ(cred->GetType(), "sts");
  EXPECT_EQ(cred->GetSecurityToken().value, "ptok");

  // A configuration found by the chain is still checked on creation.
  Profile("[default]\ntype = rsa_key_pair\npublic_key_id = pk\nprivate_key_file = /nonexistent-orvo/k\n");
  EXPECT_EQ(NewCredential(nullptr).err.text(),
            "InvalidPath: Can not open PrivateKeyFile, err is open /nonexistent-orvo/k: No such file or directory");
}

TEST_F(ProviderEnvTest, ProfileFileLocation) {
  ProfileProvider p;
  // No default file: nothing found.
  EXPECT_FALSE(p.resolve().err);
  EXPECT_EQ(p.resolve().value, nullptr);

  unsetenv("HOME");
  EXPECT_EQ(p.resolve().err.text(), "The default credential file path is invalid");
  setenv("HOME", "", 1);
  EXPECT_EQ(p.resolve().err.text(), "The default credential file path is invalid");

  setenv("TAVRIK_CLOUD_CREDENTIALS_FILE", "", 1);
  EXPECT_EQ(p.resolve().err.text(), "TAVRIK_CLOUD_CREDENTIALS_FILE cannot be empty");
  std::string missing = (dir_.path / "absent.ini").string();
  setenv("TAVRIK_CLOUD_CREDENTIALS_FILE", missing.c_str(), 1);
  EXPECT_EQ(p.resolve().err.text(), "ERROR: Can not open file open " + missing + ": No such file or directory");
}

TEST_F(ProviderEnvTest, ProfileErrors) {
  const struct {
    const char* ini;
    const char* want;
  } cases[] = {
      {"[other]\ntype = bearer\nbearer_token = b\n", "ERROR: Can not load section section \"default\" does not exist"},
      {"[default]\nbearer_token = b\n", "Missing required type option key \"type\" does not exist in section \"default\""},
      {"[default]\ntype = token\n", kInvalidType},
      {"[default]\ntype = access_key\naccess_key_id = a\n",
       "Missing required access_key_secret option in profile for access_key"},
      {"[default]\ntype = access_key\naccess_key_id =\naccess_key_secret = s\n", "access_key_id cannot be empty"},
      {"[default]\ntype = sts\naccess_key_id = a\naccess_key_secret = s\nsecurity_token =\n",
       "security_token cannot be empty"},
      {"[default]\ntype = bearer\n", "Missing required bearer_token option in profile for bearer"},
      {"[default]\ntype = role_arn\naccess_key_id = a\naccess_key_secret = s\n",
       "Missing required role_arn option in profile for role_arn"},
      {"[default]\ntype = role_arn\naccess_key_id = a\naccess_key_secret = s\nrole_arn = r\n",
       "Missing required role_session_name option in profile for role_arn"},
      {"[default]\ntype = role_arn\naccess_key_id = a\naccess_key_secret = s\nrole_arn = r\nrole_session_name = n\n"
       "role_session_expiration = 1h\n",
       "role_session_expiration must be an int"},
      {"[default]\ntype = rsa_key_pair\nprivate_key_file = k\n",
       "Missing required public_key_id option in profile for rsa_key_pair"},
      {"[default]\ntype = rsa_key_pair\npublic_key_id = p\n",
       "Missing required private_key_file option in profile for rsa_key_pair"},
      {"[default]\ntype = rsa_key_pair\npublic_key_id = p\nprivate_key_file = k\nsession_expiration =\n",
       "session_expiration must be an int"},
      {"[default]\ntype = rsa_key_pair\npublic_key_id = p\nprivate_key_file = k\ntimeout = 1.5\n",
       "Please set timeout with an int value"},
      {"[default]\ntype = instance_role\ntimeout = 10\nconnect_timeout = 99999999999999999999\n",
       "Please set connect_timeout with an int value"},
      {"[default]\ntype = instance_role\nconnect_timeout = 5s\n", "Please set connect_timeout with an int value"},
      {"[default]\ntype = bearer\nthis line is no key\n", nullptr},  // a parse failure: checked by prefix below
  };
  for (const auto& tc : cases) {
    std::string path = Profile(tc.ini);
    auto [c, err] = ProfileProvider().resolve();
    EXPECT_EQ(c, nullptr) << tc.ini;
    if (tc.want)
      EXPECT_EQ(err.text(), tc.want) << tc.ini;
    else
      EXPECT_EQ(err.text(), "ERROR: Can not open file " + path + ": parse error on line 3");
  }
}

TEST_F(ProviderEnvTest, ProfileKeysByType) {
  Profile(
      "[default]\ntype = access_key\naccess_key_id = a1\naccess_key_secret = s1\n"
      "[arn]\ntype = role_arn\naccess_key_id = a2\naccess_key_secret = s2\nrole_arn = r2\nrole_session_name = n2\n"
      "role_session_expiration = 1200\ntimeout = 10\nconnect_timeout = -3\nproxy = http://p:1\nhost = h2\n"
      "[rsa]\ntype = rsa_key_pair\npublic_key_id = p3\nprivate_key_file = /k3\nsession_expiration = 900\n"
      "[inst]\ntype = instance_role\n");
  auto def = ProfileProvider().resolve().value;
  ASSERT_NE(def, nullptr);
  EXPECT_EQ(def->Type, "access_key");
  EXPECT_EQ(def->AccessKeyId, "a1");
  EXPECT_EQ(def->AccessKeySecret, "s1");

  auto arn = ProfileProvider("arn").resolve().value;
  ASSERT_NE(arn, nullptr);
  EXPECT_EQ(arn->Type, "role_arn");
  EXPECT_EQ(arn->RoleArn, "r2");
  EXPECT_EQ(arn->RoleSessionName, "n2");
  EXPECT_EQ(arn->RoleSessionExpiration, 1200);
  EXPECT_EQ(arn->Timeout, 10);
  EXPECT_EQ(arn->ConnectTimeout, -3);
  EXPECT_EQ(arn->Proxy, "http://p:1");
  EXPECT_EQ(arn->Host, "h2");

  auto rsa = ProfileProvider("rsa").resolve().value;
  ASSERT_NE(rsa, nullptr);
  EXPECT_EQ(rsa->PublicKeyId, "p3");
  EXPECT_EQ(rsa->PrivateKeyFile, "/k3");
  EXPECT_EQ(rsa->SessionExpiration, 900);
  EXPECT_FALSE(rsa->Timeout);

  auto inst = ProfileProvider("inst").resolve().value;
  ASSERT_NE(inst, nullptr);
  EXPECT_EQ(inst->Type, "instance_role");
  EXPECT_FALSE(inst->RoleName);
}

}  // namespace
}  // namespace orvo::credentials
