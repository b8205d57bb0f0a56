// Plain HTTP PUT and GET for the storage links (parts up, ranges down).
//
// Each call uses a fresh libcurl easy handle with default settings: http and
// https only (redirects too), the configured connect and stall limits of
// tools/net_limits.h and no other time limit, proxies from the environment
// as libcurl reads them, a CA bundle named by SSL_CERT_FILE, no connection
// shared with any other call. The request carries exactly the given headers
// (libcurl's own "Accept" and "Expect: 100-continue" are suppressed); a
// header holding a line break is refused. The status is not judged here;
// transport failures come back as errors. Safe to call from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "tools/error.h"

namespace orvo::tools {

struct HTTPResponse {
  long StatusCode = 0;
  std::string Status;                         // reason phrase, e.g. "OK", "Partial Content"
  std::map<std::string, std::string> Header;  // names in lower case; repeated headers joined by ", "
  std::string Body;

  // The header's value, or empty text. name in lower case.
  std::string Get(const std::string& name) const;
};

using HTTPHeader = std::map<std::string, std::string>;

// Fills buf with up to len bytes of the body; returns how many were written.
// Returning 0 before `length` bytes were given, or more than len, aborts the
// transfer with an error.
using BodyReader = std::function<size_t(char* buf, size_t len)>;
// Receives the next bytes of a 2xx response body; returning false aborts
// the transfer with an error.
using BodySink = std::function<bool(const char* data, size_t len)>;

Result<HTTPResponse> HTTPPut(const std::string& url, std::string_view data, const HTTPHeader& header);
Result<HTTPResponse> HTTPGet(const std::string& url, const HTTPHeader& header);

// PUT of a body of `length` bytes drawn from reader as the transfer goes.
Result<HTTPResponse> HTTPPutStream(const std::string& url, int64_t length, const BodyReader& reader,
                                   const HTTPHeader& header);
// GET that hands the body of a 2xx answer to sink as it arrives (Body stays
// empty); the body of any other answer is collected into Body as usual.
Result<HTTPResponse> HTTPGetStream(const std::string& url, const HTTPHeader& header, const BodySink& sink);

}  // namespace orvo::tools
