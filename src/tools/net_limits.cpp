/*
 * Keeps two process-wide limits in separate atomics and decides, from a byte counter polled by the
 * caller, when a transfer has stalled.
 */
#include "tools/net_limits.h"

#include <atomic>

namespace orvo::tools {

namespace {

std::atomic<int64_t> connectSeconds{0};
std::atomic<int64_t> stallSeconds{0};

}  // namespace

void SetNetLimits(NetLimits limits) {
  connectSeconds.store(limits.connectSeconds < 0 ? 0 : limits.connectSeconds);
  stallSeconds.store(limits.stallSeconds < 0 ? 0 : limits.stallSeconds);
}

NetLimits GetNetLimits() { return NetLimits{connectSeconds.load(), stallSeconds.load()}; }

bool StallWatch::Stalled(int64_t moved, bool begun) {
  if (stall_.count() <= 0) return false;
  const auto now = std::chrono::steady_clock::now();
  // Until begun is true each call restarts the clock, so connection set-up does not count as a
  // stall.
  if (!begun || moved != moved_) {
    moved_ = moved;
    lastMove_ = now;
    return false;
  }
  if (now - lastMove_ < stall_) return false;
  fired_ = true;
  return true;
}

}  // namespace orvo::tools
