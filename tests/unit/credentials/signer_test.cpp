// Signing: the string to sign, the signature, and the authorization chosen
// per attempt; key-credential creation.
#include <gtest/gtest.h>

#include "credentials/credential.h"
#include "credentials/signer.h"

namespace orvo::credentials {
namespace {

vesk::Request ListFileRequest(const std::string& date) {
  vesk::Request r;
  r.Method = "POST";
  r.Pathname = "/v2/file/list";
  r.Headers = {{"user-agent", "ua"},
               {"host", "d.api.example"},
               {"content-type", "application/json; charset=utf-8"},
               {"date", date},
               {"accept", "application/json"},
               {"x-zrc-signature-method", "HMAC-SHA1"},
               {"x-zrc-signature-version", "1.0"}};
  return r;
}

TEST(GetStringToSign, ListFileExample) {
  const std::string d = "Tue, 15 Dec 2026 04:00:00 GMT";
  EXPECT_EQ(GetStringToSign(ListFileRequest(d)),
            "POST\napplication/json\n\napplication/json; charset=utf-8\n" + d +
                "\nx-zrc-signature-method:HMAC-SHA1\nx-zrc-signature-version:1.0\n/v2/file/list");
}

TEST(GetStringToSign, CanonicalHeadersAndResource) {
  vesk::Request r;
  r.Method = "GET";
  r.Pathname = "/p";
  r.Query = {{"b", "2"}, {"a", ""}, {"c", std::nullopt}};
  r.Headers = {{"X-Zrc-B", "2"}, {"x-zrc-a", " 1 "}, {"x-zrc-empty", std::nullopt}, {"x-other", "no"},
               {"content-md5", "md5"}};
  EXPECT_EQ(GetStringToSign(r), "GET\n\nmd5\n\n\nx-zrc-a: 1 \nx-zrc-b:2\nx-zrc-empty:\n/p?a&b=2&c");
}

TEST(GetSignature, KnownHmacSha1Vector) {
  EXPECT_EQ(GetSignature("The quick brown fox jumps over the lazy dog", "key"), "3nybhbi3iqa8ino29wqQcBydtNk=");
  EXPECT_EQ(GetSignature("", "").size(), 28u);
}

TEST(AuthorizeRequest, BearerSignatureOrNothing) {
  struct Case {
    std::optional<std::string> id, secret, sts, token;
    std::string want_prefix;  // "" = no authorization
  };
  const Case cases[] = {
      {"id", "secret", std::nullopt, "t", "Bearer t"},
      {std::nullopt, std::nullopt, std::nullopt, "tok", "Bearer tok"},
      {"id", "secret", std::nullopt, "", "zrc id:"},
      {"id", "secret", std::nullopt, std::nullopt, "zrc id:"},
      {"id", "", std::nullopt, std::nullopt, ""},
      {"", "secret", std::nullopt, std::nullopt, ""},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    vesk::Request r;
    r.Method = "POST";
    r.Pathname = "/v2/file/list";
    r.Headers["content-type"] = "application/json; charset=utf-8";
    AuthorizeRequest(r, c.id, c.secret, c.sts, c.token);
    auto it = r.Headers.find("authorization");
    if (c.want_prefix.empty()) {
      EXPECT_EQ(it, r.Headers.end());
      EXPECT_EQ(r.Headers.count("date"), 0u);
      continue;
    }
    ASSERT_NE(it, r.Headers.end());
    EXPECT_EQ(it->second->rfind(c.want_prefix, 0), 0u) << *it->second;
    bool signed_ = c.want_prefix.rfind("zrc ", 0) == 0;
    EXPECT_EQ(r.Headers.count("date"), signed_ ? 1u : 0u);
    if (signed_) {
      EXPECT_EQ(r.Headers["accept"], "application/json");
      EXPECT_EQ(r.Headers["x-zrc-signature-method"], "HMAC-SHA1");
      EXPECT_EQ(r.Headers["x-zrc-signature-version"], "1.0");
      vesk::Request check = r;
      check.Headers.erase("authorization");
      EXPECT_EQ(*it->second, "zrc id:" + GetSignature(GetStringToSign(check), "secret"));
    }
  }
}

TEST(AuthorizeRequest, SecurityTokenIsSentAndSigned) {
  vesk::Request r;
  r.Method = "POST";
  r.Pathname = "/x";
  AuthorizeRequest(r, "id", "secret", "sts-token", std::nullopt);
  EXPECT_EQ(r.Headers["x-zrc-security-token"], "sts-token");
  vesk::Request check = r;
  check.Headers.erase("authorization");
  EXPECT_NE(GetStringToSign(check).find("x-zrc-security-token:sts-token\n"), std::string::npos);
}

TEST(NewCredential, AccessKeyAndMessages) {
  Config c;
  c.Type = "access_key";
  EXPECT_EQ(NewCredential(&c).err.text(), "AccessKeyId cannot be empty");
  c.AccessKeyId = "";
  EXPECT_EQ(NewCredential(&c).err.text(), "AccessKeyId cannot be empty");
  c.AccessKeyId = "id";
  EXPECT_EQ(NewCredential(&c).err.text(), "AccessKeySecret cannot be empty");
  c.AccessKeySecret = "sec";
  auto [cred, err] = NewCredential(&c);
  ASSERT_FALSE(err);
  EXPECT_EQ(cred->GetType(), "access_key");
  EXPECT_EQ(cred->GetAccessKeyId().value, "id");
  EXPECT_EQ(cred->GetAccessKeySecret().value, "sec");
  EXPECT_EQ(cred->GetSecurityToken().value, "");
  EXPECT_EQ(cred->GetBearerToken(), "");

  c.Type = "role_arn";
  EXPECT_EQ(NewCredential(&c).err.text(), "RoleArn cannot be empty");  // the other types check their own values
  c.Type = "magic";
  EXPECT_EQ(NewCredential(&c).err.text(),
            "Invalid type option, support: access_key, sts, instance_role, role_arn, rsa_key_pair");
  c.Type = std::nullopt;
  EXPECT_TRUE(NewCredential(&c).err);
  EXPECT_TRUE(NewCredential(nullptr).err);
}

}  // namespace
}  // namespace orvo::credentials
