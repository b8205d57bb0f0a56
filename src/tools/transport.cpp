#include "tools/transport.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "tools/bandwidth.h"
#include "tools/cancel.h"
#include "tools/net_limits.h"

namespace orvo::tools {

namespace {

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string envOr(const char* upper, const char* lowerName) {
  const char* v = std::getenv(upper);
  if (v != nullptr && *v != '\0') return v;
  v = std::getenv(lowerName);
  return v != nullptr ? v : "";
}

bool blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// The one cache of DNS answers and TLS sessions every handle shares (libcurl
// checks a session's TLS settings before it reuses one).
class Share {
 public:
  Share() {
    curl_global_init(CURL_GLOBAL_ALL);
    share_ = curl_share_init();
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, +[](CURL*, curl_lock_data d, curl_lock_access, void* p) {
      static_cast<Share*>(p)->mu_[d].lock();
    });
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, +[](CURL*, curl_lock_data d, void* p) {
      static_cast<Share*>(p)->mu_[d].unlock();
    });
  }
  CURLSH* get() const { return share_; }

 private:
  CURLSH* share_;
  std::mutex mu_[CURL_LOCK_DATA_LAST];
};

CURLSH* theShare() {
  static Share* share = new Share();  // process-wide, never freed
  return share->get();
}

// A reusable libcurl handle and what its next exchange must know.
struct Handle {
  CURL* h = nullptr;
  bool freshNext = false;  // open a new connection (the state of the last one is not known)
};

// The handles of one key: reused last in, first out, so a lone caller keeps
// to one connection.
struct Pool {
  std::mutex initMu;         // held only while the settings are made
  bool initialized = false;  // GUARDED_BY(initMu); settings are read-only once it is set
  TransportSettings settings;

  std::mutex idleMu;
  std::vector<Handle> idle;  // GUARDED_BY(idleMu)

  Handle Acquire() {
    {
      std::lock_guard l(idleMu);
      if (!idle.empty()) {
        Handle h = idle.back();
        idle.pop_back();
        return h;
      }
    }
    Handle h;
    h.h = curl_easy_init();
    if (h.h != nullptr) curl_easy_setopt(h.h, CURLOPT_SHARE, theShare());  // kept across curl_easy_reset
    return h;
  }
  void Release(Handle h) {
    std::lock_guard l(idleMu);
    idle.push_back(h);
  }
};

Pool& poolOf(const std::string& key) {
  static std::shared_mutex mu;
  static auto* pools = new std::unordered_map<std::string, std::unique_ptr<Pool>>();  // never freed
  {
    std::shared_lock l(mu);
    if (auto it = pools->find(key); it != pools->end()) return *it->second;
  }
  std::unique_lock l(mu);
  auto& slot = (*pools)[key];
  if (!slot) slot = std::make_unique<Pool>();
  return *slot;
}

// An answer's announced length sizes its buffer at once, so the body is not
// copied again each time the buffer grows (up to kMaxBodyReserve ahead).
constexpr size_t kMaxBodyReserve = size_t{8} << 20;

// The state of one exchange shared with libcurl's callbacks.
struct Call {
  HttpExchange* x = nullptr;
  CURL* h = nullptr;
  bool bodyExpected = true;  // false for HEAD: its Content-Length announces no bytes
  // The request body.
  size_t dataOffset = 0;
  int64_t remaining = -1;       // reader bytes still to give (-1: unknown length)
  int attempts = 0;             // sends libcurl began (onPrerequest)
  bool bodyRead = false;        // the body was asked for bytes
  bool resendRefused = false;
  bool readerStopped = false;
  bool sinkRefused = false;
  bool tooLong = false;
  StallWatch stall;
};

bool success(long status) { return status >= 200 && status < 300; }

