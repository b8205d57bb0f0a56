#include "tools/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "tools/cancel.h"
#include "tools/net_limits.h"
#include "tools/tools.h"

namespace orvo::tools {

namespace {

// A collected answer body (an error page, or a whole GET) larger than this
// ends the exchange: a broken or hostile storage cannot fill the memory.
constexpr size_t kMaxCollectedBody = size_t{64} << 20;

// DNS answers and TLS sessions, shared by the handles of every thread.
class Shared {
 public:
  Shared() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    share_ = curl_share_init();
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, +[](CURL*, curl_lock_data d, curl_lock_access, void* p) {
      static_cast<Shared*>(p)->mu_[d].lock();
    });
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, +[](CURL*, curl_lock_data d, void* p) {
      static_cast<Shared*>(p)->mu_[d].unlock();
    });
  }
  CURLSH* get() const { return share_; }

 private:
  CURLSH* share_;
  std::mutex mu_[CURL_LOCK_DATA_LAST];
};

CURLSH* sharedState() {
  static Shared* shared = new Shared();  // process-wide, never freed
  return shared->get();
}

// The calling thread's handle: its live connections stay open between calls.
class ThreadHandle {
 public:
  // A server that refuses an upload may answer before it has read the
  // body, and what it did not read would be taken as the next request on
  // the same connection: the next exchange opens a new one.
  bool freshNext = false;

  ~ThreadHandle() {
    if (h_ != nullptr) curl_easy_cleanup(h_);
  }
  // The handle with every option back at its default (connections kept).
  CURL* fresh() {
    if (h_ == nullptr) {
      h_ = curl_easy_init();
    } else {
      curl_easy_reset(h_);
    }
    if (h_ != nullptr) curl_easy_setopt(h_, CURLOPT_SHARE, sharedState());
    return h_;
  }

 private:
  CURL* h_ = nullptr;
};

std::string trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
  return std::string(s.substr(b, e - b));
}

// State of one exchange, shared with libcurl's callbacks.
struct Exchange {
  CURL* h = nullptr;
  HTTPResponse resp;
  const BodyReader* reader = nullptr;
  int64_t remaining = 0;
  bool readerFailed = false;
  // A body held in memory (HTTPPut): libcurl may rewind it to send it again
  // on a new connection when a kept-alive one turns out to be closed.
  std::string_view data;
  size_t dataOffset = 0;
  bool inMemory = false;
  const BodySink* sink = nullptr;
  bool sinkFailed = false;
  bool bodyTooLarge = false;
  const HTTPProgress* progress = nullptr;
  StallWatch stall;  // "no byte moved for the stall limit" (tools/net_limits.h)
};

size_t onHeader(char* data, size_t size, size_t n, void* userp) {
  auto* ex = static_cast<Exchange*>(userp);
  std::string_view line(data, size * n);
  if (trim(line).empty()) {  // the blank line that ends a header block
    long code = 0;
    curl_easy_getinfo(ex->h, CURLINFO_RESPONSE_CODE, &code);
    ex->resp.StatusCode = code;
    return size * n;
  }
  if (line.rfind("HTTP/", 0) == 0) {
    // A new status line (after 100 Continue, say) starts the answer afresh.
    ex->resp.Header.clear();
    size_t sp = line.find(' ');
    size_t sp2 = sp == std::string_view::npos ? sp : line.find(' ', sp + 1);
    ex->resp.Status = sp2 == std::string_view::npos ? "" : trim(line.substr(sp2 + 1));
    return size * n;
  }
  size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    std::string name = trim(line.substr(0, colon));
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    std::string value = trim(line.substr(colon + 1));
    auto [it, fresh] = ex->resp.Header.emplace(name, value);
    if (!fresh) it->second += ", " + value;
  }
  return size * n;
}

size_t onBody(char* data, size_t size, size_t n, void* userp) {
  auto* ex = static_cast<Exchange*>(userp);
  size_t len = size * n;
  // The header callback has noted the status by the time the body comes.
  if (ex->sink != nullptr && ex->resp.StatusCode >= 200 && ex->resp.StatusCode < 300) {
    if (!(*ex->sink)(data, len)) {
      ex->sinkFailed = true;
      return 0;
    }
    return len;
  }
  if (ex->resp.Body.size() + len > kMaxCollectedBody) {
    ex->bodyTooLarge = true;
    return 0;
  }
  ex->resp.Body.append(data, len);
  return len;
}

