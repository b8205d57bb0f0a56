/*
 * Sends HTTP requests for tests and signs API calls with HMAC-SHA1. CallRaw collects the headers
 * under lower-case names, has StringToSign lay out the text to be signed and Sign turn it into
 * Base64, then hands everything to HttpRequest. Call does the same for a JSON body, while Control
 * goes straight to HttpRequest without credentials. A transport failure comes back in the
 * response's error field.
 */
#include "support/http.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <ctime>
#include <vector>

namespace orvo::testsupport {

std::string HttpResponse::Header(const std::string& lower_name) const {
  auto it = headers.find(lower_name);
  return it == headers.end() ? "" : it->second;
}

nlohmann::json HttpResponse::Json() const {
  // The last argument turns parse exceptions off. A malformed body therefore gives null, the same
  // as a body that is the literal null.
  auto j = nlohmann::json::parse(body, nullptr, false);
  return j.is_discarded() ? nlohmann::json() : j;
}

std::string HttpDate(long long epoch_seconds) {
  time_t t = static_cast<time_t>(epoch_seconds);
  struct tm tmv {};
  gmtime_r(&t, &tmv);
  // Fixed English names keep the date independent of the locale. Epoch 0 gives "Thu, 01 Jan 1970
  // 00:00:00 GMT".
  static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char buf[64];
  snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[tmv.tm_wday], tmv.tm_mday,
           months[tmv.tm_mon], tmv.tm_year + 1900, tmv.tm_hour, tmv.tm_min, tmv.tm_sec);
  return buf;
}

std::string Sign(const std::string& secret, const std::string& string_to_sign) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha1(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(string_to_sign.data()), string_to_sign.size(), md, &len);
  // Base64 writes 4 characters per 3 bytes begun, and EVP_EncodeBlock adds a NUL. The 20 bytes of
  // SHA-1 need 4 * 7 + 1 = 29, trimmed to 28 afterwards.
  std::string out(4 * ((len + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), md, static_cast<int>(len));
  out.resize(static_cast<size_t>(n));
  return out;
}

static std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(tolower(c)); });
  return s;
}

std::string StringToSign(const std::string& method, const std::map<std::string, std::string>& headers,
                         const std::string& path, const std::map<std::string, std::string>& query) {
  // Lower-casing first makes lookup and order independent of the caller's spelling; names that
  // differ only in case collapse into one.
  std::map<std::string, std::string> lower;
  for (const auto& [k, v] : headers) lower[Lower(k)] = v;
  auto get = [&](const char* k) {
    auto it = lower.find(k);
    return it == lower.end() ? std::string() : it->second;
  };
  // Each of these lines is present even when its header is missing; it is then empty, so the
  // positions stay fixed.
  std::string s = method + "\n" + get("accept") + "\n" + get("content-md5") + "\n" + get("content-type") + "\n" +
                  get("date") + "\n";
  for (const auto& [k, v] : lower)  // std::map keeps byte order
    if (k.rfind("x-zrc-", 0) == 0) s += k + ":" + v + "\n";
  s += path;
  if (!query.empty()) {
    s += "?";
    bool first = true;
    for (const auto& [k, v] : query) {
      if (!first) s += "&";
      first = false;
      // A parameter without a value is written as its bare name: a="" and b="1" give "?a&b=1".
      s += v.empty() ? k : k + "=" + v;
    }
  }
  return s;
}

HttpResponse HttpRequest(const std::string& method, const std::string& url,
                         const std::map<std::string, std::string>& headers, const std::string& body,
                         const std::string& content_type) {
  HttpResponse r;
  auto scheme_end = url.find("://");
  auto path_start = url.find('/', scheme_end == std::string::npos ? 0 : scheme_end + 3);
  std::string origin = path_start == std::string::npos ? url : url.substr(0, path_start);
  std::string target = path_start == std::string::npos ? "/" : url.substr(path_start);
  httplib::Client cli(origin);
  cli.set_connection_timeout(10);
  cli.set_read_timeout(120);
  cli.set_write_timeout(120);
  httplib::Headers h;
  for (const auto& [k, v] : headers) h.emplace(k, v);
  httplib::Result res{nullptr, httplib::Error::Unknown};
  if (method == "GET") {
    // body and content_type are not used for GET.
    res = cli.Get(target, h);
  } else if (method == "PUT") {
    res = cli.Put(target, h, body, content_type);
  } else if (method == "POST") {
    res = cli.Post(target, h, body, content_type);
  } else if (method == "DELETE") {
    res = cli.Delete(target, h, body, content_type);
  } else {
    r.error = "unsupported method " + method;
    return r;
  }
  if (!res) {
    r.error = httplib::to_string(res.error());
    return r;
  }
  r.status = res->status;
  for (const auto& [k, v] : res->headers) r.headers[Lower(k)] = v;
  r.body = res->body;
  return r;
}

HttpResponse ApiClient::Call(const std::string& path, const nlohmann::json& body) const {
  return CallRaw(path, body.dump());
}

HttpResponse ApiClient::CallRaw(const std::string& path, const std::string& body,
                                const std::map<std::string, std::string>& extra_headers, bool sign) const {
  std::map<std::string, std::string> h = {{"content-type", "application/json; charset=utf-8"}};
  // Lower-casing lets an extra Content-Type replace the default instead of standing beside it.
  for (const auto& [k, v] : extra_headers) h[Lower(k)] = v;
  // A bearer token takes precedence over the key pair, and no signature is computed then.
  if (sign && !bearer_.empty()) {
    h["authorization"] = "Bearer " + bearer_;
  } else if (sign) {
    // StringToSign covers the x-zrc- headers, so the token and the two signature headers must be
    // in the map before Sign runs. Values set here overwrite extra headers of the same name.
    if (!security_token_.empty()) h["x-zrc-security-token"] = security_token_;
    h["date"] = HttpDate(static_cast<long long>(time(nullptr)) + date_offset_);
    h["accept"] = "application/json";
    h["x-zrc-signature-method"] = "HMAC-SHA1";
    h["x-zrc-signature-version"] = "1.0";
    h["authorization"] = "zrc " + key_id_ + ":" + Sign(key_secret_, StringToSign("POST", h, path));
  }
  // The content type travels as a separate argument, so it leaves the map, but only after it has
  // been signed.
  std::string ct = h["content-type"];
  h.erase("content-type");
  return HttpRequest("POST", "http://" + endpoint_ + path, h, body, ct);
}

HttpResponse ApiClient::Control(const std::string& method, const std::string& path,
                                const nlohmann::json& body) const {
  // A null JSON value means no body; dumping it would send the text "null".
  return HttpRequest(method, "http://" + endpoint_ + path, {}, body.is_null() ? "" : body.dump(),
                     body.is_null() ? "" : "application/json");
}

}  // namespace orvo::testsupport
