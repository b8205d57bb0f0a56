// The one retry policy: reasons sorted from kinds, decisions by rules, the
// waits of the storage rules, and the Once rule.
#include "tools/retry_policy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/cancel.h"

namespace orvo::tools {
namespace {

using Action = RetryAction;
using Reason = RetryReason;

// Uses the kind's name as the text, so a failed check that prints the error says which kind it
// was.
Error Of(ErrorKind kind) { return Error::New(KindName(kind), kind); }

// Reasons are fewer than kinds. Not found, end of data and other have no reason of their own and
// fall to kRefused, so an error nobody has classified is not tried again by default.
TEST(RetryPolicy, SortsErrorsByKind) {
  struct Case {
    Error err;
    Reason want;
  } cases[] = {
      {Error(), Reason::kNone},
      {Of(ErrorKind::kTransient), Reason::kTransient},
      {Of(ErrorKind::kLost), Reason::kLost},
      {Of(ErrorKind::kLinkExpired), Reason::kExpired},
      {Of(ErrorKind::kCancelled), Reason::kCancelled},
      {Of(ErrorKind::kRefused), Reason::kRefused},
      {Of(ErrorKind::kNotFound), Reason::kRefused},
      {Of(ErrorKind::kConflict), Reason::kConflict},
      {Of(ErrorKind::kEndOfData), Reason::kRefused},
      {Of(ErrorKind::kOther), Reason::kRefused},
      // The text says nothing.
      {Error::New("503 Service Unavailable"), Reason::kRefused},
  };
  for (const auto& c : cases) EXPECT_EQ(SortByKind(c.err), c.want) << c.err.text();
}

// The first decision after one failed attempt, by reason and rules.
TEST(RetryPolicy, FirstDecisionByReasonAndRules) {
  struct Case {
    const char* rules;
    RetryRules r;
    ErrorKind kind;
    Action want;
  } cases[] = {
      {"transfer", TransferRules(), ErrorKind::kTransient, Action::kRetry},
      {"transfer", TransferRules(), ErrorKind::kLost, Action::kRetry},
      {"transfer", TransferRules(), ErrorKind::kLinkExpired, Action::kRenew},
      {"transfer", TransferRules(), ErrorKind::kRefused, Action::kFail},
      {"transfer", TransferRules(), ErrorKind::kNotFound, Action::kFail},
      {"transfer", TransferRules(), ErrorKind::kCancelled, Action::kFail},
      {"transfer", TransferRules(), ErrorKind::kConflict, Action::kFail},
      {"completion once", CompletionRules(false), ErrorKind::kTransient, Action::kRetry},
      // The service may have run it: a call that may not go twice never does.
      {"completion once", CompletionRules(false), ErrorKind::kLost, Action::kFail},
      {"completion once", CompletionRules(false), ErrorKind::kRefused, Action::kFail},
      // "A part changed while the upload was being completed; complete it again."
      {"completion once", CompletionRules(false), ErrorKind::kConflict, Action::kRetry},
      {"completion once", CompletionRules(false), ErrorKind::kLinkExpired, Action::kFail},
      {"completion again", CompletionRules(true), ErrorKind::kLost, Action::kRetry},
      {"nothing", RetryRules{}, ErrorKind::kTransient, Action::kFail},
  };
  for (const auto& c : cases) {
    // A new policy for each case, since a policy counts its attempts and an earlier case would use
    // them up. The success check below takes another one for the same reason. RetryRules{} allows
    // nothing, so even a transient failure is final there.
    RetryPolicy p(c.r);
    EXPECT_EQ(p.Next(Of(c.kind)).action, c.want) << c.rules << " " << KindName(c.kind);
    EXPECT_EQ(RetryPolicy(c.r).Next(Error()).action, Action::kDone) << c.rules;
  }
}

// The decisions over a unit's attempts: the counts run over the unit.
TEST(RetryPolicy, CountsOverTheAttempts) {
  // Tries again and renewals are counted apart. In the mixed transfer case the transient failures
  // at places 2, 4 and 5 use up the three tries and the one at place 6 fails, while the two
  // expiries cost none of them. Transient, lost and conflict failures share one count: in the
  // completion case a transient and a conflict together spend both tries, and the third failure
  // stands.
  struct Case {
    const char* name;
    RetryRules rules;
    std::vector<ErrorKind> failures;  // one attempt each, in order
    std::vector<Action> want;
  } cases[] = {
      {"transfer: three tries again, then the fourth failure stands",
       TransferRules(),
       {ErrorKind::kTransient, ErrorKind::kLost, ErrorKind::kTransient, ErrorKind::kTransient},
       {Action::kRetry, Action::kRetry, Action::kRetry, Action::kFail}},
      {"transfer: five renewals in a row, then the sixth expiry fails",
       TransferRules(),
       {ErrorKind::kLinkExpired, ErrorKind::kLinkExpired, ErrorKind::kLinkExpired, ErrorKind::kLinkExpired,
        ErrorKind::kLinkExpired, ErrorKind::kLinkExpired},
       {Action::kRenew, Action::kRenew, Action::kRenew, Action::kRenew, Action::kRenew, Action::kFail}},
      {"transfer: renewals do not use up tries again",
       TransferRules(),
       {ErrorKind::kLinkExpired, ErrorKind::kTransient, ErrorKind::kLinkExpired, ErrorKind::kTransient,
        ErrorKind::kTransient, ErrorKind::kTransient},
       {Action::kRenew, Action::kRetry, Action::kRenew, Action::kRetry, Action::kRetry, Action::kFail}},
      {"completion: three attempts in all",
       CompletionRules(false),
       {ErrorKind::kTransient, ErrorKind::kConflict, ErrorKind::kTransient},
       {Action::kRetry, Action::kRetry, Action::kFail}},
  };
  for (const auto& c : cases) {
    RetryPolicy p(c.rules);
    std::vector<Action> got;
    // The same policy answers for the whole list, because the counts live in it.
    for (ErrorKind k : c.failures) got.push_back(p.Next(Of(k)).action);
    EXPECT_EQ(got, c.want) << c.name;
  }
}

// The loop spends all five renewals, after which a sixth expiry in a row would fail. Moved() sets
// the count back to 0, so the expiry that follows is renewed again: the limit is on renewals
// without progress, not on renewals over the whole transfer.
TEST(RetryPolicy, BytesMovedStartTheRenewalsAgain) {
  RetryPolicy p(TransferRules());
  for (int i = 0; i < 5; ++i) ASSERT_EQ(p.Next(Of(ErrorKind::kLinkExpired)).action, Action::kRenew);
  EXPECT_EQ(p.Renewals(), 5);
  p.Moved();
  EXPECT_EQ(p.Renewals(), 0);
  EXPECT_EQ(p.Next(Of(ErrorKind::kLinkExpired)).action, Action::kRenew);
}

// Three lost attempts are traced. The first uses the immediate resend and waits 0 ms. The second
// uses the one ordinary try and waits 100 * 1 = 100 ms, so the wait function counts ordinary tries
// only and the resend before it doesn't raise n. The third has nothing left and fails.
TEST(RetryPolicy, ImmediateResendsComeFirstAndWaitNothing) {
  RetryRules r;
  r.resendable = true;
  r.immediateResends = 1;
  r.retries = 1;
  r.wait = [](int n) { return std::chrono::milliseconds(100 * n); };
  RetryPolicy p(r);
  RetryPolicy::Decision first = p.Next(Of(ErrorKind::kLost));
  EXPECT_EQ(first.action, Action::kRetry);
  EXPECT_EQ(first.wait.count(), 0);
  RetryPolicy::Decision second = p.Next(Of(ErrorKind::kLost));
  EXPECT_EQ(second.action, Action::kRetry);
  EXPECT_EQ(second.wait.count(), 100);
  EXPECT_EQ(p.Next(Of(ErrorKind::kLost)).action, Action::kFail);
  // Not resendable: no resend at all, however many are allowed.
  r.resendable = false;
  EXPECT_EQ(RetryPolicy(r).Next(Of(ErrorKind::kLost)).action, Action::kFail);
}

TEST(RetryPolicy, TheCallsOwnSortingDecides) {
  RetryRules r;
  r.retries = 1;
  // Replaces the sorting by kind: kRefused would otherwise fail at once, but here it is read as
  // transient and the one try is granted. The function must also handle an empty error, for which
  // it returns kNone.
  r.sort = [](const Error& err) { return err ? Reason::kTransient : Reason::kNone; };
  EXPECT_EQ(RetryPolicy(r).Next(Of(ErrorKind::kRefused)).action, Action::kRetry);
}

// About 0.5, 1 and 2 s: doubled each time, at most a quarter off.
TEST(RetryPolicy, TransferWaitsDouble) {
  // The waits vary within a range, so the sequence is run twenty times, with a new policy per
  // round to start again from the shortest wait.
  for (int round = 0; round < 20; ++round) {
    RetryPolicy p(TransferRules());
    int64_t base = 500;
    for (int n = 1; n <= 3; ++n, base *= 2) {
      RetryPolicy::Decision d = p.Next(Of(ErrorKind::kTransient));
      ASSERT_EQ(d.action, Action::kRetry);
      // In whole milliseconds the ranges are 375 to 625, 750 to 1250 and 1500 to 2500. They don't
      // overlap, so a wait that failed to double would be caught.
      EXPECT_GE(d.wait.count(), base * 3 / 4) << n;
      EXPECT_LE(d.wait.count(), base * 5 / 4) << n;
    }
  }
}

// Takes the wait function out so that the runs below don't sleep; with the transfer rules the
// first retry alone would take about half a second. The rules are passed by value, so the caller's
// own stay as they were.
RetryRules NoWaits(RetryRules r) {
  r.wait = nullptr;
  return r;
}

TEST(RunRetrying, RunsAttemptsRenewalsAndStops) {
  std::vector<ErrorKind> script = {ErrorKind::kTransient, ErrorKind::kLinkExpired, ErrorKind::kLost};
  size_t at = 0;
  int renewed = 0;
  RetryPolicy p(NoWaits(TransferRules()));
  // Four attempts are made: the transient failure is retried, the expiry calls the renewal and
  // then tries again, the lost one is retried, and the fourth finds the script used up and
  // succeeds. An empty error ends the run.
  Error err = RunRetrying(
      p, [&]() -> Error { return at < script.size() ? Of(script[at++]) : Error(); },
      [&] {
        ++renewed;
        return Error();
      });
  EXPECT_FALSE(err) << err.text();
  EXPECT_EQ(at, script.size());
  EXPECT_EQ(renewed, 1);

  // A renewal that fails ends the run with its error.
  RetryPolicy q(NoWaits(TransferRules()));
  int calls = 0;
  Error renewErr = RunRetrying(
      q,
      [&] {
        ++calls;
        return Of(ErrorKind::kLinkExpired);
      },
      [] { return Error::New("no fresh link"); });
  EXPECT_EQ(renewErr.text(), "no fresh link");
  // The renewal failed before a second attempt could start, so the attempt ran once.
  EXPECT_EQ(calls, 1);

  // Without a renewal step an expired link is the error.
  RetryPolicy noRenew(NoWaits(TransferRules()));
  // The transfer rules would allow a renewal; it is the missing step that makes the expiry final.
  EXPECT_TRUE(RunRetrying(noRenew, [] { return Of(ErrorKind::kLinkExpired); }).Is(ErrorKind::kLinkExpired));

  // A refusal is tried once; the last failure is what comes back.
  RetryPolicy r(NoWaits(CompletionRules(false)));
  calls = 0;
  Error refused = RunRetrying(r, [&] {
    ++calls;
    // The completion rules leave room for a third attempt, but the refusal ends the run at the
    // second. The text shows that the later error is returned and not the first one.
    return calls == 1 ? Of(ErrorKind::kTransient) : Error::New("refused", ErrorKind::kRefused);
  });
  EXPECT_EQ(refused.text(), "refused");
  EXPECT_EQ(calls, 2);
}

TEST(RunRetrying, AStopEndsTheWait) {
  // The stop is requested before the run starts. The first attempt is made all the same; the stop
  // takes effect when the policy would wait for the next one.
  RequestCancel(15);
  // Keeps its waits, unlike the runs above, because the wait is where the stop is noticed.
  RetryPolicy p(TransferRules());
  int calls = 0;
  Error err = RunRetrying(p, [&] {
    ++calls;
    return Of(ErrorKind::kTransient);
  });
  // The request is held outside the policy and would outlast this test, so it is cleared before
  // other tests run.
  ResetCancel();
  EXPECT_EQ(calls, 1);
  // The caller gets the attempt's own failure, not a cancelled error, and has to ask about the
  // stop separately if it matters.
  EXPECT_TRUE(err.Is(ErrorKind::kTransient));
}

}  // namespace
}  // namespace orvo::tools