size_t onRead(char* buf, size_t size, size_t n, void* userp) {
  auto* ex = static_cast<Exchange*>(userp);
  size_t want = size * n;
  if (ex->inMemory) {
    size_t got = std::min(want, ex->data.size() - ex->dataOffset);
    std::copy_n(ex->data.data() + ex->dataOffset, got, buf);
    ex->dataOffset += got;
    return got;
  }
  if (ex->remaining <= 0) return 0;
  if (static_cast<int64_t>(want) > ex->remaining) want = static_cast<size_t>(ex->remaining);
  size_t got = (*ex->reader)(buf, want);
  if (got == 0 || got > want) {
    ex->readerFailed = true;
    return CURL_READFUNC_ABORT;
  }
  ex->remaining -= static_cast<int64_t>(got);
  return got;
}

int onSeek(void* userp, curl_off_t offset, int origin) {
  auto* ex = static_cast<Exchange*>(userp);
  if (origin != SEEK_SET || offset < 0 || static_cast<size_t>(offset) > ex->data.size()) return CURL_SEEKFUNC_FAIL;
  ex->dataOffset = static_cast<size_t>(offset);
  return CURL_SEEKFUNC_OK;
}

int onProgress(void* userp, curl_off_t /*dltotal*/, curl_off_t dlnow, curl_off_t /*ultotal*/, curl_off_t ulnow) {
  auto* ex = static_cast<Exchange*>(userp);
  if (Cancelled()) return 1;
  if (ex->progress != nullptr && *ex->progress) (*ex->progress)(ulnow, dlnow);
  curl_off_t ready = 0;  // microseconds until the transfer began; 0 while still connecting
  curl_easy_getinfo(ex->h, CURLINFO_PRETRANSFER_TIME_T, &ready);
  return ex->stall.Stalled(dlnow + ulnow, ready != 0) ? 1 : 0;
}

// Reason phrases for answers whose status line carries none (HTTP/2).
const char* reasonPhrase(long code) {
  switch (code) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 412: return "Precondition Failed";
    case 416: return "Requested Range Not Satisfiable";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

bool hasLineBreak(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

Error checkURL(const std::string& url) {
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u) return Error::New("parse \"" + HideLinkSecrets(url) + "\": out of memory");
  CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0);
  if (rc != CURLUE_OK) return Error::New("parse \"" + HideLinkSecrets(url) + "\": " + curl_url_strerror(rc));
  return Error();
}

TransportError::Kind kindOf(CURLcode rc) {
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_SEND_FAIL_REWIND:
      return TransportError::Kind::Transient;
    default:
      return TransportError::Kind::Other;
  }
}

