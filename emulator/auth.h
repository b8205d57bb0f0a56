// Who is calling: signed requests (access key pair, optionally a temporary one with
// its security token) and bearer tokens; and the two token endpoints.
#pragma once

#include <httplib.h>

#include <string>

#include "app.h"

namespace orvo::emu {

// The string to sign rebuilt from a received request: method, accept, content-md5,
// content-type, date, the sorted lower-cased "x-zrc-" headers, then the path with
// its sorted query.
std::string StringToSign(const httplib::Request& req);

// Authenticates an API request; raises ApiError (401/403) when it is refused.
// `signed_out` tells whether the key pair (not a token) was used.
Identity Authenticate(App& app, const httplib::Request& req, bool* signed_out);

// "/v2/user/get_access_token" (signed) and "/v2/oauth/token" (form body).
Reply IssueAccessToken(Call& c);
Reply RefreshAccessToken(App& app, const std::string& form_body);

}  // namespace orvo::emu
