// Test helpers of the shell tests: captured standard output and a session
// state set for one test.
#pragma once

#include <iostream>
#include <sstream>
#include <string>

#include "cmd/session.h"

namespace orvo::cmd::testing {

// Everything written to std::cout while the object lives.
class CaptureOut {
 public:
  CaptureOut() : old_(std::cout.rdbuf(buf_.rdbuf())) {}
  ~CaptureOut() { std::cout.rdbuf(old_); }
  std::string str() const { return buf_.str(); }

 private:
  std::ostringstream buf_;
  std::streambuf* old_;
};

// The session state for one test, put back to the initial values after it.
class Session {
 public:
  Session(const std::string& drive, const std::string& remote, const std::string& local) {
    CurRemoteDrive = drive;
    CurRemotePath = remote;
    CurPath = local;
  }
  ~Session() { ResetSession(); }
};

}  // namespace orvo::cmd::testing
