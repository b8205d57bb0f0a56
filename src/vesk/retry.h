// Decisions of the API operations' retry loop: whether another attempt is
// allowed, whether an error is worth retrying, and the back-off before it;
// and the rules of the one retry policy (tools/retry_policy.h) they make.
// Stateless; safe from any thread.
#pragma once

#include <nlohmann/json.hpp>

#include "tools/error.h"
#include "tools/retry_policy.h"

namespace orvo::vesk {

// Yes for retryTimes 0; otherwise only when `retry` is a map with
// "retryable" true and an integer "maxAttempts" >= retryTimes.
bool AllowRetry(const nlohmann::json& retry, int retryTimes);

// No error: no. SDKError: yes unless its code reads as a decimal below 500.
// Any other error: yes.
bool Retryable(const Error& err);

// Whole seconds to wait before attempt `retryTimes`: 0 unless `backoff` is a
// map with a text "policy" other than "no" and a non-zero integer "period";
// then period x a random whole number in [0, 2^retryTimes - 1).
int64_t GetBackoffTime(const nlohmann::json& backoff, int retryTimes);

// The API calls' own rules for the retry policy, from the runtime map's
// "retry" and "backoff" values: as many tries again as AllowRetry allows
// (none unless "retryable"), each after GetBackoffTime seconds, of what
// Retryable says is worth it. A connection lost before the answer
// (ConnectionLostError) is reason kLost; another failure after which the
// service may have run the call (kind lost: a stall, an answer cut short) is
// tried again only when the call may go twice (resendable: the operation
// table's Send::Again); a stop is kCancelled.
tools::RetryRules ApiRetryRules(const nlohmann::json& retry, const nlohmann::json& backoff, bool resendable);

}  // namespace orvo::vesk
