#include "tools/retry_policy.h"

#include <algorithm>
#include <random>
#include <thread>
#include <utility>

#include "tools/cancel.h"

namespace orvo::tools {

RetryReason SortByKind(const Error& err) {
  if (!err) return RetryReason::kNone;
  switch (err.kind()) {
    case ErrorKind::kTransient: return RetryReason::kTransient;
    case ErrorKind::kLost: return RetryReason::kLost;
    case ErrorKind::kLinkExpired: return RetryReason::kExpired;
    case ErrorKind::kConflict: return RetryReason::kConflict;
    case ErrorKind::kCancelled: return RetryReason::kCancelled;
    default: return RetryReason::kRefused;
  }
}

std::chrono::milliseconds TransferWait(int n) {
  thread_local std::mt19937 rng(std::random_device{}());
  double base = 500.0 * static_cast<double>(int64_t{1} << std::clamp(n - 1, 0, 10));
  std::uniform_real_distribution<double> jitter(0.75, 1.25);
  return std::chrono::milliseconds(static_cast<int64_t>(base * jitter(rng)));
}

RetryRules TransferRules() {
  RetryRules r;
  r.retries = 3;
  r.wait = TransferWait;
  r.renewals = 5;
  r.resendable = true;
  return r;
}

RetryRules CompletionRules(bool resendable) {
  RetryRules r;
  r.retries = 2;
  r.wait = TransferWait;
  r.resendable = resendable;
  r.conflictMayPass = true;
  return r;
}

RetryPolicy::RetryPolicy(RetryRules rules) : rules_(std::move(rules)) {}

RetryPolicy::Decision RetryPolicy::Next(const Error& err) {
  Decision d;
  d.reason = rules_.sort ? rules_.sort(err) : SortByKind(err);
  switch (d.reason) {
    case RetryReason::kNone:
      d.action = RetryAction::kDone;
      return d;
    case RetryReason::kRefused:
    case RetryReason::kCancelled:
      d.action = RetryAction::kFail;
      return d;
    case RetryReason::kExpired:
      d.action = renewed_ < rules_.renewals ? RetryAction::kRenew : RetryAction::kFail;
      if (d.action == RetryAction::kRenew) ++renewed_;
      return d;
    case RetryReason::kLost:
      // The other side may have run it: only a call that may go twice goes again.
      if (!rules_.resendable) {
        d.action = RetryAction::kFail;
        return d;
      }
      if (resent_ < rules_.immediateResends) {
        ++resent_;
        d.action = RetryAction::kRetry;
        return d;
      }
      break;
    case RetryReason::kConflict:
      if (!rules_.conflictMayPass) {
        d.action = RetryAction::kFail;
        return d;
      }
      break;
    case RetryReason::kTransient:
      break;
  }
  if (retried_ >= rules_.retries) {
    d.action = RetryAction::kFail;
    return d;
  }
  ++retried_;
  d.action = RetryAction::kRetry;
  d.wait = rules_.wait ? rules_.wait(retried_) : std::chrono::milliseconds(0);
  return d;
}

bool SleepUnlessCancelled(std::chrono::milliseconds d) {
  auto until = std::chrono::steady_clock::now() + d;
  while (!Cancelled()) {
    auto now = std::chrono::steady_clock::now();
    if (now >= until) return true;
    std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(until - now, std::chrono::milliseconds(50)));
  }
  return false;
}

Error RunRetrying(RetryPolicy& policy, const std::function<Error()>& attempt, const std::function<Error()>& renew) {
  for (;;) {
    Error err = attempt();
    RetryPolicy::Decision d = policy.Next(err);
    switch (d.action) {
      case RetryAction::kDone:
      case RetryAction::kFail:
        return err;
      case RetryAction::kRenew:
        if (!renew) return err;
        if (Error e = renew()) return e;
        break;
      case RetryAction::kRetry:
        if (d.wait.count() > 0 && !SleepUnlessCancelled(d.wait)) return err;
        break;
    }
  }
}

}  // namespace orvo::tools
