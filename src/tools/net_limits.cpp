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

}  // namespace orvo::tools
