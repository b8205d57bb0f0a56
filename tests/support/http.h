// A small raw HTTP client for integration tests, with its own request signing
// (HMAC-SHA1 over the string to sign, as the service's clients sign), so a test can
// speak to the emulator without orvocli's code. Each call opens its own connection;
// an ApiClient may be used from several threads once set up.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <string>

namespace orvo::testsupport {

struct HttpResponse {
  int status = 0;                              // 0 when no answer came (see error)
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
  std::string error;  // transport failure text
  std::string Header(const std::string& lower_name) const;
  nlohmann::json Json() const;  // the body as JSON, or null when it is not JSON
};

// "Mon, 02 Jan 2006 15:04:05 GMT" for a time in seconds since the epoch.
std::string HttpDate(long long epoch_seconds);
// Base64 of HMAC-SHA1(secret, text).
std::string Sign(const std::string& secret, const std::string& string_to_sign);
// The string to sign of a request: method, accept, content-md5, content-type, date,
// the "x-zrc-" headers (lower-cased, sorted), and the path with its sorted query.
std::string StringToSign(const std::string& method, const std::map<std::string, std::string>& headers,
                         const std::string& path, const std::map<std::string, std::string>& query = {});

// Plain requests to any URL ("http://host:port/path?query").
HttpResponse HttpRequest(const std::string& method, const std::string& url,
                         const std::map<std::string, std::string>& headers = {}, const std::string& body = "",
                         const std::string& content_type = "");

class ApiClient {
 public:
  // endpoint: "127.0.0.1:PORT".
  ApiClient(std::string endpoint, std::string key_id, std::string key_secret)
      : endpoint_(std::move(endpoint)), key_id_(std::move(key_id)), key_secret_(std::move(key_secret)) {}

  // With a bearer token set, calls carry it instead of a signature.
  void SetBearer(const std::string& token) { bearer_ = token; }
  void SetSecurityToken(const std::string& token) { security_token_ = token; }
  // Shifts the signed "date" by this many seconds (to test the date window).
  void SetDateOffset(long long seconds) { date_offset_ = seconds; }

  // POST path with the JSON body, signed (or with the bearer token).
  HttpResponse Call(const std::string& path, const nlohmann::json& body) const;
  // POST path with a raw body and extra headers; `sign` false sends no authorization.
  HttpResponse CallRaw(const std::string& path, const std::string& body,
                       const std::map<std::string, std::string>& extra_headers = {}, bool sign = true) const;
  // The emulator's test controls (/_emulator/...).
  HttpResponse Control(const std::string& method, const std::string& path, const nlohmann::json& body = nullptr) const;

  const std::string& endpoint() const { return endpoint_; }

 private:
  std::string endpoint_, key_id_, key_secret_, bearer_, security_token_;
  long long date_offset_ = 0;
};

}  // namespace orvo::testsupport
