#include "vesk/request.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "tools/cancel.h"
#include "tools/transport.h"

namespace orvo::vesk {

namespace {

std::string Lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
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

// Settings of one pooled client, fixed when it is initialised.
Result<tools::TransportSettings> getHttpTransport(const std::string& protocol, const std::string& domain,
                                                  const RuntimeObject& rt) {
  tools::TransportSettings t;
  t.http11 = true;
  std::string proxy = getHttpProxy(protocol, domain, rt);
  if (!proxy.empty()) {
    auto [url, err] = tools::ParseURL(proxy);
    if (err) return {t, err};
    t.proxy = url;
  }
  t.verify = !rt.IgnoreSSL.value_or(false);
  if (const char* ca = std::getenv("SSL_CERT_FILE"); ca && *ca) t.caFile = ca;
  t.timeoutMs = rt.ReadTimeout.value_or(0);
  t.localAddr = rt.LocalAddr.value_or("");
  int64_t connect = rt.ConnectTimeout.value_or(0);
  std::string socks = rt.Socks5Proxy.value_or("");
  if (!socks.empty()) {
    // Host names are resolved by the SOCKS5 server, as a SOCKS5 dialer does.
    auto [url, err] = tools::ParseURL(socks, "socks5h");
    if (err) return {t, err};
    (t.proxy.empty() ? t.proxy : t.preProxy) = url;
    t.connectTimeoutMs = connect;  // milliseconds on this path
    std::string net = Lower(rt.Socks5NetWork.value_or(""));
    if (net == "tcp4") t.ipVersion = 4;
    if (net == "tcp6") t.ipVersion = 6;
  } else {
    t.connectTimeoutMs = connect * 1000;  // seconds on the direct path
  }
  return {t, Error()};
}

// The most bytes an answer may bring: API answers are records of a page at
// most, and a longer (or endless) body is read no further.
constexpr size_t kMaxAnswerBytes = size_t{64} << 20;

// Why a call whose connection died under it was not sent again.
constexpr const char* kLostBeforeTheAnswer =
    "the connection was lost before the answer came; the request is not sent again, as the service may "
    "have run it";

// The error of an exchange that got no answer, in the request core's words.
Error exchangeError(const tools::HttpExchange& x, const std::string& method, const std::string& url) {
  using tools::TransportFailure;
  auto text = [&](const std::string& why) { return fmt::format("{} \"{}\": {}", MethodTitle(method), url, why); };
  ErrorKind kind = tools::KindOf(x);
  switch (x.failure) {
    case TransportFailure::kNone:
      return Error();
    case TransportFailure::kReader:
      if (x.readerError) return x.readerError;
      break;
    case TransportFailure::kInvalidHeader:
      return Error::New(text("invalid header field \"" + x.invalidHeader + "\""), kind);
    case TransportFailure::kCancelled:
      return Error::New(text(tools::kCancelledText), kind);
    case TransportFailure::kTooLong:
      return Error::New(text(fmt::format("the answer is longer than {} MiB", kMaxAnswerBytes >> 20)), kind);
    case TransportFailure::kResendRefused:
      return Error::Make<ConnectionLostError>(text(kLostBeforeTheAnswer));
    case TransportFailure::kStalled:
      return Error::New(text(fmt::format("stalled: no byte moved for {} s", x.stallSeconds)), kind);
    default:
      break;
  }
  std::string why = x.detail.empty() ? x.curlText : x.detail;
  if (x.failure == TransportFailure::kNoHandle) why = "cannot create an HTTP handle";
  // The connection broke while the request went out or before its answer
  // began: the service may or may not have run it.
  if (tools::DroppedBeforeTheAnswer(x)) return Error::Make<ConnectionLostError>(text(why));
  return Error::New(text(why), kind);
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
  return tools::ChooseProxy(protocol, domain,
                            {rt.HttpProxy.value_or(""), rt.HttpsProxy.value_or(""), rt.NoProxy.value_or("")});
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
  if (auto [u, err] = tools::ParseURL(url); err) return fail(err);

  // A stop asked for sends nothing more (a call under way is stopped by the transport).
  if (tools::Cancelled())
    return fail(Error::New(fmt::format("{} \"{}\": {}", MethodTitle(method), url, tools::kCancelledText),
                           ErrorKind::kCancelled));

  const std::string key = "api\n" + getClientTag(rt, domain);
  auto settings = [&] { return getHttpTransport(protocol, domain, rt); };
  if (Error e = tools::PreparePool(key, settings)) return fail(e);

  // Headers in their given names; "host" goes out as "Host".
  tools::HttpExchange x;
  x.method = method;
  x.url = url;
  x.once = true;
  x.maxBody = kMaxAnswerBytes;
  nlohmann::json req_headers = nlohmann::json::object();
  for (const auto& [name, value] : request.Headers) {
    if (!value || name == "content-length") continue;
    std::string wire = name == "host" ? "Host" : name;
    if (rt.Logger || DebugEnabled()) {
      std::string shown = IsSecretHeader(wire) ? MaskSecret(*value) : *value;
      Trace("> {}: {}", wire, shown);
      req_headers[wire] = nlohmann::json::array({shown});
    }
    x.headers.emplace_back(wire, *value);
  }
  if (request.Body) {
    // Through a reader even when the bytes sit in memory: that is how the
    // exchange learns whether any of the body went out.
    ReadStream* body = request.Body.get();
    x.reader = [body](char* buf, size_t len) -> Result<size_t> {
      Error err;
      size_t got = body->Read(buf, len, &err);
      return {got, err};
    };
    x.length = body->Size();
  }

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

  auto start = std::chrono::steady_clock::now();
  if (Error e = tools::Perform(key, settings, x)) return fail(e);
  fields["{cost}"] = GoDuration(std::chrono::steady_clock::now() - start);

  int64_t consumed = rt.Tracker ? rt.Tracker->CompletedBytes.load() : 0;
  if (x.failure != tools::TransportFailure::kNone) {
    if (rt.Listener) rt.Listener->ProgressChanged({consumed, total, 0, kTransferFailed});
    return fail(exchangeError(x, method, url));
  }
  if (rt.Listener) rt.Listener->ProgressChanged({consumed, total, 0, kTransferCompleted});

  auto resp = std::make_shared<Response>();
  resp->StatusCode = static_cast<int>(x.answer.status);
  resp->StatusMessage = x.answer.StatusText();
  std::map<std::string, std::vector<std::string>> grouped;  // original names, all values
  std::vector<std::string> order;
  bool describe = rt.Logger || DebugEnabled();
  for (const auto& [name, value] : x.answer.headers) {
    resp->Headers.emplace(Lower(name), value);  // keeps the first value
    if (!describe) continue;
    auto& vs = grouped[name];
    if (vs.empty()) order.push_back(name);
    vs.push_back(value);
  }
  resp->Body = std::make_shared<BytesReader>(std::move(x.answer.body));
  if (rt.Logger) {
    fields["{code}"] = std::to_string(x.answer.status);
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
