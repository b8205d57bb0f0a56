#include "credentials/access_token.h"

#include <ctime>
#include <memory>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "credentials/service_hosts.h"
#include "vesk/request.h"

namespace orvo::credentials {

// Must hold a callable: Refresh calls it without a check, and an empty std::function would throw.
// It runs with g_renewal_mu held, so a hook must not call GetAccessToken on any credential, which
// would lock the same non-recursive mutex again.
std::function<void(const std::string&, const std::string&, const std::string&)> RefreshCallbackFn =
    [](const std::string&, const std::string&, const std::string&) {};
std::function<void(const Error&)> RefreshFailCallbackFn = [](const Error&) {};

namespace {

std::mutex g_renewal_mu;  // serialises every GetAccessToken of every credential

int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

// Carries the expiry twice, as the service's text and as seconds, to fill both expiry fields of
// the credential.
struct RefreshResult {
  std::string access_token, refresh_token, expire_raw;
  int64_t expire = 0;
};

Error DecodeTokenAnswer(const std::string& body, RefreshResult& out) {
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(body);
  } catch (const nlohmann::json::exception& e) {
    return Error::New(e.what());
  }
  if (j.is_null()) return Error();
  if (!j.is_object())
    return Error::New("the token answer is not a JSON object");
  const std::pair<const char*, std::string*> keys[] = {{"access_token", &out.access_token},
                                                        {"refresh_token", &out.refresh_token},
                                                        {"expire_time", &out.expire_raw}};
  for (const auto& [key, dst] : keys) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) continue;
    if (!it->is_string())
      return Error::New(fmt::format("the token answer's {} is not a text", key));
    *dst = it->get<std::string>();
  }
  return Error();
}

// One refresh request to the token endpoint. Sent over https: the body
// carries the refresh token and the client secret.
Result<RefreshResult> Refresh(const std::string& endpoint, const std::string& domainId,
                              const std::string& refreshToken, const std::string& clientId,
                              const std::string& clientSecret) {
  // Every failure below leaves through this helper, so the failure hook runs once and the caller
  // gets an empty result.
  auto failed = [](Error e) -> Result<RefreshResult> {
    RefreshFailCallbackFn(e);
    return {RefreshResult{}, e};
  };
  vesk::Request req;
  req.Protocol = "https";
  req.Method = "POST";
  req.Pathname = "/v2/oauth/token";
  req.Headers["date"] = vesk::GetDateUTCString();
  req.Headers["content-type"] = "application/x-www-form-urlencoded";
  req.Headers["accept"] = "application/json";
  req.Headers["x-zrc-signature-method"] = "HMAC-SHA1";
  req.Headers["x-zrc-signature-version"] = "1.0";
  req.Headers["host"] = endpoint.empty() ? domainId + ApiHostSuffix() : endpoint;
  // Escaping keeps an "&" or "=" inside a token or secret from being read as a form separator.
  req.Body = std::make_shared<vesk::BytesReader>(
      "grant_type=refresh_token&refresh_token=" + vesk::FormEscape(refreshToken) +
      "&client_id=" + vesk::FormEscape(clientId) + "&client_secret=" + vesk::FormEscape(clientSecret));
  auto [resp, err] = vesk::DoRequest(req, nullptr);
  if (err) return failed(err);
  auto [body, rerr] = vesk::ReadBody(*resp->Body);
  if (rerr) return failed(rerr);
  // The body is read before the status is checked because the service's answer serves as the error
  // text.
  if (resp->StatusCode != 200) return failed(Error::New(body));
  RefreshResult r;
  if (Error e = DecodeTokenAnswer(body, r)) return failed(e);
  auto [secs, perr] = ParseRFC3339(r.expire_raw);
  if (perr) return failed(perr);
  r.expire = secs;
  // The credential still holds the old tokens at this point, so a hook must use its arguments, in
  // which the refresh token comes first.
  RefreshCallbackFn(r.refresh_token, r.access_token, r.expire_raw);
  return {r, Error()};
}

}  // namespace

