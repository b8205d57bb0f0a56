#include "cmd/stdout_redirect.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

namespace orvo::cmd {

namespace {

void flushAll() {
  std::cout.flush();
  std::fflush(stdout);
}

}  // namespace

StdoutRedirect::StdoutRedirect(int fd) {
  flushAll();
  saved_ = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (saved_ < 0) return;
  if (dup2(fd, STDOUT_FILENO) < 0) {
    close(saved_);
    saved_ = -1;
  }
}

StdoutRedirect::~StdoutRedirect() {
  if (saved_ < 0) return;
  flushAll();
  dup2(saved_, STDOUT_FILENO);
  close(saved_);
}

}  // namespace orvo::cmd