// Up to want bytes of the request body into buf, or CURL_READFUNC_ABORT.
size_t drawBody(Call* c, char* buf, size_t want) {
  HttpExchange& x = *c->x;
  if (x.data) {
    size_t got = std::min(want, x.data->size() - c->dataOffset);
    std::copy_n(x.data->data() + c->dataOffset, got, buf);
    c->dataOffset += got;
    return got;
  }
  if (c->remaining == 0) return 0;
  if (c->remaining > 0 && static_cast<int64_t>(want) > c->remaining) want = static_cast<size_t>(c->remaining);
  auto [got, err] = x.reader(buf, want);
  if (err) {
    x.readerError = err;
    return CURL_READFUNC_ABORT;
  }
  if (got > want || (got == 0 && c->remaining > 0)) {
    c->readerStopped = true;
    return CURL_READFUNC_ABORT;
  }
  if (c->remaining > 0) c->remaining -= static_cast<int64_t>(got);
  return got;
}

size_t onRead(char* buf, size_t size, size_t n, void* p) {
  auto* c = static_cast<Call*>(p);
  HttpExchange& x = *c->x;
  size_t want = size * n;
  c->bodyRead = true;
  // Under a limit the body goes a step at a time, each step's bytes waited for.
  size_t step = x.limit != nullptr ? x.limit->Step() : 0;
  if (step != 0) want = std::min(want, step);
  size_t got = drawBody(c, buf, want);
  if (step != 0 && got != CURL_READFUNC_ABORT && got > 0 && !x.limit->Take(got)) return CURL_READFUNC_ABORT;
  return got;
}

// libcurl rewinds a body to send it again on a new connection when a
// kept-alive one died under it. A body in memory goes again from its start;
// a once exchange refuses (the other side may have run it).
int onSeek(void* p, curl_off_t offset, int origin) {
  auto* c = static_cast<Call*>(p);
  if (c->x->once) {
    c->resendRefused = true;
    return CURL_SEEKFUNC_FAIL;
  }
  if (origin != SEEK_SET || offset < 0 || static_cast<size_t>(offset) > c->x->data->size()) return CURL_SEEKFUNC_FAIL;
  c->dataOffset = static_cast<size_t>(offset);
  return CURL_SEEKFUNC_OK;
}

// Before each send of a once exchange: a second send is refused when the
// first may have reached the other side: its body was asked for bytes (what
// it gave may have gone out), or, without a body, its head went out.
int onPrerequest(void* p, char* /*ip*/, char* /*local_ip*/, int /*port*/, int /*local_port*/) {
  auto* c = static_cast<Call*>(p);
  if (c->attempts++ == 0) return CURL_PREREQFUNC_OK;
  long headBytes = 0;
  curl_easy_getinfo(c->h, CURLINFO_REQUEST_SIZE, &headBytes);
  bool hasBody = c->x->data || c->x->reader;
  if (c->bodyRead || (!hasBody && headBytes > 0)) {
    c->resendRefused = true;
    return CURL_PREREQFUNC_ABORT;
  }
  return CURL_PREREQFUNC_OK;
}

size_t onWrite(char* data, size_t size, size_t n, void* p) {
  auto* c = static_cast<Call*>(p);
  HttpExchange& x = *c->x;
  size_t len = size * n;
  // A stop asked for while these bytes waited for the limit ends the exchange.
  if (x.limit != nullptr && !x.limit->Take(len)) return 0;
  // The head is in by the time the body comes (onHeader noted the status).
  if (x.sink && success(x.answer.status)) {
    if (!x.sink(data, len)) {
      c->sinkRefused = true;
      return 0;
    }
    return len;
  }
  if (len > x.maxBody - std::min(x.maxBody, x.answer.body.size())) {
    c->tooLong = true;
    return 0;  // stops the transfer
  }
  x.answer.body.append(data, len);
  return len;
}

void reserveForBody(Call& c, const std::string& name, const std::string& value) {
  HttpExchange& x = *c.x;
  // A sink's answers are not collected but for an error page of a few bytes.
  if (!c.bodyExpected || x.sink || lower(name) != "content-length") return;
  size_t announced = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), announced);
  if (ec != std::errc() || end != value.data() + value.size()) return;
  x.answer.body.reserve(x.answer.body.size() + std::min({announced, kMaxBodyReserve, x.maxBody}));
}