Result<int64_t> ParseRFC3339(const std::string& text) {
  auto bad = [&]() -> Result<int64_t> {
    return {0, Error::New(fmt::format("\"{}\" is not an RFC 3339 time (such as 2024-05-20T10:11:12Z)", text))};
  };
  const char* s = text.c_str();
  size_t n = text.size();
  auto digits = [&](size_t pos, size_t count, int& out) {
    if (pos + count > n) return false;
    out = 0;
    for (size_t i = pos; i < pos + count; ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
      out = out * 10 + (s[i] - '0');
    }
    return true;
  };
  int Y, M, D, h, m, sec;
  if (!digits(0, 4, Y) || n < 20 || s[4] != '-' || !digits(5, 2, M) || s[7] != '-' || !digits(8, 2, D) ||
      s[10] != 'T' || !digits(11, 2, h) || s[13] != ':' || !digits(14, 2, m) || s[16] != ':' ||
      !digits(17, 2, sec))
    return bad();
  size_t pos = 19;
  if (pos < n && s[pos] == '.') {  // fractional seconds are read and dropped
    ++pos;
    size_t start = pos;
    while (pos < n && s[pos] >= '0' && s[pos] <= '9') ++pos;
    if (pos == start) return bad();
  }
  int offset = 0;
  if (pos < n && s[pos] == 'Z') {
    ++pos;
  } else if (pos < n && (s[pos] == '+' || s[pos] == '-')) {
    int oh, om;
    if (!digits(pos + 1, 2, oh) || pos + 3 >= n || s[pos + 3] != ':' || !digits(pos + 4, 2, om)) return bad();
    if (oh > 23 || om > 59) return bad();
    offset = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return bad();
  }
  if (pos != n) return bad();
  static const int mdays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (Y % 4 == 0 && Y % 100 != 0) || Y % 400 == 0;
  if (M < 1 || M > 12 || D < 1 || D > mdays[M - 1] || (M == 2 && D == 29 && !leap) || h > 23 || m > 59 ||
      sec > 59)
    return bad();
  // Days from civil (proleptic Gregorian).
  int y = Y - (M <= 2);
  int era = (y >= 0 ? y : y - 399) / 400;
  int yoe = y - era * 400;
  int doy = (153 * (M + (M > 2 ? -3 : 9)) + 2) / 5 + D - 1;
  int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  int64_t days = static_cast<int64_t>(era) * 146097 + doe - 719468;
  return {days * 86400 + h * 3600 + m * 60 + sec - offset, Error()};
}

Result<std::shared_ptr<AccessTokenCredential>> NewAccessTokenCredential(const AccessTokenConfig& c) {
  auto cred = std::make_shared<AccessTokenCredential>();
  cred->AccessToken = c.AccessToken;
  cred->RefreshToken = c.RefreshToken;
  cred->Endpoint = c.Endpoint;
  cred->DomainId = c.DomainId;
  cred->ClientId = c.ClientId;
  cred->ClientSecret = c.ClientSecret;
  Error err;
  // Goes through SetExpireTime so that seconds and text are set together. After a parse error both
  // stay absent, and GetAccessToken then returns the token without renewing it.
  if (c.ExpireTime) err = cred->SetExpireTime(*c.ExpireTime);
  return {cred, err};
}

Result<std::optional<std::string>> AccessTokenCredential::GetAccessToken() {
  std::lock_guard<std::mutex> renewal(g_renewal_mu);
  std::optional<std::string> token, refresh;
  std::optional<int64_t> expire;
  {
    std::lock_guard<std::mutex> l(mu_);
    token = AccessToken;
    refresh = RefreshToken;
    expire = ExpireTime;
  }
  // With an expiry of 1000, renewal starts at 995 but not at 994. A credential without an expiry
  // is not renewed.
  bool needs_renewal = expire && *expire - Now() <= 5;
  if (!needs_renewal || !refresh || refresh->empty()) return {token, Error()};
  auto [r, err] = Refresh(Endpoint.value_or(""), DomainId.value_or(""), *refresh, ClientId.value_or(""),
                          ClientSecret.value_or(""));
  // A failed Refresh returns empty texts, so this test catches it as well. The stored fields stay
  // as they were, and the next call tries again.
  if (r.access_token.empty() || r.refresh_token.empty()) return {std::string(), err};
  // One locked section for all four fields keeps a copy taken above from pairing a new token with
  // an old expiry. Values set by other threads during the request are overwritten.
  std::lock_guard<std::mutex> l(mu_);
  AccessToken = r.access_token;
  RefreshToken = r.refresh_token;
  ExpireTime = r.expire;
  ExpireTimeRaw = r.expire_raw;
  return {r.access_token, Error()};
}

// Parses before locking, so a bad text leaves the previous expiry in place.
Error AccessTokenCredential::SetExpireTime(const std::string& text) {
  auto [secs, err] = ParseRFC3339(text);
  if (err) return err;
  std::lock_guard<std::mutex> l(mu_);
  ExpireTime = secs;
  ExpireTimeRaw = text;
  return Error();
}

std::optional<std::string> AccessTokenCredential::GetExpireTime() const {
  std::lock_guard<std::mutex> l(mu_);
  return ExpireTimeRaw;
}

std::optional<int64_t> AccessTokenCredential::GetExpireSeconds() const {
  std::lock_guard<std::mutex> l(mu_);
  return ExpireTime;
}

// An empty token switches renewal off, since GetAccessToken treats it like an absent one.
void AccessTokenCredential::SetRefreshToken(const std::string& token) {
  std::lock_guard<std::mutex> l(mu_);
  RefreshToken = token;
}

std::optional<std::string> AccessTokenCredential::GetRefreshToken() const {
  std::lock_guard<std::mutex> l(mu_);
  return RefreshToken;
}

// The expiry is left alone: if the old one is due, the next GetAccessToken still tries to renew
// and may replace this token. Call SetExpireTime as well when the new token has its own expiry.
void AccessTokenCredential::SetAccessToken(const std::string& token) {
  std::lock_guard<std::mutex> l(mu_);
  AccessToken = token;
}

}  // namespace orvo::credentials
