// Signing: the string to sign, the signature, and the authorization chosen
// per attempt; key-credential creation.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <string>
#include <vector>

#include "credentials/credential.h"
#include "credentials/signer.h"

namespace orvo::credentials {
namespace {

// Holds the headers that enter the string to sign (accept, content-type, date and the x-zrc- ones)
// next to user-agent and host, which must stay out of it.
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
  // Order is method, accept, content-md5, content-type, date, the x-zrc- headers, then the path.
  // The request has no content-md5, yet its line remains as an empty one; dropping it would shift
  // the lines after it.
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
  // Header names are lower-cased before sorting, so X-Zrc-B lands after x-zrc-a. Values keep their
  // spaces, a header without a value still gives "x-zrc-empty:", and x-other is left out. The
  // query is sorted by name too, and an empty value and an absent one both print the bare name,
  // which gives "a&b=2&c".
  EXPECT_EQ(GetStringToSign(r), "GET\n\nmd5\n\n\nx-zrc-a: 1 \nx-zrc-b:2\nx-zrc-empty:\n/p?a&b=2&c");
}

TEST(GetSignature, KnownHmacSha1Vector) {
  EXPECT_EQ(GetSignature("The quick brown fox jumps over the lazy dog", "key"), "3nybhbi3iqa8ino29wqQcBydtNk=");
  // An empty key and message still give a full signature: 20 digest bytes make 7 groups of three,
  // the last one padded, and 7 * 4 = 28 characters.
  EXPECT_EQ(GetSignature("", "").size(), 28u);
}

// The signature against RFC 2202's HMAC-SHA1 vectors and, for key lengths
// around the 64-byte block, against OpenSSL's own HMAC.
TEST(GetSignature, MatchesHmacSha1ForEveryKeyLength) {
  auto base64 = [](const unsigned char* p, size_t n) {
    // Four characters for each started group of three bytes, so 20 bytes need 28. EVP_EncodeBlock
    // also writes a closing NUL, which falls on the string's own terminator, and returns the
    // length without it.
    std::string out(4 * ((n + 2) / 3), '\0');
    int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), p, static_cast<int>(n));
    out.resize(static_cast<size_t>(len));
    return out;
  };
  auto fromHex = [](const std::string& hex) {
    std::string out;
    // Takes two hex digits per byte, so "b617" becomes the bytes 0xb6 and 0x17. The input must
    // have an even length and hex digits only, since std::stoi throws when it finds no digit.
    for (size_t i = 0; i < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
  };
  struct Vector {
    std::string key, data, hex;
  };
  const std::vector<Vector> rfc = {
      {std::string(20, '\x0b'), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
      {"Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
      {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
       "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
  };
  for (const Vector& v : rfc) {
    // The signature is the base64 of the raw digest bytes, not of their hex text, so the vector is
    // decoded first.
    std::string want = fromHex(v.hex);
    EXPECT_EQ(GetSignature(v.data, v.key), base64(reinterpret_cast<const unsigned char*>(want.data()), want.size()))
        << v.data;
  }
  const std::string message(200, 'm');
  // HMAC pads a key of up to 64 bytes with zeros and hashes a longer one down to 20 bytes first,
  // so 64 is the last length used as it is and 65 the first one hashed.
  for (size_t keyLen : {0, 1, 63, 64, 65, 128, 300}) {
    std::string key(keyLen, 'k');
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
         message.size(), mac, &len);
    // The buffer has room for the longest digest; only the len bytes that HMAC reports, 20 for
    // SHA-1, are compared.
    EXPECT_EQ(GetSignature(message, key), base64(mac, len)) << keyLen;
  }
}

TEST(AuthorizeRequest, BearerSignatureOrNothing) {
  struct Case {
    std::optional<std::string> id, secret, sts, token;
    std::string want_prefix;  // "" = no authorization
  };
  // A non-empty token wins even when a key pair is present, as in the first row. An empty token
  // counts as absent and falls back to signing, which needs both id and secret to be non-empty;
  // otherwise the request stays without authorization.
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
    // rfind with position 0 can match only at the start, so this is a prefix test. The signature
    // itself is checked further down.
    EXPECT_EQ(it->second->rfind(c.want_prefix, 0), 0u) << *it->second;
    bool signed_ = c.want_prefix.rfind("zrc ", 0) == 0;
    EXPECT_EQ(r.Headers.count("date"), signed_ ? 1u : 0u);
    if (signed_) {
      EXPECT_EQ(r.Headers["accept"], "application/json");
      EXPECT_EQ(r.Headers["x-zrc-signature-method"], "HMAC-SHA1");
      EXPECT_EQ(r.Headers["x-zrc-signature-version"], "1.0");
      // The signature covers the date that AuthorizeRequest put in, so no fixed value can be
      // expected. It is computed again from the headers the request now carries, without
      // authorization, which did not exist yet when the string was signed. Erasing from a copy
      // keeps the iterator into r valid.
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
  // The closing newline in the pattern shows that the token forms a whole header line of the
  // signed text and is not merely sent along.
  EXPECT_NE(GetStringToSign(check).find("x-zrc-security-token:sts-token\n"), std::string::npos);
}

TEST(NewCredential, AccessKeyAndMessages) {
  // One config is filled in step by step, so each error shows which check comes next: the id
  // before the secret, with an absent id and an empty one giving the same message.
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
  // The key pair is still set here, so the error comes from the missing type alone. A null config
  // is answered with an error as well.
  c.Type = std::nullopt;
  EXPECT_TRUE(NewCredential(&c).err);
  EXPECT_TRUE(NewCredential(nullptr).err);
}

}  // namespace
}  // namespace orvo::credentials