size_t onHeader(char* data, size_t size, size_t n, void* p) {
  auto* c = static_cast<Call*>(p);
  HttpExchange& x = *c->x;
  HeaderLine line = ParseHeaderLine(std::string_view(data, size * n));
  switch (line.type) {
    case HeaderLine::Type::kStatus:
      x.answerBegan = true;
      x.answer.statusLine = std::move(line.value);
      x.answer.headers.clear();
      break;
    case HeaderLine::Type::kEnd: {
      long code = 0;
      curl_easy_getinfo(c->h, CURLINFO_RESPONSE_CODE, &code);
      x.answer.status = code;
      break;
    }
    case HeaderLine::Type::kField:
      x.answer.headers.emplace_back(line.name, line.value);
      reserveForBody(*c, x.answer.headers.back().first, x.answer.headers.back().second);
      break;
    case HeaderLine::Type::kOther:
      break;
  }
  return size * n;
}

int onProgress(void* p, curl_off_t /*dltotal*/, curl_off_t dlnow, curl_off_t /*ultotal*/, curl_off_t ulnow) {
  auto* c = static_cast<Call*>(p);
  // A stop asked for (Ctrl-C, SIGTERM) ends the exchange in flight.
  if (Cancelled()) return 1;
  if (c->x->progress) c->x->progress(ulnow, dlnow);
  curl_off_t ready = 0;  // microseconds until the transfer began; 0 while still connecting
  curl_easy_getinfo(c->h, CURLINFO_PRETRANSFER_TIME_T, &ready);
  // Stopping here ends the transfer with CURLE_ABORTED_BY_CALLBACK.
  return c->stall.Stalled(dlnow + ulnow, ready != 0) ? 1 : 0;
}

// Reason phrases for answers whose status line carries none (HTTP/2).
const char* standardReason(long code) {
  switch (code) {
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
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

void applySettings(CURL* h, const TransportSettings& s, const NetLimits& limits) {
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  if (s.http11) curl_easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, s.verify ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, s.verify ? 2L : 0L);
  if (!s.caFile.empty()) {
    curl_easy_setopt(h, CURLOPT_CAINFO, s.caFile.c_str());
    curl_easy_setopt(h, CURLOPT_PROXY_CAINFO, s.caFile.c_str());
  }
  // Only the web's schemes, for the request and for any redirect (none is
  // followed): an address that names file:// or another scheme reaches
  // nothing of this machine.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(s.timeoutMs));
  // Without a connect limit of the settings' own, the configured one holds;
  // a transfer that moves no byte for the stall limit is stopped by
  // onProgress (the only stall check, so the failure always names the stall).
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(s.connectTimeoutMs > 0 ? s.connectTimeoutMs : limits.connectSeconds * 1000));
  if (!s.localAddr.empty()) curl_easy_setopt(h, CURLOPT_INTERFACE, s.localAddr.c_str());
  // The proxy choice is ours: an empty text stops libcurl reading the
  // environment, an empty bypass list stops its suffix matching.
  curl_easy_setopt(h, CURLOPT_PROXY, s.proxy.c_str());
  curl_easy_setopt(h, CURLOPT_NOPROXY, "");
  if (!s.preProxy.empty()) curl_easy_setopt(h, CURLOPT_PRE_PROXY, s.preProxy.c_str());
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(h, CURLOPT_IPRESOLVE,
                   s.ipVersion == 4 ? CURL_IPRESOLVE_V4 : s.ipVersion == 6 ? CURL_IPRESOLVE_V6 : CURL_IPRESOLVE_WHATEVER);
}

