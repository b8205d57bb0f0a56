#include "vesk/request.h"

#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <shared_mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "tools/cancel.h"
#include "tools/net_limits.h"

namespace orvo::vesk {

namespace {

std::string Lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string EnvOr(const char* upper, const char* lower) {
  const char* v = std::getenv(upper);
  if (v && *v) return v;
  v = std::getenv(lower);
  return v ? v : "";
}

std::string GoDuration(std::chrono::nanoseconds d) {
  int64_t ns = d.count();
  if (ns < 1000) return fmt::format("{}ns", ns);
  auto trim = [](std::string s) {
    if (s.find('.') != std::string::npos) {
      while (s.back() == '0') s.pop_back();
      if (s.back() == '.') s.pop_back();
    }
    return s;
  };
  if (ns < 1000000) return trim(fmt::format("{:.3f}", ns / 1e3)) + "µs";
  if (ns < 1000000000) return trim(fmt::format("{:.6f}", ns / 1e6)) + "ms";
  return trim(fmt::format("{:.9f}", ns / 1e9)) + "s";
}

std::string LocalTimeText(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// Go-style method name in error texts: "Post", "Get".
std::string MethodTitle(const std::string& m) {
  std::string s = Lower(m);
  if (!s.empty()) s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
  return s;
}

struct CurlGlobal {
  CurlGlobal() { curl_global_init(CURL_GLOBAL_ALL); }
};

// Parses a URL text as the transport does; on success returns it normalised.
Result<std::string> ParseURL(const std::string& text, const char* scheme_override) {
  CURLU* u = curl_url();
  CURLUcode rc = curl_url_set(u, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc == CURLUE_OK && scheme_override)
    rc = curl_url_set(u, CURLUPART_SCHEME, scheme_override, CURLU_NON_SUPPORT_SCHEME);
  std::string out;
  if (rc == CURLUE_OK) {
    char* s = nullptr;
    rc = curl_url_get(u, CURLUPART_URL, &s, 0);
    if (rc == CURLUE_OK) out = s;
    curl_free(s);
  }
  curl_url_cleanup(u);
  if (rc != CURLUE_OK)
    return {"", Error::New(fmt::format("parse \"{}\": {}", text, curl_url_strerror(rc)))};
  return {out, Error()};
}

// Settings of one pooled client, fixed when it is initialised.
struct Transport {
  bool verify = true;
  std::string ca_file;         // SSL_CERT_FILE, the platform's custom CA bundle
  long timeout_ms = 0;         // whole exchange; 0 = none
  long connect_timeout_ms = 0;  // 0 = none
  std::string local_addr;
  std::string proxy;      // HTTP(S) proxy URL, or SOCKS5 URL when no HTTP proxy
  std::string pre_proxy;  // SOCKS5 URL in front of an HTTP proxy
  long ip_resolve = CURL_IPRESOLVE_WHATEVER;
};

Result<Transport> getHttpTransport(const std::string& protocol, const std::string& domain,
                                   const RuntimeObject& rt) {
  Transport t;
  std::string proxy = getHttpProxy(protocol, domain, rt);
  if (!proxy.empty()) {
    auto [url, err] = ParseURL(proxy, nullptr);
    if (err) return {t, err};
    t.proxy = url;
  }
  t.verify = !rt.IgnoreSSL.value_or(false);
  if (const char* ca = std::getenv("SSL_CERT_FILE"); ca && *ca) t.ca_file = ca;
  t.timeout_ms = static_cast<long>(rt.ReadTimeout.value_or(0));
  t.local_addr = rt.LocalAddr.value_or("");
  int64_t connect = rt.ConnectTimeout.value_or(0);
  std::string socks = rt.Socks5Proxy.value_or("");
  if (!socks.empty()) {
    // Host names are resolved by the SOCKS5 server, as a SOCKS5 dialer does.
    auto [url, err] = ParseURL(socks, "socks5h");
    if (err) return {t, err};
    (t.proxy.empty() ? t.proxy : t.pre_proxy) = url;
    t.connect_timeout_ms = static_cast<long>(connect);  // milliseconds on this path
    std::string net = Lower(rt.Socks5NetWork.value_or(""));
    if (net == "tcp4") t.ip_resolve = CURL_IPRESOLVE_V4;
    if (net == "tcp6") t.ip_resolve = CURL_IPRESOLVE_V6;
  } else {
    t.connect_timeout_ms = static_cast<long>(connect * 1000);  // seconds on the direct path
  }
  return {t, Error()};
}

// One pooled client: reusable easy handles (each keeps its connections
// alive) and a share handle for DNS and TLS sessions.
struct VeskClient {
  std::mutex init_mu;  // held only while initialising
  bool initialized = false;
  Transport transport;  // written once under init_mu before initialized is set

  std::mutex idle_mu;
  std::vector<CURL*> idle;  // GUARDED_BY(idle_mu)

  CURLSH* share = nullptr;
  std::mutex share_mu[CURL_LOCK_DATA_LAST];

  VeskClient() {
    share = curl_share_init();
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, +[](CURL*, curl_lock_data d, curl_lock_access, void* p) {
      static_cast<VeskClient*>(p)->share_mu[d].lock();
    });
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, +[](CURL*, curl_lock_data d, void* p) {
      static_cast<VeskClient*>(p)->share_mu[d].unlock();
    });
  }

