// The signed query requests of the security token service and the one
// sending step (doAction) shared by the session credential types.
// Pure functions apart from the clock, the random nonce and the network.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "credentials/session.h"
#include "tools/error.h"

namespace orvo::credentials {

using QueryParams = std::map<std::string, std::string>;

// The method, "&%2F&" and the parameters (form-encoded, keys sorted, then
// "+" as "%20", "*" as "%2A", "%7E" as "~") percent-encoded once more.
std::string QueryStringToSign(const std::string& method, const QueryParams& params);
// Standard Base64 of HMAC-SHA1 keyed with secret + "&".
std::string SignQueryHmacSha1(const std::string& stringToSign, const std::string& secret);
// Standard Base64 of an RSA PKCS #1 v1.5 signature over the SHA-256 digest,
// made with the PKCS #8 key whose Base64 text (line breaks allowed) is given.
// A key that does not decode or is not RSA gives the platform's error.
Result<std::string> SignQueryRsaSha256(const std::string& stringToSign, const std::string& privateKey);

// The current UTC time as YYYY-MM-DDThh:mm:ssZ.
std::string QueryTimestamp();
// A random (version 4) UUID as 32 lower-case hex digits.
std::string QueryNonce();
// "DurationSeconds": 3600 when expiration is below 1, else expiration when it
// lies in 900..3600, else the error with the given message.
Result<int64_t> SessionDuration(int64_t expiration, const char* rangeMessage);
// scheme (lower-cased) "://" host "/?" and the form-encoded parameters.
std::string QueryURL(const std::string& scheme, const std::string& host, const QueryParams& params);

// Sends one request with an empty body: every non-empty header ("Host" names
// the host), the runtime's whole-exchange and connect limits in seconds and
// its proxy (none when empty; a proxy URL that does not parse is the error).
// Status 200 gives the body; any other "httpStatus: %d, message = %s".
// With "credential" in DEBUG the request and response lines and headers are
// traced, never the body.
Result<std::string> doAction(const std::string& method, const std::string& url,
                             const std::map<std::string, std::string>& headers, const Runtime& runtime);

// The "credential" element of the comma-separated DEBUG variable; read at
// start, re-read by Reload (tests change it).
bool CredentialDebugEnabled();
void ReloadCredentialDebugSwitch();

}  // namespace orvo::credentials
