// Plain HTTP PUT and GET for the storage links (parts up, ranges down).
//
// Each thread keeps one libcurl handle for these calls, so a worker that
// sends many parts or fetches many ranges reuses its kept-alive connection
// to the storage; DNS answers and TLS sessions are shared by all threads.
// Every exchange otherwise starts from libcurl's defaults: proxies from the
// environment as libcurl reads them, a CA bundle named by SSL_CERT_FILE, only
// the http and https schemes (no redirects are followed), the process-wide
// connect and stall limits (tools/net_limits.h), and the stop request of
// tools/cancel.h, which aborts an exchange in flight. The request carries
// exactly the given headers (libcurl's own "Accept" and
// "Expect: 100-continue" are suppressed); a header holding a line break is
// refused. The status is not judged here; transport failures come back as
// errors of kind TransportError. Safe to call from any thread.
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
// Told the bytes sent and received so far by one exchange, as they move.
using HTTPProgress = std::function<void(int64_t sent, int64_t received)>;

// Why an exchange failed without an answer.
class TransportError : public TextError {
 public:
  enum class Kind {
    Transient,  // connection refused or lost, nothing moved for the stall time, a body cut short
    Cancelled,  // a stop was asked for (tools/cancel.h)
    Other,      // anything else: a bad link, a refused scheme, a local reader or sink that failed
  };
  TransportError(std::string text, Kind kind) : TextError(std::move(text)), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// Whether err is a transport failure that trying again may mend.
bool IsTransient(const Error& err);
// Whether err is a transport failure because a stop was asked for.
bool IsCancelled(const Error& err);

Result<HTTPResponse> HTTPPut(const std::string& url, std::string_view data, const HTTPHeader& header,
                             const HTTPProgress& progress = nullptr);
Result<HTTPResponse> HTTPGet(const std::string& url, const HTTPHeader& header);

// PUT of a body of `length` bytes drawn from reader as the transfer goes.
Result<HTTPResponse> HTTPPutStream(const std::string& url, int64_t length, const BodyReader& reader,
                                   const HTTPHeader& header, const HTTPProgress& progress = nullptr);
// GET that hands the body of a 2xx answer to sink as it arrives (Body stays
// empty); the body of any other answer is collected into Body as usual.
Result<HTTPResponse> HTTPGetStream(const std::string& url, const HTTPHeader& header, const BodySink& sink,
                                   const HTTPProgress& progress = nullptr);

}  // namespace orvo::tools
