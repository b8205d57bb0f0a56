#include "vesk/retry.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <random>

#include "vesk/request.h"
#include "vesk/sdk_error.h"

namespace orvo::vesk {

bool AllowRetry(const nlohmann::json& retry, int retryTimes) {
  if (retryTimes == 0) return true;
  if (!retry.is_object()) return false;
  auto r = retry.find("retryable");
  auto m = retry.find("maxAttempts");
  if (r == retry.end() || !r->is_boolean() || !r->get<bool>()) return false;
  if (m == retry.end() || !(m->is_number_integer() || m->is_number_unsigned())) return false;
  // With maxAttempts 3, retryTimes 1 to 3 pass and 4 is refused.
  return m->get<int64_t>() >= retryTimes;
}

bool Retryable(const Error& err) {
  if (!err) return false;
  auto* sdk = err.as<SDKError>();
  if (!sdk) return true;
  if (!sdk->Code) return true;
  const std::string& c = *sdk->Code;
  int64_t code = 0;
  auto [p, ec] = std::from_chars(c.data(), c.data() + c.size(), code);
  // The whole text must parse: "503" reaches the comparison, while "404x" or a number too large
  // for int64_t counts as retryable.
  if (ec != std::errc() || p != c.data() + c.size() || c.empty()) return true;
  return code >= 500;
}

int64_t GetBackoffTime(const nlohmann::json& backoff, int retryTimes) {
  if (!backoff.is_object()) return 0;
  auto p = backoff.find("policy");
  auto d = backoff.find("period");
  if (p == backoff.end() || !p->is_string() || p->get<std::string>() == "no") return 0;
  if (d == backoff.end() || !(d->is_number_integer() || d->is_number_unsigned())) return 0;
  int64_t period = d->get<int64_t>();
  if (period == 0 || retryTimes < 1) return 0;
  // The cap keeps the shift within int64_t. For retryTimes 3 the draw is 0 to 6; for 1 it can only
  // be 0, so there is no wait.
  int64_t span = (int64_t{1} << std::min(retryTimes, 62)) - 1;  // [0, span)
  thread_local std::mt19937_64 rng{std::random_device{}()};
  std::uniform_int_distribution<int64_t> dist(0, span - 1);
  return period * dist(rng);
}

tools::RetryRules ApiRetryRules(const nlohmann::json& retry, const nlohmann::json& backoff, bool resendable) {
  tools::RetryRules rules;
  rules.resendable = resendable;
  // AllowRetry(retry, n) holds for n = 1 .. maxAttempts when the calls may be retried at all.
  if (AllowRetry(retry, 1)) rules.retries = static_cast<int>(std::min<int64_t>(retry["maxAttempts"].get<int64_t>(), 1 << 20));
  rules.wait = [backoff](int n) { return std::chrono::milliseconds(1000 * GetBackoffTime(backoff, n)); };
  rules.sort = [resendable](const Error& err) {
    if (!err) return tools::RetryReason::kNone;
    if (err.IsCancelled()) return tools::RetryReason::kCancelled;
    if (LostBeforeTheAnswer(err)) return tools::RetryReason::kLost;
    if (err.Is(ErrorKind::kLost) && !resendable) return tools::RetryReason::kRefused;
    return Retryable(err) ? tools::RetryReason::kTransient : tools::RetryReason::kRefused;
  };
  return rules;
}

}  // namespace orvo::vesk