  CURL* Acquire() {
    {
      std::lock_guard<std::mutex> l(idle_mu);
      if (!idle.empty()) {
        CURL* h = idle.back();
        idle.pop_back();
        return h;
      }
    }
    CURL* h = curl_easy_init();
    curl_easy_setopt(h, CURLOPT_SHARE, share);  // kept across curl_easy_reset
    return h;
  }
  void Release(CURL* h) {
    std::lock_guard<std::mutex> l(idle_mu);
    idle.push_back(h);
  }
};

struct Pool {
  std::shared_mutex mu;
  std::unordered_map<std::string, std::unique_ptr<VeskClient>> clients;
};

Pool& ThePool() {
  static CurlGlobal global;
  static Pool* pool = new Pool();  // process-wide, never freed
  return *pool;
}

VeskClient& getVeskClient(const std::string& tag) {
  Pool& p = ThePool();
  {
    std::shared_lock<std::shared_mutex> l(p.mu);
    auto it = p.clients.find(tag);
    if (it != p.clients.end()) return *it->second;
  }
  std::unique_lock<std::shared_mutex> l(p.mu);
  auto& slot = p.clients[tag];
  if (!slot) slot = std::make_unique<VeskClient>();
  return *slot;
}

// The most bytes an answer may bring: API answers are records of a page at
// most, and a longer (or endless) body is read no further.
constexpr size_t kMaxAnswerBytes = size_t{64} << 20;

// Why a call whose connection died under it was not sent again (OnSeek,
// OnPrerequest).
constexpr const char* kLostBeforeTheAnswer =
    "the connection was lost before the answer came; the request is not sent again, as the service may "
    "have run it";

// State of one exchange, shared with the libcurl callbacks.
struct Exchange {
  ReadStream* body = nullptr;
  Error body_err;
  bool body_expected = true;  // false for HEAD: its Content-Length announces no bytes
  bool too_long = false;      // the answer passed kMaxAnswerBytes; the transfer was stopped
  int attempts = 0;             // sends of the request libcurl began (OnPrerequest)
  bool body_read = false;       // the body reader was asked for bytes
  bool resend_refused = false;  // libcurl would have sent the request again (OnSeek, OnPrerequest)
  std::string received;
  CURL* handle = nullptr;
  tools::StallWatch stall;  // "no byte moved for the stall limit" (tools/net_limits.h)
  std::string status_line;
  std::vector<std::pair<std::string, std::string>> headers;  // in arrival order
};

size_t OnRead(char* buf, size_t size, size_t n, void* p) {
  auto* x = static_cast<Exchange*>(p);
  x->body_read = true;
  Error err;
  size_t got = x->body->Read(buf, size * n, &err);
  if (err) {
    x->body_err = err;
    return CURL_READFUNC_ABORT;
  }
  return got;
}

// libcurl sends a request again, on a new connection, when a kept-alive one
// died under it before any byte of the answer came. The service may have
// got the first one and run it (a folder created twice, a move whose answer
// was lost made again), so the call fails with the lost connection instead.
// Only a request the service cannot have run goes again: its connection was
// found dead before its body was written (a head without its body is no
// request to run). Keep-alive stays as it is.
//
// libcurl rewinds the body before it sends it again once any of it went out:
// refused here.
int OnSeek(void* p, curl_off_t /*offset*/, int /*origin*/) {
  static_cast<Exchange*>(p)->resend_refused = true;
  return CURL_SEEKFUNC_FAIL;
}

// Called before each attempt at the request, after any rewind; a second
// attempt is refused when the first may have reached the service: its body
// reader was asked for bytes (what it gave may have gone out, and what went
// out is not given again), or, for a request without body, its head went out.
int OnPrerequest(void* p, char* /*ip*/, char* /*local_ip*/, int /*port*/, int /*local_port*/) {
  auto* x = static_cast<Exchange*>(p);
  if (x->attempts++ == 0) return CURL_PREREQFUNC_OK;
  long headBytes = 0;
  curl_easy_getinfo(x->handle, CURLINFO_REQUEST_SIZE, &headBytes);
  if (x->body_read || (x->body == nullptr && headBytes > 0)) {
    x->resend_refused = true;
    return CURL_PREREQFUNC_ABORT;
  }
  return CURL_PREREQFUNC_OK;
}

size_t OnWrite(char* data, size_t size, size_t n, void* p) {
  auto* x = static_cast<Exchange*>(p);
  if (size * n > kMaxAnswerBytes - x->received.size()) {
    x->too_long = true;
    return 0;  // stops the transfer (CURLE_WRITE_ERROR)
  }
  x->received.append(data, size * n);
  return size * n;
}

int OnProgress(void* p, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  // A stop asked for (Ctrl-C, SIGTERM) ends the exchange in flight.
  if (tools::Cancelled()) return 1;
  auto* x = static_cast<Exchange*>(p);
  curl_off_t ready = 0;  // microseconds until the transfer began; 0 while still connecting
  curl_easy_getinfo(x->handle, CURLINFO_PRETRANSFER_TIME_T, &ready);
  // Stopping here ends the transfer with CURLE_ABORTED_BY_CALLBACK.
  return x->stall.Stalled(dlnow + ulnow, ready != 0) ? 1 : 0;
}

// An answer's announced length sizes its buffer at once, so the body is not
// copied again each time the buffer grows (up to kMaxBodyReserve ahead; a
// longer body grows from there).
constexpr size_t kMaxBodyReserve = size_t{8} << 20;

void ReserveForBody(Exchange& x, std::string_view name, std::string_view value) {
  if (!x.body_expected || Lower(std::string(name)) != "content-length") return;
  size_t announced = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), announced);
  if (ec != std::errc() || end != value.data() + value.size()) return;
  x.received.reserve(x.received.size() + std::min(announced, kMaxBodyReserve));
}

