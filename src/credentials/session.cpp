/*
 * Keeps a fetched session credential fresh for its getters. Each of them hands get() a pointer to
 * the member it wants; get() takes the lock, calls the derived type's renew() when nothing is held
 * or the updater says it is due, and then reads that member. The free functions help derived types
 * with settings, expiry times and error texts.
 */
#include "credentials/session.h"

#include <ctime>

namespace orvo::credentials {

int64_t credentialUpdater::Now() const { return now ? now() : static_cast<int64_t>(std::time(nullptr)); }

bool credentialUpdater::needUpdateCredential() {
  if (inAdvanceScale == 0) inAdvanceScale = 0.95;
  // With a lifetime of 3600 seconds and a scale of 0.95, renewal is due from 3420 seconds on, 180
  // before the expiry.
  return static_cast<double>(Now() - lastUpdateTimestamp) >=
         static_cast<double>(credentialExpiration) * inAdvanceScale;
}

Runtime RuntimeFromConfig(const Config& config) {
  Runtime r;
  r.ReadTimeout = config.Timeout.value_or(0);
  r.ConnectTimeout = config.ConnectTimeout.value_or(0);
  r.Proxy = config.Proxy.value_or("");
  r.Host = config.Host.value_or("");
  return r;
}

Result<std::string> SessionCredentialBase::get(std::string SessionCredential::*field) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!session_ || updater_.needUpdateCredential()) {
    auto [renewal, err] = renew();
    // A failure leaves the stored session and timestamps as they were, so the next getter tries
    // again.
    if (err) return {"", err};
    session_ = renewal.session;
    updater_.lastUpdateTimestamp = updater_.Now();
    // The expiry instant is turned into a lifetime from now. One already past gives zero or less,
    // which makes the next getter renew again.
    updater_.credentialExpiration = renewal.expiration - updater_.lastUpdateTimestamp;
  }
  return {(*session_).*field, Error()};
}

Result<std::string> SessionCredentialBase::GetAccessKeyId() { return get(&SessionCredential::AccessKeyId); }
Result<std::string> SessionCredentialBase::GetAccessKeySecret() {
  return get(&SessionCredential::AccessKeySecret);
}
Result<std::string> SessionCredentialBase::GetSecurityToken() { return get(&SessionCredential::SecurityToken); }

std::optional<int64_t> ParseExpiration(const std::string& text) {
  std::tm tm{};
  const char* end = strptime(text.c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm);
  if (!end || *end != '\0') return std::nullopt;
  // timegm reads the fields as UTC; mktime would shift the result by the local time zone.
  return static_cast<int64_t>(timegm(&tm));
}

std::string PresenceText(const std::string& value) { return value.empty() ? "<absent>" : "<present>"; }

std::string JsonErrorText(const std::exception& e) {
  std::string text = e.what();
  if (auto pos = text.find("; last read"); pos != std::string::npos) text.erase(pos);
  return text;
}

}  // namespace orvo::credentials
