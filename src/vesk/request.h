// The request core: one HTTP exchange described by a Request record, sent
// through the program's one HTTP transport (tools/transport.h).
//
// DoRequest is safe to call from several threads at once. Calls whose pool
// key (getClientTag) is equal share one pooled client: a pool of the
// transport's handles, which keep their connections open between calls. A
// pooled client keeps the settings of the call that initialised it; pooled
// clients live until the process ends.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "tools/error.h"
#include "vesk/runtime.h"
#include "vesk/util.h"

namespace orvo::vesk {

using HeaderMap = std::map<std::string, std::optional<std::string>>;

// One request. Every field is optional; an absent field differs from an empty one.
struct Request {
  std::optional<std::string> Protocol;  // "http" (default) or "https"; lower-cased before use
  std::optional<int64_t> Port;          // overwritten for "http" (80) and "https" (443)
  std::optional<std::string> Method;    // default "GET"
  std::optional<std::string> Pathname;  // starts with "/"
  std::optional<std::string> Domain;    // taken from the "host" header by DoRequest
  HeaderMap Headers;                    // lower-case names; absent values are not sent
  HeaderMap Query;
  std::shared_ptr<ReadStream> Body;     // streamed as is, never copied
};

// One answer. Body holds the bytes received, unread; the caller reads it to
// its end (ReadBody / ReadAsJSON), which closes it.
struct Response {
  std::shared_ptr<ReadStream> Body;
  int StatusCode = 0;
  std::string StatusMessage;  // "404 Not Found"
  HeaderMap Headers;          // lower-case names, first value of each
};

// A call whose connection was lost before any byte of the answer came: the
// service may or may not have run it. Only a call that changes nothing may be
// sent again for it (client/client_operations.h says which). Of kind lost.
class ConnectionLostError : public TextError {
 public:
  explicit ConnectionLostError(std::string text) : TextError(std::move(text), ErrorKind::kLost) {}
};

// Whether err is a ConnectionLostError.
bool LostBeforeTheAnswer(const Error& err);

// Sends the request, once: a call whose kept-alive connection dies under it
// fails with the lost connection (a ConnectionLostError) rather than go out
// again on a new one (the service may have run it), unless nothing of it can
// have reached the service (the connection was found dead before the body was
// written). The retries of the API operations' own loop are theirs
// (vesk/retry.h). Every HTTP status is a success here; errors are request
// creation, transport set-up and send failures, of the transport's kinds
// (tools/transport.h KindOf).
Result<std::shared_ptr<Response>> DoRequest(const Request& request, const RuntimeMap* runtime);

// The URL DoRequest sends to (protocol defaults and port rules applied, the
// sorted form-encoded query appended).
std::string BuildRequestURL(const Request& request);

// The pool key: ignoreSSL, readTimeout, connectTimeout, localAddr, httpProxy,
// httpsProxy, noProxy, socks5Proxy, socks5NetWork and the domain.
std::string getClientTag(const RuntimeObject& runtime, const std::string& domain);

// The proxy URL text for a request of this protocol to this domain, or an
// empty text for none: the transport's one rule (tools::ChooseProxy) with the
// runtime settings as given.
std::string getHttpProxy(const std::string& protocol, const std::string& domain,
                         const RuntimeObject& runtime);

}  // namespace orvo::vesk
