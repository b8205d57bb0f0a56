// Request signing with HMAC-SHA1 and the choice of authorization per attempt.
// Pure functions; safe from any thread.
#pragma once

#include <optional>
#include <string>

#include "vesk/request.h"

namespace orvo::credentials {

// method, accept, content-md5, content-type, date (one per line), the sorted
// "x-zrc-" headers as "name:value\n", then the path and the raw sorted query.
std::string GetStringToSign(const vesk::Request& request);

// Standard Base64 of HMAC-SHA1(secret, stringToSign).
std::string GetSignature(const std::string& stringToSign, const std::string& secret);

// Authorises one attempt whose other headers are in place: a non-empty access
// token gives "Bearer <token>"; else a complete key pair signs the request
// ("zrc <id>:<signature>", with date, accept and the signature headers);
// else nothing is added.
void AuthorizeRequest(vesk::Request& request, const std::optional<std::string>& accessKeyId,
                      const std::optional<std::string>& accessKeySecret,
                      const std::optional<std::string>& securityToken,
                      const std::optional<std::string>& accessToken);

}  // namespace orvo::credentials
