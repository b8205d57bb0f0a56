#include "tools/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "tools/net_limits.h"
#include "tools/tools.h"

namespace orvo::tools {

namespace {

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
  return std::string(s.substr(b, e - b));
}

// State of one exchange, shared with libcurl's callbacks.
struct Exchange {
  HTTPResponse resp;
  const BodyReader* reader = nullptr;
  int64_t remaining = 0;
  bool readerFailed = false;
  const BodySink* sink = nullptr;
  bool sinkFailed = false;
};

// The handle and the exchange, for the header callback.
struct HeaderCtx {
  CURL* h;
  Exchange* ex;
};

size_t onHeader(char* data, size_t size, size_t n, void* userp) {
  auto* hc = static_cast<HeaderCtx*>(userp);
  Exchange* ex = hc->ex;
  std::string_view line(data, size * n);
  if (trim(line).empty()) {  // the blank line that ends a header block
    long code = 0;
    curl_easy_getinfo(hc->h, CURLINFO_RESPONSE_CODE, &code);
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
  ex->resp.Body.append(data, len);
  return len;
}

size_t onRead(char* buf, size_t size, size_t n, void* userp) {
  auto* ex = static_cast<Exchange*>(userp);
  size_t want = size * n;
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

struct CurlDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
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

Result<HTTPResponse> perform(const char* method, const std::string& url, const HTTPHeader& header, Exchange& ex,
                             int64_t length) {
  globalInit();
  if (Error e = checkURL(url)) return {HTTPResponse{}, e};
  bool ownAccept = false, ownExpect = false;
  for (const auto& [k, v] : header) {
    // A line break would let a value smuggle further headers into the request.
    if (k.empty() || hasLineBreak(k) || hasLineBreak(v) || k.find(':') != std::string::npos) {
      return {HTTPResponse{}, Error::New(std::string(method) + " \"" + HideLinkSecrets(url) + "\": invalid header field \"" + k + "\"")};
    }
    std::string lower = k;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) { return std::tolower(ch); });
    ownAccept = ownAccept || lower == "accept";
    ownExpect = ownExpect || lower == "expect";
  }
  std::unique_ptr<CURL, CurlDeleter> h(curl_easy_init());
  if (!h) return {HTTPResponse{}, Error::New(std::string(method) + " " + HideLinkSecrets(url) + ": cannot create an HTTP handle")};
  CURL* c = h.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // A storage link reaches the web only: never a local file or another scheme.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // The configured limits: connection set-up, and a transfer that stalls.
  const NetLimits limits = GetNetLimits();
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(limits.connectSeconds));
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, limits.stallSeconds > 0 ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.stallSeconds));
  // The platform's way of naming a custom CA bundle, as Go's TLS stack reads it.
  if (const char* ca = std::getenv("SSL_CERT_FILE"); ca != nullptr && *ca != '\0') {
    curl_easy_setopt(c, CURLOPT_CAINFO, ca);
  }
  HeaderCtx hc{c, &ex};
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &hc);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &ex);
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
  if (ex.reader != nullptr) {
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(length));
    curl_easy_setopt(c, CURLOPT_READFUNCTION, onRead);
    curl_easy_setopt(c, CURLOPT_READDATA, &ex);
  }
  CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) {
    std::string why = curl_easy_strerror(rc);
    if (ex.readerFailed) why = "the body reader stopped early";
    if (ex.sinkFailed) why = "the body sink refused the data";
    return {HTTPResponse{}, Error::New(std::string(method) + " \"" + HideLinkSecrets(url) + "\": " + why)};
  }
  long code = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
  ex.resp.StatusCode = code;
  if (ex.resp.Status.empty()) ex.resp.Status = reasonPhrase(code);
  return {std::move(ex.resp), Error()};
}

}  // namespace

std::string HTTPResponse::Get(const std::string& name) const {
  auto it = Header.find(name);
  return it == Header.end() ? std::string() : it->second;
}

Result<HTTPResponse> HTTPPut(const std::string& url, std::string_view data, const HTTPHeader& header) {
  size_t offset = 0;
  BodyReader reader = [&](char* buf, size_t len) {
    size_t n = std::min(len, data.size() - offset);
    std::copy_n(data.data() + offset, n, buf);
    offset += n;
    return n;
  };
  return HTTPPutStream(url, static_cast<int64_t>(data.size()), reader, header);
}

Result<HTTPResponse> HTTPGet(const std::string& url, const HTTPHeader& header) {
  Exchange ex;
  return perform("Get", url, header, ex, 0);
}

Result<HTTPResponse> HTTPPutStream(const std::string& url, int64_t length, const BodyReader& reader,
                                   const HTTPHeader& header) {
  Exchange ex;
  ex.reader = &reader;
  ex.remaining = length;
  return perform("Put", url, header, ex, length);
}

Result<HTTPResponse> HTTPGetStream(const std::string& url, const HTTPHeader& header, const BodySink& sink) {
  Exchange ex;
  ex.sink = &sink;
  return perform("Get", url, header, ex, 0);
}

}  // namespace orvo::tools