// The request head as libcurl takes it, or false (x.invalidHeader set) for a
// header that would break it: a line break in a value would smuggle further
// headers into the request.
bool headerList(HttpExchange& x, curl_slist** out) {
  bool ownAccept = false, ownExpect = false, ownType = false;
  for (const auto& [name, value] : x.headers) {
    if (name.empty() || hasLineBreak(name) || hasLineBreak(value) || name.find(':') != std::string::npos) {
      x.invalidHeader = name;
      return false;
    }
    std::string l = lower(name);
    ownAccept = ownAccept || l == "accept";
    ownExpect = ownExpect || l == "expect";
    ownType = ownType || l == "content-type";
  }
  curl_slist* list = nullptr;
  for (const auto& [name, value] : x.headers) {
    // "Name;" sends a header with an empty value; "Name:" would remove it.
    list = curl_slist_append(list, (value.empty() ? name + ";" : name + ": " + value).c_str());
  }
  // No headers of libcurl's own beyond what HTTP needs.
  if (!ownAccept) list = curl_slist_append(list, "Accept:");
  if (!ownExpect) list = curl_slist_append(list, "Expect:");
  // A POST's body is not a form unless the caller says so.
  if (!ownType) list = curl_slist_append(list, "Content-Type:");
  *out = list;
  return true;
}

void setMethodAndBody(CURL* h, HttpExchange& x, Call& c) {
  bool hasBody = x.data || x.reader;
  const std::string& m = x.method;
  if (hasBody) {
    int64_t length = x.data ? static_cast<int64_t>(x.data->size()) : x.length;
    c.remaining = x.data ? -1 : x.length;
    curl_easy_setopt(h, CURLOPT_READFUNCTION, onRead);
    curl_easy_setopt(h, CURLOPT_READDATA, &c);
    if (x.data || x.once) {
      curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, onSeek);
      curl_easy_setopt(h, CURLOPT_SEEKDATA, &c);
    }
    if (m == "PUT") {
      curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
      curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(length));
    } else {
      // Through the read callback even when the bytes sit in memory: that is
      // how a once exchange learns whether any of its body went out.
      curl_easy_setopt(h, CURLOPT_POST, 1L);
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(length));
      if (m != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, m.c_str());
    }
  } else if (m == "POST" || m == "PUT" || m == "PATCH") {
    // An empty body is still announced ("Content-Length: 0").
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{0});
    if (m != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, m.c_str());
  } else if (m == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (m == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, m.c_str());
  }
}

}  // namespace

std::string ChooseProxy(const std::string& scheme, const std::string& host, const ProxySettings& given) {
  std::string bypass = given.noProxy.empty() ? envOr("NO_PROXY", "no_proxy") : given.noProxy;
  // Comma-separated; a trailing comma adds no empty name.
  for (std::string_view rest = bypass; !rest.empty();) {
    size_t comma = rest.find(',');
    if (rest.substr(0, comma) == host) return "";
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (scheme == "https") return given.httpsProxy.empty() ? envOr("HTTPS_PROXY", "https_proxy") : given.httpsProxy;
  return given.httpProxy.empty() ? envOr("HTTP_PROXY", "http_proxy") : given.httpProxy;
}

Result<std::string> ParseURL(const std::string& text, const char* schemeOverride) {
  theShare();  // libcurl's global set-up comes first
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u) return {"", Error::New("parse \"" + text + "\": out of memory")};
  CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc == CURLUE_OK && schemeOverride != nullptr) {
    rc = curl_url_set(u.get(), CURLUPART_SCHEME, schemeOverride, CURLU_NON_SUPPORT_SCHEME);
  }
  std::string out;
  if (rc == CURLUE_OK) {
    char* s = nullptr;
    rc = curl_url_get(u.get(), CURLUPART_URL, &s, 0);
    if (rc == CURLUE_OK) out = s;
    curl_free(s);
  }
  if (rc != CURLUE_OK) return {"", Error::New("parse \"" + text + "\": " + curl_url_strerror(rc), ErrorKind::kRefused)};
  return {out, Error()};
}