Result<HTTPResponse> perform(const char* method, const std::string& url, const HTTPHeader& header, Exchange& ex,
                             int64_t length) {
  auto fail = [&](std::string why, TransportError::Kind kind) -> Result<HTTPResponse> {
    return {HTTPResponse{},
            Error::Make<TransportError>(std::string(method) + " \"" + HideLinkSecrets(url) + "\": " + why, kind)};
  };
  sharedState();  // libcurl's global set-up comes first
  if (Error e = checkURL(url)) return {HTTPResponse{}, e};
  bool ownAccept = false, ownExpect = false;
  for (const auto& [k, v] : header) {
    // A line break would let a value smuggle further headers into the request.
    if (k.empty() || hasLineBreak(k) || hasLineBreak(v) || k.find(':') != std::string::npos) {
      return {HTTPResponse{}, Error::New(std::string(method) + " \"" + HideLinkSecrets(url) +
                                         "\": invalid header field \"" + k + "\"")};
    }
    std::string lower = k;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) { return std::tolower(ch); });
    ownAccept = ownAccept || lower == "accept";
    ownExpect = ownExpect || lower == "expect";
  }
  if (Cancelled()) return fail(kCancelledText, TransportError::Kind::Cancelled);
  thread_local ThreadHandle handle;
  CURL* c = handle.fresh();
  if (c == nullptr) return fail("cannot create an HTTP handle", TransportError::Kind::Other);
  ex.h = c;
  if (handle.freshNext) curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
  handle.freshNext = false;
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // Links come from the service: only the web's own schemes, and no redirects.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  // The configured limits: connection set-up here, and a transfer that
  // stalls in onProgress (the only stall check, so the failure always names
  // the stall).
  const NetLimits limits = GetNetLimits();
  ex.stall = StallWatch(limits.stallSeconds);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(limits.connectSeconds));
  // The platform's way of naming a custom CA bundle, as Go's TLS stack reads it.
  if (const char* ca = std::getenv("SSL_CERT_FILE"); ca != nullptr && *ca != '\0') {
    curl_easy_setopt(c, CURLOPT_CAINFO, ca);
  }
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &ex);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &ex);
  // Storage bodies are megabytes: larger transfer buffers mean far fewer callbacks
  // (and local writes) per range or part than libcurl's 16 KiB / 64 KiB defaults.
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 512L * 1024);
  curl_easy_setopt(c, CURLOPT_UPLOAD_BUFFERSIZE, 1024L * 1024);
  curl_slist* raw = nullptr;
  // libcurl adds these by itself; the exchange carries only what was asked.
  if (!ownAccept) raw = curl_slist_append(raw, "Accept:");
  if (!ownExpect) raw = curl_slist_append(raw, "Expect:");
  for (const auto& [k, v] : header) {
    std::string line = v.empty() ? k + ";" : k + ": " + v;
    raw = curl_slist_append(raw, line.c_str());
  }
  std::unique_ptr<curl_slist, SlistDeleter> list(raw);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
  if (ex.reader != nullptr || ex.inMemory) {
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(length));
    curl_easy_setopt(c, CURLOPT_READFUNCTION, onRead);
    curl_easy_setopt(c, CURLOPT_READDATA, &ex);
    if (ex.inMemory) {
      curl_easy_setopt(c, CURLOPT_SEEKFUNCTION, onSeek);
      curl_easy_setopt(c, CURLOPT_SEEKDATA, &ex);
    }
  }
  CURLcode rc = curl_easy_perform(c);
  // The list goes with this call; the handle must not point at it afterwards.
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
  if (rc != CURLE_OK) {
    handle.freshNext = true;  // the connection's state is unknown
    if (Cancelled()) return fail(kCancelledText, TransportError::Kind::Cancelled);
    if (ex.readerFailed) return fail("the body reader stopped early", TransportError::Kind::Other);
    if (ex.sinkFailed) return fail("the body sink refused the data", TransportError::Kind::Other);
    if (ex.stall.fired()) {
      return fail("stalled: no byte moved for " + std::to_string(limits.stallSeconds) + " s",
                  TransportError::Kind::Transient);
    }
    if (ex.bodyTooLarge) {
      return fail("the answer's body is larger than " + std::to_string(kMaxCollectedBody) + " bytes",
                  TransportError::Kind::Other);
    }
    return fail(curl_easy_strerror(rc), kindOf(rc));
  }
  long code = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
  ex.resp.StatusCode = code;
  if ((ex.reader != nullptr || ex.inMemory) && (code < 200 || code >= 300)) handle.freshNext = true;
  if (ex.resp.Status.empty()) ex.resp.Status = reasonPhrase(code);
  return {std::move(ex.resp), Error()};
}

}  // namespace

bool IsTransient(const Error& err) {
  auto* t = err.as<TransportError>();
  return t != nullptr && t->kind() == TransportError::Kind::Transient;
}

bool IsCancelled(const Error& err) {
  auto* t = err.as<TransportError>();
  return t != nullptr && t->kind() == TransportError::Kind::Cancelled;
}

std::string HTTPResponse::Get(const std::string& name) const {
  auto it = Header.find(name);
  return it == Header.end() ? std::string() : it->second;
}

Result<HTTPResponse> HTTPPut(const std::string& url, std::string_view data, const HTTPHeader& header,
                             const HTTPProgress& progress) {
  Exchange ex;
  ex.data = data;
  ex.inMemory = true;
  ex.progress = &progress;
  return perform("Put", url, header, ex, static_cast<int64_t>(data.size()));
}

Result<HTTPResponse> HTTPGet(const std::string& url, const HTTPHeader& header) {
  Exchange ex;
  return perform("Get", url, header, ex, 0);
}

Result<HTTPResponse> HTTPPutStream(const std::string& url, int64_t length, const BodyReader& reader,
                                   const HTTPHeader& header, const HTTPProgress& progress) {
  Exchange ex;
  ex.reader = &reader;
  ex.remaining = length;
  ex.progress = &progress;
  return perform("Put", url, header, ex, length);
}

Result<HTTPResponse> HTTPGetStream(const std::string& url, const HTTPHeader& header, const BodySink& sink,
                                   const HTTPProgress& progress) {
  Exchange ex;
  ex.sink = &sink;
  ex.progress = &progress;
  return perform("Get", url, header, ex, 0);
}

}  // namespace orvo::tools
