#include "tools/http.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "tools/cancel.h"
#include "tools/gofmt.h"
#include "tools/tools.h"
#include "tools/transport.h"

namespace orvo::tools {

namespace {

// The pool of a link's scheme and host: the settings every exchange with it
// starts from (no limits or proxies of its own beyond the one rule).
Result<TransportSettings> linkSettings(const std::string& scheme, const std::string& host) {
  TransportSettings s;
  if (const char* ca = std::getenv("SSL_CERT_FILE"); ca != nullptr && *ca != '\0') s.caFile = ca;
  std::string proxy = ChooseProxy(scheme, host, ProxySettings{});
  if (!proxy.empty()) {
    auto [url, err] = ParseURL(proxy);
    if (err) return {s, err};
    s.proxy = url;
  }
  return {s, Error()};
}

Result<HTTPResponse> exchange(const char* method, const std::string& url, const HTTPHeader& header,
                              HttpExchange& x) {
  std::string shown = HideLinkSecrets(url);
  auto fail = [&](const std::string& why, ErrorKind kind) -> Result<HTTPResponse> {
    return {HTTPResponse{}, Error::New(std::string(method) + " \"" + shown + "\": " + why, kind)};
  };
  if (std::string why = URLError(url, /*anyScheme=*/false); !why.empty()) {
    return {HTTPResponse{}, Error::New("parse \"" + shown + "\": " + why, ErrorKind::kRefused)};
  }
  auto [scheme, host] = SchemeAndHost(url);
  x.method = std::string(method) == "Put" ? "PUT" : "GET";
  x.url = url;
  for (const auto& [k, v] : header) x.headers.emplace_back(k, v);
  x.bulk = true;
  if (Error e = Perform("link\n" + scheme + "://" + host, [&] { return linkSettings(scheme, host); }, x)) {
    return {HTTPResponse{}, e};
  }
  switch (x.failure) {
    case TransportFailure::kNone:
      break;
    case TransportFailure::kInvalidHeader:
      return fail("invalid header field \"" + x.invalidHeader + "\"", KindOf(x));
    case TransportFailure::kNoHandle:
      return fail("cannot create an HTTP handle", KindOf(x));
    case TransportFailure::kCancelled:
      return fail(kCancelledText, KindOf(x));
    case TransportFailure::kReader:
      return fail("the body reader stopped early", KindOf(x));
    case TransportFailure::kSink:
      return fail("the body sink refused the data", KindOf(x));
    case TransportFailure::kStalled:
      return fail("stalled: no byte moved for " + std::to_string(x.stallSeconds) + " s", KindOf(x));
    case TransportFailure::kTooLong:
      return fail("the answer's body is larger than " + std::to_string(x.maxBody) + " bytes", KindOf(x));
    case TransportFailure::kResendRefused:
    case TransportFailure::kLibrary:
      return fail(x.curlText, KindOf(x));
  }
  HTTPResponse resp;
  resp.StatusCode = x.answer.status;
  resp.Status = x.answer.Reason();
  for (auto& [name, value] : x.answer.headers) {
    std::string key = name;
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
    auto [it, fresh] = resp.Header.emplace(key, value);
    if (!fresh) it->second += ", " + value;
  }
  resp.Body = std::move(x.answer.body);
  return {std::move(resp), Error()};
}

}  // namespace

std::string HTTPResponse::Get(const std::string& name) const {
  auto it = Header.find(name);
  return it == Header.end() ? std::string() : it->second;
}

Result<HTTPResponse> HTTPPut(const std::string& url, std::string_view data, const HTTPHeader& header,
                             const HTTPProgress& progress, BandwidthLimit* limit) {
  HttpExchange x;
  x.data = data;
  x.progress = progress;
  x.limit = limit;
  return exchange("Put", url, header, x);
}

Result<HTTPResponse> HTTPGet(const std::string& url, const HTTPHeader& header) {
  HttpExchange x;
  return exchange("Get", url, header, x);
}

Result<HTTPResponse> HTTPPutStream(const std::string& url, int64_t length, const BodyReader& reader,
                                   const HTTPHeader& header, const HTTPProgress& progress, BandwidthLimit* limit) {
  HttpExchange x;
  x.reader = [&reader](char* buf, size_t len) -> Result<size_t> { return {reader(buf, len), Error()}; };
  x.length = length;
  x.progress = progress;
  x.limit = limit;
  return exchange("Put", url, header, x);
}

Result<HTTPResponse> HTTPGetStream(const std::string& url, const HTTPHeader& header, const BodySink& sink,
                                   const HTTPProgress& progress, BandwidthLimit* limit) {
  HttpExchange x;
  x.sink = sink;
  x.progress = progress;
  x.limit = limit;
  return exchange("Get", url, header, x);
}

Error StorageAnswerError(long status, const std::string& body) {
  std::string flat;
  for (size_t i = 0; i < body.size(); ++i) {
    if (body[i] != '\r' && body[i] != '\n') {
      flat.push_back(body[i]);
      continue;
    }
    while (i + 1 < body.size() && std::strchr("\r\n \t", body[i + 1])) ++i;
    if (!flat.empty() && i + 1 < body.size()) flat.push_back(' ');
  }
  ErrorKind kind =
      body.find(kLinkExpiredMarker) != std::string::npos ? ErrorKind::kLinkExpired : KindOfStatus(status);
  return Error::New(GoSprintf("status:%v, body:%v", static_cast<int64_t>(status), flat), kind);
}

}  // namespace orvo::tools