size_t OnHeader(char* data, size_t size, size_t n, void* p) {
  auto* x = static_cast<Exchange*>(p);
  std::string_view line(data, size * n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.substr(0, 5) == "HTTP/") {  // a new status line (after 1xx answers too)
    x->status_line = std::string(line);
    x->headers.clear();
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    x->headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    ReserveForBody(*x, line.substr(0, colon), value);
  }
  return size * n;
}

void ApplyTransport(CURL* h, const Transport& t, const tools::NetLimits& limits) {
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, t.verify ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, t.verify ? 2L : 0L);
  if (!t.ca_file.empty()) {
    curl_easy_setopt(h, CURLOPT_CAINFO, t.ca_file.c_str());
    curl_easy_setopt(h, CURLOPT_PROXY_CAINFO, t.ca_file.c_str());
  }
  // Only the web's schemes, for the request and for any redirect: a host
  // that names file:// or another scheme reaches nothing of this machine.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, t.timeout_ms);
  // Without a connect limit of the call's own, the configured one holds; a
  // transfer that moves no byte for the stall limit is stopped by OnProgress
  // (the only stall check, so the failure always names the stall).
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                   t.connect_timeout_ms > 0 ? t.connect_timeout_ms : static_cast<long>(limits.connectSeconds * 1000));
  if (!t.local_addr.empty()) curl_easy_setopt(h, CURLOPT_INTERFACE, t.local_addr.c_str());
  // The proxy choice is ours: an empty text stops libcurl reading the
  // environment, an empty bypass list stops its suffix matching.
  curl_easy_setopt(h, CURLOPT_PROXY, t.proxy.c_str());
  curl_easy_setopt(h, CURLOPT_NOPROXY, "");
  if (!t.pre_proxy.empty()) curl_easy_setopt(h, CURLOPT_PRE_PROXY, t.pre_proxy.c_str());
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(h, CURLOPT_IPRESOLVE, t.ip_resolve);
}

}  // namespace