std::string URLError(const std::string& text, bool anyScheme) {
  theShare();
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u) return "out of memory";
  CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, text.c_str(), anyScheme ? CURLU_NON_SUPPORT_SCHEME : 0);
  return rc == CURLUE_OK ? "" : curl_url_strerror(rc);
}

std::pair<std::string, std::string> SchemeAndHost(const std::string& url) {
  theShare();
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return {};
  auto part = [&](CURLUPart what) {
    char* s = nullptr;
    std::string out;
    if (curl_url_get(u.get(), what, &s, 0) == CURLUE_OK && s != nullptr) out = s;
    curl_free(s);
    return out;
  };
  std::string host = part(CURLUPART_HOST);
  std::string port = part(CURLUPART_PORT);  // only a port the URL names
  return {lower(part(CURLUPART_SCHEME)), port.empty() ? host : host + ":" + port};
}

HeaderLine ParseHeaderLine(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  HeaderLine out;
  if (trimBlanks(line).empty()) {
    out.type = HeaderLine::Type::kEnd;
  } else if (line.substr(0, 5) == "HTTP/") {
    out.type = HeaderLine::Type::kStatus;
    out.value = std::string(line);
  } else if (size_t colon = line.find(':'); colon != std::string_view::npos && !blank(line.front())) {
    out.type = HeaderLine::Type::kField;
    out.name = std::string(trimBlanks(line.substr(0, colon)));
    out.value = std::string(trimBlanks(line.substr(colon + 1)));
  }
  return out;
}

std::string HttpAnswer::StatusText() const {
  std::string_view sl = statusLine;
  size_t sp = sl.find(' ');
  if (sp == std::string_view::npos) return std::to_string(status);
  return std::string(trimBlanks(sl.substr(sp + 1)));
}

std::string HttpAnswer::Reason() const {
  std::string text = StatusText();
  size_t sp = text.find(' ');
  std::string reason = sp == std::string::npos ? "" : std::string(trimBlanks(std::string_view(text).substr(sp + 1)));
  return reason.empty() ? standardReason(status) : reason;
}

Error PreparePool(const std::string& key, const SettingsMaker& settings) {
  Pool& pool = poolOf(key);
  std::lock_guard l(pool.initMu);
  if (pool.initialized) return Error();
  auto [s, err] = settings();
  if (err) return err;
  pool.settings = std::move(s);
  pool.initialized = true;
  return Error();
}

