// The one retry policy: what happens after an attempt that failed. The
// attempt's error is sorted into a reason (by its kind, or by a call's own
// rule), and the reason, the rules of the call and the attempts so far decide:
// try again (after a wait), renew the link first, or give up.
//
// Every retried exchange of the program runs under it: the storage parts and
// ranges (TransferRules), the completion of an upload (CompletionRules), and
// the API calls with the rules of their runtime options (vesk/retry.h).
//
// The Again/Once rule of the operation table (client/client_operations.h):
// an attempt lost after it may have reached the other side (reason kLost) is
// tried again only under rules that say the call may go twice; a call that
// may not is never sent twice.
//
// A RetryPolicy holds the count of one unit's attempts (a part, a range, a
// call): one per unit, used by one thread.
#pragma once

#include <chrono>
#include <functional>

#include "tools/error.h"

namespace orvo::tools {

// Why an attempt failed, as the policy sees it.
enum class RetryReason {
  kNone,       // it did not: success
  kTransient,  // may pass; the other side did not run it (not reached, or answered that it could not now)
  kLost,       // may pass, but the other side may have run it
  kExpired,    // its link expired: a fresh link may pass
  kConflict,   // the other side's state conflicts with it (409): it ran nothing; may pass once that settles
  kRefused,    // will not pass as it stands
  kCancelled,  // a stop was asked for
};

// The reason of an error by its kind: transient, lost, link expired,
// conflict and cancelled as they are, everything else refused.
RetryReason SortByKind(const Error& err);

enum class RetryAction {
  kDone,   // it succeeded
  kRetry,  // try again after Decision::wait
  kRenew,  // get a fresh link, then try again
  kFail,   // give up with the attempt's error
};

struct RetryRules {
  int retries = 0;  // tries again of a reason that may pass (counted over the unit's attempts)
  // The wait before try again number n (1, 2, ...).
  std::function<std::chrono::milliseconds(int n)> wait;
  int renewals = 0;        // links renewed in a row (see RetryPolicy::Moved) before the unit fails
  bool resendable = false;  // the call may go twice (Send::Again): kLost may be tried again
  // A conflict is tried again as what may pass (a completion the service
  // answers "a part changed meanwhile, complete it again").
  bool conflictMayPass = false;
  // Tries again of kLost at once, before and beside the counted ones (an idle
  // connection the other side closed just as the call went out).
  int immediateResends = 0;
  // The call's own sorting; SortByKind when empty.
  std::function<RetryReason(const Error&)> sort;
};

// Storage parts and ranges: 3 tries again after about 0.5, 1 and 2 s, an
// expired link renewed at most 5 times in a row; a part or range may go twice.
RetryRules TransferRules();
// The completion of an upload: 2 tries again (3 in all) after about 0.5 and
// 1 s, a conflict included; resendable as the operation table says
// (CompleteFile is Once).
RetryRules CompletionRules(bool resendable);

// The wait before try again n of the storage rules: 0.5 s doubled each time, ±25 %.
std::chrono::milliseconds TransferWait(int n);

class RetryPolicy {
 public:
  struct Decision {
    RetryAction action = RetryAction::kDone;
    RetryReason reason = RetryReason::kNone;
    std::chrono::milliseconds wait{0};
  };

  explicit RetryPolicy(RetryRules rules);

  // The decision after an attempt that ended with err (no error: kDone).
  Decision Next(const Error& err);
  // Bytes moved since the last renewal: the renewals in a row start again.
  void Moved() { renewed_ = 0; }
  // Links renewed in a row so far.
  int Renewals() const { return renewed_; }

 private:
  RetryRules rules_;
  int retried_ = 0;
  int resent_ = 0;
  int renewed_ = 0;
};

// Sleeps d, or less when a stop is asked for; false when one was.
bool SleepUnlessCancelled(std::chrono::milliseconds d);

// Runs attempt under policy until it succeeds or the policy gives up (a stop
// asked for during a wait gives up too); renew, when given, runs before each
// try again of an expired link, and its error ends the run. The last
// attempt's error (or renew's).
Error RunRetrying(RetryPolicy& policy, const std::function<Error()>& attempt,
                  const std::function<Error()>& renew = nullptr);

}  // namespace orvo::tools
