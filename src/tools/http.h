// Plain HTTP PUT and GET for the storage links (parts up, ranges down), and
// what the storage's answers mean.
//
// The exchanges go through the program's one transport (tools/transport.h):
// one pool of kept-alive connections per link host, shared by all threads
// (DNS answers and TLS sessions shared with the API calls), the proxy the
// one rule gives for the link's scheme and host (ChooseProxy: the same rule
// as the API calls' with no settings of their own), a CA bundle named by
// SSL_CERT_FILE, only the http and https schemes (no redirects are followed),
// the process-wide connect and stall limits (tools/net_limits.h), and the
// stop request of tools/cancel.h, which aborts an exchange in flight. The
// request carries exactly the given headers; a header holding a line break
// is refused. A link may be sent again by the transport from its start when
// a kept-alive connection turns out to be closed (a part or a range may go
// twice). The status is not judged here; a failure without an answer is an
// error of the transport's kind (transient, lost, cancelled, refused, ...).
// Safe to call from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "tools/error.h"

namespace orvo::tools {

class BandwidthLimit;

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
// Told the bytes sent and received so far by one exchange, as they move.
using HTTPProgress = std::function<void(int64_t sent, int64_t received)>;

// limit: paces the body bytes (tools/bandwidth.h); nullptr for none.
Result<HTTPResponse> HTTPPut(const std::string& url, std::string_view data, const HTTPHeader& header,
                             const HTTPProgress& progress = nullptr, BandwidthLimit* limit = nullptr);
Result<HTTPResponse> HTTPGet(const std::string& url, const HTTPHeader& header);

// PUT of a body of `length` bytes drawn from reader as the transfer goes.
Result<HTTPResponse> HTTPPutStream(const std::string& url, int64_t length, const BodyReader& reader,
                                   const HTTPHeader& header, const HTTPProgress& progress = nullptr,
                                   BandwidthLimit* limit = nullptr);
// GET that hands the body of a 2xx answer to sink as it arrives (Body stays
// empty); the body of any other answer is collected into Body as usual.
Result<HTTPResponse> HTTPGetStream(const std::string& url, const HTTPHeader& header, const BodySink& sink,
                                   const HTTPProgress& progress = nullptr, BandwidthLimit* limit = nullptr);

// What the storage answers in the body of a request to a link that has expired.
inline constexpr const char* kLinkExpiredMarker = "<Message>Request has expired.</Message>";

// The error of a storage answer that is not the one asked for: the text
// "status:<code>, body:<body>", the body's line ends (and the indentation
// after them) turned into single blanks so the error stays one line; of kind
// link expired when the body holds kLinkExpiredMarker, else of the status's
// kind (tools/transport.h KindOfStatus).
Error StorageAnswerError(long status, const std::string& body);

}  // namespace orvo::tools
