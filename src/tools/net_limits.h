// The network time limits of every HTTP exchange the program makes (the
// request core's API calls and token requests, and the plain exchanges with
// the storage links): how long setting up a connection may take, and how long
// a transfer may move no byte before it fails. Both in whole seconds; 0 means
// no limit, which is also the value until SetNetLimits runs.
//
// The start-up sets them once from the configuration, before any exchange;
// they may be read from any thread (each value is an atomic cell).
#pragma once

#include <chrono>
#include <cstdint>

namespace orvo::tools {

struct NetLimits {
  int64_t connectSeconds = 0;  // libcurl's CURLOPT_CONNECTTIMEOUT (TCP and TLS set-up)
  int64_t stallSeconds = 0;    // no byte moved for this long: StallWatch
};

void SetNetLimits(NetLimits limits);
NetLimits GetNetLimits();

// The stall limit of one exchange as "no byte moved for this long", counted
// once the connection is set up; the one stall check of every exchange.
// (libcurl's own low-speed check averages over its last five seconds, so
// right after a request body it would notice a silent peer late, and beside
// this one it would race to name the failure.) Used by one exchange's
// progress callback (one thread), which libcurl calls about once a second
// while nothing moves.
class StallWatch {
 public:
  explicit StallWatch(int64_t stallSeconds = 0) : stall_(std::chrono::seconds(stallSeconds)) {}
  // Told the bytes moved so far and whether the transfer has begun (the
  // connection is set up); true once nothing has moved for the limit.
  bool Stalled(int64_t moved, bool begun);
  // Whether Stalled said so (the exchange stopped for it).
  bool fired() const { return fired_; }

 private:
  std::chrono::steady_clock::duration stall_;
  int64_t moved_ = -1;
  std::chrono::steady_clock::time_point lastMove_;
  bool fired_ = false;
};

}  // namespace orvo::tools