Error Perform(const std::string& key, const SettingsMaker& settings, HttpExchange& x) {
  if (Error e = PreparePool(key, settings)) return e;
  Pool& pool = poolOf(key);
  curl_slist* raw = nullptr;
  if (!headerList(x, &raw)) {
    x.failure = TransportFailure::kInvalidHeader;
    return Error();
  }
  std::unique_ptr<curl_slist, SlistDeleter> list(raw);
  if (Cancelled()) {
    x.failure = TransportFailure::kCancelled;
    return Error();
  }
  Handle handle = pool.Acquire();
  CURL* h = handle.h;
  if (h == nullptr) {
    x.failure = TransportFailure::kNoHandle;
    return Error();
  }
  curl_easy_reset(h);  // every option back at its default; connections kept
  const NetLimits limits = GetNetLimits();
  applySettings(h, pool.settings, limits);
  if (handle.freshNext) curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);

  Call c;
  c.x = &x;
  c.h = h;
  c.bodyExpected = x.method != "HEAD";
  c.stall = StallWatch(limits.stallSeconds);
  x.stallSeconds = limits.stallSeconds;
  curl_easy_setopt(h, CURLOPT_URL, x.url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());
  setMethodAndBody(h, x, c);
  if (x.once) {
    curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, onPrerequest);
    curl_easy_setopt(h, CURLOPT_PREREQDATA, &c);
  }
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &c);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onWrite);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &c);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &c);
  if (x.bulk) {
    // Storage bodies are megabytes: larger transfer buffers mean far fewer
    // callbacks (and local writes) than libcurl's 16 KiB / 64 KiB defaults.
    // Under a limit the answer comes in buffers of about a step (libcurl's
    // least is 1 KiB), so that a body moves as evenly as the bucket grants it.
    long received = 512L * 1024, sent = 1024L * 1024;
    if (size_t step = x.limit != nullptr ? x.limit->Step() : 0; step != 0) {
      received = std::clamp(static_cast<long>(step), 1024L, received);
      sent = std::clamp(static_cast<long>(step), 16L * 1024, sent);
    }
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, received);
    curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, sent);
  }
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);

  CURLcode rc = curl_easy_perform(h);

  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  curl_off_t connectTime = 0, readyTime = 0;
  curl_easy_getinfo(h, CURLINFO_CONNECT_TIME_T, &connectTime);
  curl_easy_getinfo(h, CURLINFO_PRETRANSFER_TIME_T, &readyTime);
  x.connected = connectTime > 0 || readyTime > 0 || x.answerBegan;
  // Nothing of this call may stay pointed at by the handle.
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  bool upload = x.data || x.reader;
  handle.freshNext = rc != CURLE_OK || (upload && !success(status));
  pool.Release(handle);

  if (rc == CURLE_OK) {
    x.answer.status = status;
    return Error();
  }
  x.curlCode = static_cast<int>(rc);
  x.curlText = curl_easy_strerror(rc);
  x.detail = errbuf;
  if (Cancelled()) x.failure = TransportFailure::kCancelled;
  else if (x.readerError || c.readerStopped) x.failure = TransportFailure::kReader;
  else if (c.sinkRefused) x.failure = TransportFailure::kSink;
  else if (c.tooLong) x.failure = TransportFailure::kTooLong;
  else if (c.resendRefused) x.failure = TransportFailure::kResendRefused;
  else if (c.stall.fired()) x.failure = TransportFailure::kStalled;
  else x.failure = TransportFailure::kLibrary;
  return Error();
}

ErrorKind KindOf(const HttpExchange& x) {
  switch (x.failure) {
    case TransportFailure::kNone: return ErrorKind::kOther;
    case TransportFailure::kInvalidHeader: return ErrorKind::kRefused;
    case TransportFailure::kNoHandle: return ErrorKind::kOther;
    case TransportFailure::kCancelled: return ErrorKind::kCancelled;
    case TransportFailure::kStalled: return ErrorKind::kLost;
    case TransportFailure::kTooLong: return ErrorKind::kRefused;
    case TransportFailure::kReader: return x.readerError ? x.readerError.kind() : ErrorKind::kOther;
    case TransportFailure::kSink: return ErrorKind::kOther;
    case TransportFailure::kResendRefused: return ErrorKind::kLost;
    case TransportFailure::kLibrary: break;
  }
  switch (static_cast<CURLcode>(x.curlCode)) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
      return ErrorKind::kTransient;
    case CURLE_OPERATION_TIMEDOUT:
      // Out of time while connecting: nothing went out yet.
      return x.connected ? ErrorKind::kLost : ErrorKind::kTransient;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_SEND_FAIL_REWIND:
      return ErrorKind::kLost;
    case CURLE_ABORTED_BY_CALLBACK:
    case CURLE_WRITE_ERROR:
    case CURLE_READ_ERROR:
    case CURLE_OUT_OF_MEMORY:
      return ErrorKind::kOther;
    default:
      return ErrorKind::kRefused;
  }
}

bool DroppedBeforeTheAnswer(const HttpExchange& x) {
  auto rc = static_cast<CURLcode>(x.curlCode);
  return x.failure == TransportFailure::kLibrary && !x.answerBegan &&
         (rc == CURLE_SEND_ERROR || rc == CURLE_RECV_ERROR || rc == CURLE_GOT_NOTHING);
}

ErrorKind KindOfStatus(long status) {
  if (status == 408 || status == 429 || (status >= 500 && status < 600)) return ErrorKind::kTransient;
  if (status == 409) return ErrorKind::kConflict;
  return ErrorKind::kRefused;
}

}  // namespace orvo::tools
