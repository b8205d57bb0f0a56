// The machinery shared by the key credential types that hold a session
// credential fetched from a service and renewed before it expires
// ("instance_role", "role_arn", "rsa_key_pair").
//
// A SessionCredentialBase is safe to share between threads: one lock per
// credential is held across the renewal check and the whole renewal, so
// concurrent getters wait for a renewal in progress and then read the stored
// session credential.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "credentials/credential.h"

namespace orvo::credentials {

// The temporary key pair a renewal brings.
struct SessionCredential {
  std::string AccessKeyId;
  std::string AccessKeySecret;
  std::string SecurityToken;
};

// When a session credential is due for renewal.
struct credentialUpdater {
  int64_t credentialExpiration = 0;  // lifetime in seconds
  int64_t lastUpdateTimestamp = 0;   // seconds since 1970-01-01 UTC
  double inAdvanceScale = 0;         // 0 is replaced by 0.95 on first use
  // The clock; Default: the system's. Tests replace it.
  std::function<int64_t()> now;

  int64_t Now() const;
  // True once inAdvanceScale of the lifetime has passed since the last renewal.
  bool needUpdateCredential();
};

// Settings of the renewal requests, from the configuration's Timeout,
// ConnectTimeout (seconds), Proxy and Host.
struct Runtime {
  int64_t ReadTimeout = 0;
  int64_t ConnectTimeout = 0;
  std::string Proxy;
  std::string Host;
};
Runtime RuntimeFromConfig(const Config& config);

class SessionCredentialBase : public Credential {
 public:
  // The getters renew first when no session credential is held yet or the
  // updater says so; a failed renewal gives an empty text and its error.
  Result<std::string> GetAccessKeyId() override;
  Result<std::string> GetAccessKeySecret() override;
  Result<std::string> GetSecurityToken() override;
  std::string GetBearerToken() override { return ""; }

  // For tests: the updater (its clock and scale) before the first getter.
  credentialUpdater& Updater() { return updater_; }

 protected:
  // One renewal result: the session credential and its expiry instant in
  // seconds since 1970-01-01 UTC.
  struct Renewal {
    SessionCredential session;
    int64_t expiration = 0;
  };
  // Fetches a new session credential. Called with the credential's lock held.
  virtual Result<Renewal> renew() = 0;

 private:
  Result<std::string> get(std::string SessionCredential::*field);

  std::mutex mu_;
  std::optional<SessionCredential> session_;  // GUARDED_BY(mu_)
  credentialUpdater updater_;                 // GUARDED_BY(mu_)
};

// Reads an expiry of the form YYYY-MM-DDThh:mm:ssZ as seconds since
// 1970-01-01 UTC; nothing when the text has another form.
std::optional<int64_t> ParseExpiration(const std::string& text);

// "<present>" or "<absent>": how a secret or token of an incomplete answer is
// shown in an error, never in the clear.
std::string PresenceText(const std::string& value);

// The text of a JSON decoding failure without the fragment of the input the
// decoder quotes (it may be a secret of the answer).
std::string JsonErrorText(const std::exception& e);

}  // namespace orvo::credentials
