#include "tools/stdout_watch.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <streambuf>

#include "tools/cancel.h"

namespace orvo::tools {

namespace {

std::atomic<int> gFailure{0};
std::atomic<bool> gWatched{false};

// The writer under the stream: all of it, or a failure (a short count is one
// for the stream).
ssize_t writeAll(void* /*cookie*/, const char* buf, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(STDOUT_FILENO, buf + done, size - done);
    if (n >= 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    // A signal (a window resize in the shell) interrupts a write that waits
    // for a slow reader; a stop asked for meanwhile ends it, as no failure
    // of the output.
    const int err = errno;
    if (err == EINTR && !Cancelled()) continue;
    if (err != EINTR) {
      int expected = 0;
      gFailure.compare_exchange_strong(expected, err);
      if (err == EPIPE) RequestCancel(SIGPIPE);
    }
    return -1;
  }
  return static_cast<ssize_t>(size);
}

// std::cout's buffer: straight into the C stream, as cout is when it keeps
// in step with stdio, so the two keep their order. A failed write is the
// watch's business: cout itself never turns bad, or after one failure a
// shell would print nothing more.
class StdoutBuffer : public std::streambuf {
 protected:
  int_type overflow(int_type c) override {
    if (!traits_type::eq_int_type(c, traits_type::eof())) std::fputc(c, stdout);
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::fwrite(s, 1, static_cast<size_t>(n), stdout);
    return n;
  }
  int sync() override {
    std::fflush(stdout);
    return 0;
  }
};

}  // namespace

void WatchStdout() {
  if (gWatched.load()) return;
  signal(SIGPIPE, SIG_IGN);
  cookie_io_functions_t io{};
  io.write = writeAll;
  FILE* watched = fopencookie(nullptr, "w", io);
  if (watched == nullptr) return;
  // The buffering the C library gives standard output: by line on a
  // terminal, in blocks otherwise.
  setvbuf(watched, nullptr, isatty(STDOUT_FILENO) ? _IOLBF : _IOFBF, BUFSIZ);
  std::fflush(stdout);
  stdout = watched;
  static StdoutBuffer* buffer = new StdoutBuffer();  // process-wide, never freed
  std::cout.rdbuf(buffer);
  gWatched.store(true);
}

int StdoutError() {
  std::fflush(stdout);
  int failure = gFailure.load();
  if (failure == 0 && !gWatched.load() && std::ferror(stdout)) failure = EIO;
  return failure;
}

void ClearStdoutError() {
  gFailure.store(0);
  std::clearerr(stdout);
  std::cout.clear();
}

std::string StdoutErrorLine(int err) {
  return std::string("write error on standard output: ") + std::strerror(err) + "\n";
}

}  // namespace orvo::tools
