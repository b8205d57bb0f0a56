// The program's one HTTP transport, over libcurl: what the request core's API
// calls and token requests (vesk/request.h) and the storage links (the
// exchanges of tools/http.h) are sent with.
//
// Connections: pools of libcurl handles, one pool per key (the caller names
// it for the settings and the host its exchanges share; a key's settings are
// fixed by the first exchange that makes them); a handle keeps its
// connections alive between exchanges, and every handle of the process shares
// one cache of DNS answers and TLS sessions. Pools live until the process ends.
//
// Every exchange: only the http and https schemes, no redirects followed; the
// proxy its settings name and no other (libcurl's own reading of the
// environment is off; ChooseProxy is the one rule); the configured connect and
// stall limits (tools/net_limits.h); the stop request of tools/cancel.h, which
// aborts an exchange in flight; exactly the headers given (libcurl's own
// "Accept", "Expect: 100-continue" and a POST's form content type are left
// out). The status of an answer is not judged here. After a failure, or after
// an upload answered outside 2xx (the server may not have read the body, and
// what it left would be taken as the next request), the handle's next
// exchange opens a new connection.
//
// Safe to call from any thread; an HttpExchange belongs to one call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/error.h"

namespace orvo::tools {

class BandwidthLimit;

// What the handles of one pool are made with.
struct TransportSettings {
  bool verify = true;            // the server's TLS certificate is checked
  std::string caFile;            // a CA bundle instead of the system's ("" none)
  int64_t timeoutMs = 0;         // limit of the whole exchange; 0 none
  int64_t connectTimeoutMs = 0;  // limit of setting up a connection; 0: the configured one
  std::string localAddr;         // the local address connections are bound to ("" any)
  std::string proxy;             // the proxy URL (http, https or socks5h); "" for none
  std::string preProxy;          // a SOCKS5 proxy in front of proxy ("" none)
  int ipVersion = 0;             // 4 or 6: only that version; 0 either
  bool http11 = false;           // HTTP/1.1 only (else HTTP/2 where TLS offers it)
};

// The explicit proxy settings of a call; "" for each means "not given".
struct ProxySettings {
  std::string httpProxy, httpsProxy, noProxy;
};

// The one proxy rule: the proxy URL text for a request of this scheme to this
// host, "" for none. The bypass list is noProxy, else the environment's
// NO_PROXY, else no_proxy, split at ","; an element equal to host (exactly:
// host as the address names it, with its port when it has one) means no
// proxy. Otherwise for "https" httpsProxy, else HTTPS_PROXY, else
// https_proxy; for any other scheme httpProxy, else HTTP_PROXY, else http_proxy.
std::string ChooseProxy(const std::string& scheme, const std::string& host, const ProxySettings& given);

// A URL text as libcurl reads it (the scheme replaced by schemeOverride when
// given), normalised; the error "parse \"<text>\": <reason>" when it is none.
Result<std::string> ParseURL(const std::string& text, const char* schemeOverride = nullptr);

// What is wrong with a URL text as libcurl reads it ("" when nothing is):
// with anyScheme a scheme libcurl does not speak is no fault of the text.
std::string URLError(const std::string& text, bool anyScheme);

// The scheme ("http") and the host as the URL names it, with its port when it
// names one ("127.0.0.1:8080", "[::1]:80"); empty texts for a URL that does not parse.
std::pair<std::string, std::string> SchemeAndHost(const std::string& url);

// One line of an answer's head as the transport reads it.
struct HeaderLine {
  enum class Type {
    kStatus,  // "HTTP/1.1 200 OK": a new answer begins (after 1xx answers too); text holds the line
    kField,   // "Name: value": name as sent, value without the blanks around it
    kEnd,     // the blank line that ends the head
    kOther,   // anything else (a folded continuation, a line without a colon)
  };
  Type type = Type::kOther;
  std::string name;   // kField
  std::string value;  // kField: the value; kStatus: the whole line
};
// Reads one line (its line end included or not).
HeaderLine ParseHeaderLine(std::string_view line);

// The answer an exchange got.
struct HttpAnswer {
  long status = 0;
  std::string statusLine;  // the last status line, without its line end
  std::vector<std::pair<std::string, std::string>> headers;  // of the last answer, in arrival order
  std::string body;        // what was collected (a sink's bytes are not)