std::string getClientTag(const RuntimeObject& rt, const std::string& domain) {
  std::string tag;
  auto add = [&](const std::string& s) {
    tag += s;
    tag += '\n';  // cannot appear inside any of the values
  };
  add(rt.IgnoreSSL.value_or(false) ? "true" : "false");
  add(std::to_string(rt.ReadTimeout.value_or(0)));
  add(std::to_string(rt.ConnectTimeout.value_or(0)));
  add(rt.LocalAddr.value_or(""));
  add(rt.HttpProxy.value_or(""));
  add(rt.HttpsProxy.value_or(""));
  add(rt.NoProxy.value_or(""));
  add(rt.Socks5Proxy.value_or(""));
  add(rt.Socks5NetWork.value_or(""));
  tag += domain;
  return tag;
}

std::string getHttpProxy(const std::string& protocol, const std::string& domain, const RuntimeObject& rt) {
  std::string bypass = rt.NoProxy.value_or("");
  if (bypass.empty()) bypass = EnvOr("NO_PROXY", "no_proxy");
  // Comma-separated; a trailing comma adds no empty name.
  for (std::string_view rest = bypass; !rest.empty();) {
    size_t comma = rest.find(',');
    if (rest.substr(0, comma) == domain) return "";
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (protocol == "https") {
    std::string p = rt.HttpsProxy.value_or("");
    return p.empty() ? EnvOr("HTTPS_PROXY", "https_proxy") : p;
  }
  std::string p = rt.HttpProxy.value_or("");
  return p.empty() ? EnvOr("HTTP_PROXY", "http_proxy") : p;
}

std::string BuildRequestURL(const Request& request) {
  std::string protocol = Lower(request.Protocol.value_or("http"));
  int64_t port = request.Port.value_or(0);
  if (protocol == "http") port = 80;
  if (protocol == "https") port = 443;
  std::string domain;
  if (auto it = request.Headers.find("host"); it != request.Headers.end() && it->second) domain = *it->second;
  std::string url = protocol + "://" + domain;
  if (domain.find(':') == std::string::npos) url += ":" + std::to_string(port);
  url += request.Pathname.value_or("");
  std::string query = FormEncodeQuery(request.Query);
  if (!query.empty()) url += (url.find('?') == std::string::npos ? "?" : "&") + query;
  return url;
}

bool LostBeforeTheAnswer(const Error& err) { return err.as<ConnectionLostError>() != nullptr; }

Result<std::shared_ptr<Response>> DoRequest(const Request& request, const RuntimeMap* runtime) {
  RuntimeObject rt = NewRuntimeObject(runtime);
  std::map<std::string, std::string> fields;
  for (const char* k : kLoggerPlaceholders) fields[k] = "";
  Error result_err;
  struct PrintAtEnd {
    const RuntimeObject& rt;
    std::map<std::string, std::string>& fields;
    Error& err;
    ~PrintAtEnd() {
      if (rt.Logger) rt.Logger->PrintLog(fields, err);
    }
  } print_at_end{rt, fields, result_err};
  auto fail = [&](Error e) -> Result<std::shared_ptr<Response>> {
    result_err = e;
    return {nullptr, e};
  };

  std::string method = request.Method.value_or("GET");
  std::string protocol = Lower(request.Protocol.value_or("http"));
  std::string domain;
  if (auto it = request.Headers.find("host"); it != request.Headers.end() && it->second) domain = *it->second;
  std::string url = BuildRequestURL(request);
  Trace("> {} {}", method, url);

  if (method.empty() || method.find_first_of(" \t\r\n") != std::string::npos)
    return fail(Error::New(fmt::format("net/http: invalid method \"{}\"", method)));
  if (auto [u, err] = ParseURL(url, nullptr); err) return fail(err);

  // A stop asked for sends nothing more (a call under way is stopped by OnProgress).
  if (tools::Cancelled())
    return fail(Error::New(fmt::format("{} \"{}\": {}", MethodTitle(method), url, tools::kCancelledText)));

  VeskClient& client = getVeskClient(getClientTag(rt, domain));
  {
    std::lock_guard<std::mutex> l(client.init_mu);
    if (!client.initialized) {
      auto [t, err] = getHttpTransport(protocol, domain, rt);
      if (err) return fail(err);
      client.transport = t;
      client.initialized = true;
    }
  }

  // Headers in their given names; "host" goes out as "Host".
  curl_slist* hdrs = nullptr;
  nlohmann::json req_headers = nlohmann::json::object();
  bool has_accept = false, has_content_type = false;
  for (const auto& [name, value] : request.Headers) {
    if (!value || name == "content-length") continue;
    std::string wire = name == "host" ? "Host" : name;
    std::string lname = Lower(name);
    has_accept |= lname == "accept";
    has_content_type |= lname == "content-type";
    if (rt.Logger || DebugEnabled()) {
      std::string shown = IsSecretHeader(wire) ? MaskSecret(*value) : *value;
      Trace("> {}: {}", wire, shown);
      req_headers[wire] = nlohmann::json::array({shown});
    }
    // "Name;" sends a header with an empty value; "Name:" would remove it.
    hdrs = curl_slist_append(hdrs, (value->empty() ? wire + ";" : wire + ": " + *value).c_str());
  }
  // No headers of libcurl's own beyond what HTTP needs.
  hdrs = curl_slist_append(hdrs, "Expect:");
  if (!has_accept) hdrs = curl_slist_append(hdrs, "Accept:");

  int64_t total = 0;
  if (auto it = request.Headers.find("content-length"); it != request.Headers.end() && it->second) {
    try {
      size_t used = 0;
      total = std::stoll(*it->second, &used);
      if (used != it->second->size()) total = 0;
    } catch (...) {
      total = 0;
    }
  }
  if (rt.Listener) rt.Listener->ProgressChanged({0, total, 0, kTransferStarted});

  if (rt.Logger) {
    std::string path = request.Pathname.value_or("");
    std::string query = FormEncodeQuery(request.Query);
    fields["{host}"] = domain;
    fields["{method}"] = method;
    fields["{uri}"] = query.empty() ? path : path + "?" + query;
    fields["{pid}"] = std::to_string(getpid());
    fields["{version}"] = "1.1";
    char hostname[256] = {0};
    gethostname(hostname, sizeof hostname - 1);
    fields["{hostname}"] = hostname;
    fields["{req_headers}"] = req_headers.dump();
    fields["{target}"] = path + query;
    fields["{start_time}"] = LocalTimeText(std::time(nullptr));
  }

  Exchange x;
  x.body_expected = method != "HEAD";
  CURL* h = client.Acquire();
  curl_easy_reset(h);
  const tools::NetLimits limits = tools::GetNetLimits();
  ApplyTransport(h, client.transport, limits);
  x.handle = h;
  x.stall = tools::StallWatch(limits.stallSeconds);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &OnProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &x);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  // One send per call (see OnSeek and OnPrerequest): libcurl may only send
  // the request again while nothing of it can have reached the service.
  curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, &OnPrerequest);
  curl_easy_setopt(h, CURLOPT_PREREQDATA, &x);
  if (request.Body) {
    if (!has_content_type) hdrs = curl_slist_append(hdrs, "Content-Type:");
    x.body = request.Body.get();
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // Through the read callback even when the bytes sit in memory: that is
    // how this exchange learns whether any of the body went out.
    curl_easy_setopt(h, CURLOPT_READFUNCTION, &OnRead);
    curl_easy_setopt(h, CURLOPT_READDATA, &x);
    curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, &OnSeek);
    curl_easy_setopt(h, CURLOPT_SEEKDATA, &x);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.Body->Size()));
    if (method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method == "POST" || method == "PUT" || method == "PATCH") {
    // An empty body is still announced ("Content-Length: 0").
    if (!has_content_type) hdrs = curl_slist_append(hdrs, "Content-Type:");
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{0});
    if (method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, hdrs);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &OnWrite);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &x);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &OnHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &x);
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);

  auto start = std::chrono::steady_clock::now();
  CURLcode rc = curl_easy_perform(h);
  fields["{cost}"] = GoDuration(std::chrono::steady_clock::now() - start);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  client.Release(h);
  curl_slist_free_all(hdrs);

  int64_t consumed = rt.Tracker ? rt.Tracker->CompletedBytes.load() : 0;
  if (rc != CURLE_OK) {
    if (rt.Listener) rt.Listener->ProgressChanged({consumed, total, 0, kTransferFailed});
    Error err = x.body_err;
    if (!err && x.too_long) {
      err = Error::New(fmt::format("{} \"{}\": the answer is longer than {} MiB", MethodTitle(method), url,
                                   kMaxAnswerBytes >> 20));
    }
    if (!err && x.resend_refused) {
      err = Error::Make<ConnectionLostError>(
          fmt::format("{} \"{}\": {}", MethodTitle(method), url, kLostBeforeTheAnswer));
    }
    if (!err && x.stall.fired()) {
      err = Error::New(fmt::format("{} \"{}\": stalled: no byte moved for {} s", MethodTitle(method), url,
                                   limits.stallSeconds));
    }
    if (!err) {
      std::string why = errbuf[0] ? errbuf : curl_easy_strerror(rc);
      if (tools::Cancelled()) why = tools::kCancelledText;
      std::string text = fmt::format("{} \"{}\": {}", MethodTitle(method), url, why);
      // The connection broke while the request went out or before its answer
      // began: the service may or may not have run it.
      bool lost = (rc == CURLE_SEND_ERROR || rc == CURLE_RECV_ERROR || rc == CURLE_GOT_NOTHING) &&
                  x.status_line.empty() && !tools::Cancelled();
      err = lost ? Error::Make<ConnectionLostError>(std::move(text)) : Error::New(std::move(text));
    }
    return fail(err);
  }
  if (rt.Listener) rt.Listener->ProgressChanged({consumed, total, 0, kTransferCompleted});

  auto resp = std::make_shared<Response>();
  resp->StatusCode = static_cast<int>(status);
  std::string_view sl = x.status_line;
  if (auto sp = sl.find(' '); sp != std::string_view::npos) {
    sl.remove_prefix(sp + 1);
    while (!sl.empty() && sl.front() == ' ') sl.remove_prefix(1);
    resp->StatusMessage = std::string(sl);
  } else {
    resp->StatusMessage = std::to_string(status);
  }
  std::map<std::string, std::vector<std::string>> grouped;  // original names, all values
  std::vector<std::string> order;
  bool describe = rt.Logger || DebugEnabled();
  for (const auto& [name, value] : x.headers) {
    resp->Headers.emplace(Lower(name), value);  // keeps the first value
    if (!describe) continue;
    auto& vs = grouped[name];
    if (vs.empty()) order.push_back(name);
    vs.push_back(value);
  }
  resp->Body = std::make_shared<BytesReader>(std::move(x.received));
  if (rt.Logger) {
    fields["{code}"] = std::to_string(status);
    fields["{res_headers}"] = nlohmann::json(grouped).dump();
  }
  Trace("< HTTP/1.1 {}", resp->StatusMessage);
  if (DebugEnabled()) {
    for (const auto& name : order) {
      std::string joined;
      for (const auto& v : grouped[name]) joined += v;
      TraceLine(fmt::format("< {}: {}", name, joined));
    }
  }
  return {resp, Error()};
}

}  // namespace orvo::vesk
