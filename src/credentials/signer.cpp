/*
 * Turns a request into a canonical text, computes the HMAC-SHA1 of that text and stores the result
 * in the request's authorization header. AuthorizeRequest drives the rest: it first sets the
 * headers that take part in the signature, then passes the text from GetStringToSign to
 * GetSignature. Nothing is kept between calls; the request passed in is the only thing changed.
 * The text is read from the request as it stands, so a later change to its method, path, query or
 * signed headers leaves a signature that no longer matches.
 */
#include "credentials/signer.h"

// OpenSSL's direct SHA-1 functions (deprecated in 3.0 in favour of EVP):
// an EVP digest costs the process ~0.7 ms of provider set-up on its first
// use, more than the whole signing of a listing; the direct functions do not
// go through providers. HMAC (RFC 2104) is built on them below.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace orvo::credentials {

namespace {

// An absent header and one without a value both give empty text, so its line in the string to sign
// stays, only empty.
std::string HeaderValue(const vesk::Request& r, const char* name) {
  auto it = r.Headers.find(name);
  return it != r.Headers.end() && it->second ? *it->second : std::string();
}

}  // namespace

std::string GetStringToSign(const vesk::Request& request) {
  std::vector<std::pair<std::string, std::string>> signed_headers;
  for (const auto& [name, value] : request.Headers) {
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower.rfind("x-zrc-", 0) == 0) signed_headers.emplace_back(lower, value.value_or(""));
  }
  // Sorted on the lower-cased names because lower-casing can change the order: "X-Zrc-B" precedes
  // "x-zrc-a" in byte order but must follow it here.
  std::sort(signed_headers.begin(), signed_headers.end());
  std::string canonical;
  for (const auto& [k, v] : signed_headers) canonical += k + ":" + v + "\n";

  std::string resource = request.Pathname.value_or("");
  // A parameter with no value or an empty one adds its key alone, without "=": path "/p" with a=1
  // and an empty b gives "/p?a=1&b".
  if (!request.Query.empty()) {
    resource += '?';
    bool first = true;
    for (const auto& [k, v] : request.Query) {  // byte order of keys
      if (!first) resource += '&';
      first = false;
      resource += k;
      if (v && !v->empty()) resource += "=" + *v;
    }
  }
  return request.Method.value_or("") + "\n" + HeaderValue(request, "accept") + "\n" +
         HeaderValue(request, "content-md5") + "\n" + HeaderValue(request, "content-type") + "\n" +
         HeaderValue(request, "date") + "\n" + canonical + resource;
}

namespace {

// HMAC-SHA1 of `message` under `key`.
void HmacSha1(const std::string& key, const std::string& message, unsigned char mac[SHA_DIGEST_LENGTH]) {
  // The zero fill pads a short key to the 64-byte block. A longer key is replaced by its 20-byte
  // digest, which leaves 44 zero bytes.
  unsigned char block[SHA_CBLOCK] = {};
  if (key.size() > SHA_CBLOCK) {
    SHA1(reinterpret_cast<const unsigned char*>(key.data()), key.size(), block);
  } else {
    std::memcpy(block, key.data(), key.size());
  }
  unsigned char inner[SHA_CBLOCK], outer[SHA_CBLOCK];
  for (size_t i = 0; i < SHA_CBLOCK; ++i) {
    inner[i] = static_cast<unsigned char>(block[i] ^ 0x36);
    outer[i] = static_cast<unsigned char>(block[i] ^ 0x5c);
  }
  unsigned char innerHash[SHA_DIGEST_LENGTH];
  SHA_CTX ctx;
  SHA1_Init(&ctx);
  SHA1_Update(&ctx, inner, sizeof inner);
  SHA1_Update(&ctx, message.data(), message.size());
  SHA1_Final(innerHash, &ctx);
  // SHA1_Final ends the inner hash, so the context must be initialised again before the outer one.
  SHA1_Init(&ctx);
  SHA1_Update(&ctx, outer, sizeof outer);
  SHA1_Update(&ctx, innerHash, sizeof innerHash);
  SHA1_Final(mac, &ctx);
  // These blocks hold the key or values derived from it. OPENSSL_cleanse is used because a plain
  // memset just before the return could be optimised away.
  OPENSSL_cleanse(block, sizeof block);
  OPENSSL_cleanse(inner, sizeof inner);
  OPENSSL_cleanse(outer, sizeof outer);
}

}  // namespace

std::string GetSignature(const std::string& stringToSign, const std::string& secret) {
  unsigned char mac[SHA_DIGEST_LENGTH];
  HmacSha1(secret, stringToSign, mac);
  // For the 20-byte digest this is 4 * 7 + 1 = 29: 28 characters and the terminating NUL that
  // EVP_EncodeBlock writes but does not count in n.
  unsigned char out[4 * ((SHA_DIGEST_LENGTH + 2) / 3) + 1];
  int n = EVP_EncodeBlock(out, mac, SHA_DIGEST_LENGTH);
  return std::string(reinterpret_cast<char*>(out), static_cast<size_t>(n));
}

void AuthorizeRequest(vesk::Request& request, const std::optional<std::string>& accessKeyId,
                      const std::optional<std::string>& accessKeySecret,
                      const std::optional<std::string>& securityToken,
                      const std::optional<std::string>& accessToken) {
  if (accessToken && !accessToken->empty()) {
    request.Headers["authorization"] = "Bearer " + *accessToken;
    return;
  }
  if (!accessKeyId || accessKeyId->empty() || !accessKeySecret || accessKeySecret->empty()) return;
  // Must be set before signing, as must the headers below: its "x-zrc-" prefix puts it into the
  // signed text.
  if (securityToken && !securityToken->empty()) request.Headers["x-zrc-security-token"] = *securityToken;
  request.Headers["date"] = vesk::GetDateUTCString();
  request.Headers["accept"] = "application/json";
  request.Headers["x-zrc-signature-method"] = "HMAC-SHA1";
  request.Headers["x-zrc-signature-version"] = "1.0";
  std::string signature = GetSignature(GetStringToSign(request), *accessKeySecret);
  request.Headers["authorization"] = "zrc " + *accessKeyId + ":" + signature;
}

}  // namespace orvo::credentials