  // The status line after its protocol ("404 Not Found"); the code alone when
  // there is no line.
  std::string StatusText() const;
  // The reason phrase of the status line ("Not Found"), or the standard one
  // for the code when the line has none (HTTP/2 answers).
  std::string Reason() const;
};

// Why an exchange got no answer.
enum class TransportFailure {
  kNone,           // an answer came, whatever its status
  kInvalidHeader,  // a header name or value that would break the request (invalidHeader names it)
  kNoHandle,       // no libcurl handle could be made
  kCancelled,      // a stop was asked for
  kStalled,        // no byte moved for the stall limit
  kTooLong,        // the collected body would pass maxBody bytes
  kReader,         // the body reader failed (readerError) or stopped before length bytes
  kSink,           // the sink refused the bytes
  kResendRefused,  // a once exchange's connection died under it: libcurl would have sent it again
  kLibrary,        // libcurl's own failure (curlCode, curlText, detail)
};

// Draws the next bytes of a request body: up to len bytes into buf; 0 at its end.
using RequestReader = std::function<Result<size_t>(char* buf, size_t len)>;
// Receives the next bytes of a 2xx answer's body; false aborts the exchange.
using AnswerSink = std::function<bool(const char* data, size_t len)>;
// Told the bytes sent and received so far, as they move.
using TransferProgress = std::function<void(int64_t sent, int64_t received)>;

// One exchange: the request, how it is sent, and what came of it.
struct HttpExchange {
  std::string method = "GET";  // "PUT" with a body is an upload; others with a body are POSTed
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // sent as given; "" sends an empty value
  std::optional<std::string_view> data;  // a body in memory (it may be sent again from its start)
  RequestReader reader;                  // or a body drawn as it goes
  int64_t length = -1;                   // the reader's bytes; -1: unknown (sent in chunks)
  // Never sent twice: when its kept-alive connection dies under it after any
  // of it may have gone out, libcurl's own second send is refused
  // (kResendRefused); only a request nothing of which can have reached the
  // other side goes again.
  bool once = false;
  bool bulk = false;                     // large transfer buffers (storage bodies of megabytes)
  size_t maxBody = size_t{64} << 20;     // the most bytes collected into answer.body
  AnswerSink sink;                       // takes a 2xx answer's body instead of answer.body
  TransferProgress progress;
  // Paces the body bytes, sent and received, while it holds a rate
  // (tools/bandwidth.h: in steps, each waited for in libcurl's read or
  // write callback); nullptr: no limit.
  BandwidthLimit* limit = nullptr;

  // What came of it.
  HttpAnswer answer;
  TransportFailure failure = TransportFailure::kNone;
  bool answerBegan = false;  // a status line came
  bool connected = false;    // a connection was set up
  std::string invalidHeader;
  Error readerError;
  int curlCode = 0;
  std::string curlText;      // libcurl's text for curlCode
  std::string detail;        // libcurl's more detailed text of the failure ("" when it gave none)
  int64_t stallSeconds = 0;  // the stall limit in force
};

using SettingsMaker = std::function<Result<TransportSettings>()>;

// Makes the settings of the pool named key when it has none yet: settings()
// is asked only then; its error is returned and the pool asks again next time.
Error PreparePool(const std::string& key, const SettingsMaker& settings);

// Sends x with the handles of the pool named key (PreparePool first; its
// error is returned, nothing sent). Any other outcome is in x (x.failure).
Error Perform(const std::string& key, const SettingsMaker& settings, HttpExchange& x);

// Whether x failed because its connection broke while the request went out
// or before any of its answer came (a send or receive failure, or nothing
// received): the other side may or may not have run it.
bool DroppedBeforeTheAnswer(const HttpExchange& x);

// The kind of an exchange that failed without an answer (kOther for none):
// transient when nothing reached the other side (its host or proxy could not
// be resolved or reached, the connection or its TLS could not be set up),
// lost when the request may have reached it (the connection broke or went
// silent, a once exchange's second send refused), cancelled for a stop,
// refused for what will not pass (a bad link or scheme, a certificate not
// trusted, a header refused, an answer too long), the reader's error's kind,
// other for the rest.
ErrorKind KindOf(const HttpExchange& x);

// The kind of an answer's status, when it is not a success: transient for
// 408, 429 and 5xx, conflict for 409, refused for the rest. (A 404 answer is
// refused, not "not found": the service answers 404 for an unknown API and
// for a folder listing of a file too.)
ErrorKind KindOfStatus(long status);

}  // namespace orvo::tools
