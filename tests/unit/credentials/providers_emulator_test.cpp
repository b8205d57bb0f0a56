// An "sts" profile end to end: the default chain reads the profile, the
// credential it gives signs a request with the security token, and a real
// orvo-emulator started with that temporary key pair accepts it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "../vesk/request_test_server.h"
#include "credentials/credential.h"
#include "credentials/signer.h"
#include "support/emulator.h"
#include "vesk/request.h"

namespace orvo::credentials {
namespace {

using orvo::testing::ScopedEnv;

int SignedDriveGet(Credential& cred, const std::string& endpoint) {
  vesk::Request req;
  req.Protocol = "http";
  req.Method = "POST";
  req.Pathname = "/v2/drive/get";
  req.Headers["host"] = endpoint;
  req.Headers["content-type"] = "application/json; charset=utf-8";
  req.Body = vesk::ToReader(std::string(R"({"drive_id":"1"})")).value;
  AuthorizeRequest(req, cred.GetAccessKeyId().value, cred.GetAccessKeySecret().value,
                   cred.GetSecurityToken().value, std::nullopt);
  auto [resp, err] = vesk::DoRequest(req, nullptr);
  if (err) return -1;
  vesk::ReadBody(*resp->Body);
  return resp->StatusCode;
}

TEST(StsProfileAgainstEmulator, SignedWithTheSecurityTokenOfTheProfile) {
  testsupport::Emulator emu;
  ASSERT_TRUE(emu.Start({"--sts-access-key-id", "STSID", "--sts-access-key-secret", "stssecret",
                         "--sts-security-token", "tok1"}))
      << emu.error();
  char tmpl[] = "/tmp/orvo-sts-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  std::string file = dir + "/credentials";
  auto write = [&](const std::string& token) {
    std::ofstream(file) << "[default]\ntype = sts\naccess_key_id = STSID\naccess_key_secret = stssecret\n"
                        << "security_token = " << token << "\n";
  };
  ScopedEnv credentials("TAVRIK_CLOUD_CREDENTIALS_FILE", file);
  ScopedEnv noId("TAVRIK_CLOUD_ACCESS_KEY_Id", "");
  unsetenv("TAVRIK_CLOUD_ACCESS_KEY_Id");

  write("tok1");
  auto [cred, err] = NewCredential(nullptr);
  ASSERT_FALSE(err) << err.text();
  ASSERT_EQ(cred->GetType(), "sts");
  EXPECT_EQ(SignedDriveGet(*cred, emu.endpoint()), 200);

  write("other-token");  // the emulator refuses a temporary key with another token
  auto [wrong, werr] = NewCredential(nullptr);
  ASSERT_FALSE(werr) << werr.text();
  EXPECT_EQ(SignedDriveGet(*wrong, emu.endpoint()), 403);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace orvo::credentials
