#include "tools/cancel.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>

namespace orvo::tools {

namespace {

std::atomic<int> gSignal{0};
std::atomic<bool> gSecondEnds{true};
static_assert(std::atomic<int>::is_always_lock_free);

void onStopSignal(int sig) {
  int expected = 0;
  if (!gSignal.compare_exchange_strong(expected, sig) && gSecondEnds.load()) {
    // Asked twice: the first request is still unwinding; stop now.
    _exit(128 + sig);
  }
}

}  // namespace

bool Cancelled() { return gSignal.load(std::memory_order_relaxed) != 0; }
int CancelSignal() { return gSignal.load(std::memory_order_relaxed); }
void RequestCancel(int sig) {
  int expected = 0;
  gSignal.compare_exchange_strong(expected, sig);
}
void ResetCancel() { gSignal.store(0); }

void InstallCancelHandlers(bool shell) {
  gSecondEnds.store(!shell);
  struct sigaction sa {};
  sa.sa_handler = onStopSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a blocking read returns and sees the flag
  sigaction(SIGINT, &sa, nullptr);
  if (shell) {
    sa.sa_handler = SIG_DFL;
  }
  sigaction(SIGTERM, &sa, nullptr);
}

int CancelExitStatus() {
  int sig = CancelSignal();
  return sig == 0 ? 0 : 128 + sig;
}

}  // namespace orvo::tools
