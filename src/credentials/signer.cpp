#include "credentials/signer.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace orvo::credentials {

namespace {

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
  std::sort(signed_headers.begin(), signed_headers.end());
  std::string canonical;
  for (const auto& [k, v] : signed_headers) canonical += k + ":" + v + "\n";

  std::string resource = request.Pathname.value_or("");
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

std::string GetSignature(const std::string& stringToSign, const std::string& secret) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha1(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(stringToSign.data()), stringToSign.size(), mac, &len);
  unsigned char out[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  int n = EVP_EncodeBlock(out, mac, static_cast<int>(len));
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
  if (securityToken && !securityToken->empty()) request.Headers["x-zrc-security-token"] = *securityToken;
  request.Headers["date"] = vesk::GetDateUTCString();
  request.Headers["accept"] = "application/json";
  request.Headers["x-zrc-signature-method"] = "HMAC-SHA1";
  request.Headers["x-zrc-signature-version"] = "1.0";
  std::string signature = GetSignature(GetStringToSign(request), *accessKeySecret);
  request.Headers["authorization"] = "zrc " + *accessKeyId + ":" + signature;
}

}  // namespace orvo::credentials
