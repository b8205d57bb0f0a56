// Many kept-alive connections at once against one loopback server, for tests and
// benchmarks of how a server copes with a crowd: each connection sends the same
// request a number of times, one after the other, and every answer is counted.
// Also the size of a process (threads, resident memory) as /proc tells it.
// Functions only; each call is independent and may run beside others.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>

namespace orvo::testsupport {

struct CrowdResult {
  std::map<int, long> statuses;  // answer status -> answers
  // Connections that ended while a request was out, or before all their requests
  // were sent without an answer saying "Connection: close": clients left with no answer.
  long unanswered = 0;
  long unfinished = 0;       // still waiting for an answer when the time ran out
  long failed_connects = 0;  // connections that could not be opened
  double seconds = 0;
};

// Opens `connections` connections to 127.0.0.1:`port` at once; each sends `request`
// (a whole HTTP/1.1 request) `rounds` times, the next once the last is answered. An
// answer that says "Connection: close" ends its connection. Gives up after
// `timeout_s` seconds. Raises the process's open-file limit as far as allowed.
CrowdResult RunCrowd(int port, const std::string& request, int connections, int rounds, int timeout_s = 120);

struct ProcessSize {
  long threads = 0, rss_kib = 0;
};
// Zeros when the process is gone.
ProcessSize SizeOf(pid_t pid);

}  // namespace orvo::testsupport
