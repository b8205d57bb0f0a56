// The network time limits of every HTTP exchange the program makes (the
// request core's API calls and token requests, and the plain exchanges with
// the storage links): how long setting up a connection may take, and how long
// a transfer may move no byte before it fails. Both in whole seconds; 0 means
// no limit, which is also the value until SetNetLimits runs.
//
// The start-up sets them once from the configuration, before any exchange;
// they may be read from any thread (each value is an atomic cell).
#pragma once

#include <cstdint>

namespace orvo::tools {

struct NetLimits {
  int64_t connectSeconds = 0;  // libcurl's CURLOPT_CONNECTTIMEOUT (TCP and TLS set-up)
  int64_t stallSeconds = 0;    // below 1 byte per second for this long: CURLOPT_LOW_SPEED_TIME
};

void SetNetLimits(NetLimits limits);
NetLimits GetNetLimits();

}  // namespace orvo::tools
