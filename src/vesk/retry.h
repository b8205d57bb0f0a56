// Decisions of the API operations' retry loop: whether another attempt is
// allowed, whether an error is worth retrying, and the back-off before it.
// Stateless; safe from any thread.
#pragma once

#include <nlohmann/json.hpp>

#include "tools/error.h"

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

}  // namespace orvo::vesk
