// The access-token credential: an access token with its refresh token and
// expiry, renewed through the service's token endpoint shortly before it
// expires.
//
// Safe to share between threads: fields have their own lock, and one
// process-wide lock serialises every renewal check and refresh, so at most one
// refresh is in flight and concurrent callers wait for its result.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "tools/error.h"

namespace orvo::credentials {

// Seven optional texts; ExpireTime is RFC 3339.
struct AccessTokenConfig {
  std::optional<std::string> AccessToken;
  std::optional<std::string> RefreshToken;
  std::optional<std::string> Endpoint;
  std::optional<std::string> DomainId;
  std::optional<std::string> ClientId;
  std::optional<std::string> ClientSecret;
  std::optional<std::string> ExpireTime;
};

// Notification hooks of every credential: after a successful refresh
// (refresh token, access token, expiry text) and after a failed one. They do
// nothing by default; replace them only while no call is in flight.
extern std::function<void(const std::string& refreshToken, const std::string& accessToken,
                          const std::string& expireTime)>
    RefreshCallbackFn;
extern std::function<void(const Error& err)> RefreshFailCallbackFn;

// Reads an RFC 3339 date-time with "Z" or a numeric offset into seconds since
// 1970-01-01 UTC.
Result<int64_t> ParseRFC3339(const std::string& text);

class AccessTokenCredential {
 public:
  AccessTokenCredential() = default;

  // The current token, renewed first when 5 seconds or less are left and a
  // refresh token is held; absent when none is held.
  Result<std::optional<std::string>> GetAccessToken();

  Error SetExpireTime(const std::string& text);
  std::optional<std::string> GetExpireTime() const;
  std::optional<int64_t> GetExpireSeconds() const;
  void SetRefreshToken(const std::string& token);
  std::optional<std::string> GetRefreshToken() const;
  void SetAccessToken(const std::string& token);

 private:
  friend Result<std::shared_ptr<AccessTokenCredential>> NewAccessTokenCredential(const AccessTokenConfig&);

  mutable std::mutex mu_;
  std::optional<std::string> AccessToken;   // GUARDED_BY(mu_)
  std::optional<std::string> RefreshToken;  // GUARDED_BY(mu_)
  std::optional<std::string> Endpoint;
  std::optional<std::string> DomainId;
  std::optional<std::string> ClientId;
  std::optional<std::string> ClientSecret;
  std::optional<int64_t> ExpireTime;         // GUARDED_BY(mu_)
  std::optional<std::string> ExpireTimeRaw;  // GUARDED_BY(mu_)
};

// Copies the token fields; an expiry that does not parse is returned as the
// error beside the credential (which then has no expiry).
Result<std::shared_ptr<AccessTokenCredential>> NewAccessTokenCredential(const AccessTokenConfig& config);

}  // namespace orvo::credentials
