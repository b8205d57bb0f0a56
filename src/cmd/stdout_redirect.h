// Standard output pointed at another file descriptor for the life of the
// object, then back: what start-up and the lower layers print does not mix
// into a document a command writes on standard output (a JSON document, the
// candidates of the completion mode). Main thread only.
#pragma once

namespace orvo::cmd {

class StdoutRedirect {
 public:
  // Flushes what was printed so far, then points descriptor 1 at fd.
  explicit StdoutRedirect(int fd);
  // Flushes, then puts the original standard output back.
  ~StdoutRedirect();
  StdoutRedirect(const StdoutRedirect&) = delete;
  StdoutRedirect& operator=(const StdoutRedirect&) = delete;

  // A descriptor of the original standard output while redirected; -1 when
  // it could not be kept (then nothing was redirected).
  int original() const { return saved_; }

 private:
  int saved_ = -1;
};

}  // namespace orvo::cmd
