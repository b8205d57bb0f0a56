// The per-command timing record and the command frame.
//
// Every command that works on the service makes one Context named after
// itself, passes it to each drive-layer call, and prints one line at its
// end: "server/client: <server ms>/<client ms> ms". Each operation that gets
// an answer from the service adds the processing time the service reports
// in "x-orvo-server-time" to SCost. A Context may be shared by the workers of
// a batch transfer: SCost is guarded by the record's own reader/writer lock;
// every other field is fixed at creation.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "tools/error.h"

namespace orvo::drive {

// Which lines a batch transfer prints on standard output: all of them, only
// those that tell of a failure (-q), or none (its output is JSON).
enum class BatchLines { kAll, kFailures, kNone };

class Context {
 public:
  explicit Context(std::string name);
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // The embedded lock's operations.
  void Lock() { mu_.lock(); }
  void Unlock() { mu_.unlock(); }
  void RLock() { mu_.lock_shared(); }
  void RUnlock() { mu_.unlock_shared(); }
  // The read side as a lockable object (lock()/unlock() take the shared lock).
  class ReadLocker {
   public:
    explicit ReadLocker(Context& c) : c_(c) {}
    void lock() { c_.RLock(); }
    void unlock() { c_.RUnlock(); }

   private:
    Context& c_;
  };
  ReadLocker RLocker() { return ReadLocker(*this); }

  // Prints the timing line (see the free EchoTimes).
  void EchoTimes();

  // Adds ms to SCost under the write lock.
  void AddServerTime(int64_t ms);
  // SCost, read under the read lock.
  int64_t ServerTime();

  std::string Name;               // the command's name; may be empty
  int64_t LCost = 0;              // kept for the record; nothing uses it
  int64_t StartT = 0;             // creation time, whole Unix seconds
  int64_t SCost = 0;              // summed server milliseconds; guarded by the lock
  std::vector<Context*> Children;  // counted into the total; not owned
  BatchLines Lines = BatchLines::kAll;  // set before a batch starts

 private:
  std::shared_mutex mu_;
};

// A context named name, started now.
Context NewContext(std::string name);

// Adds the "x-orvo-server-time" of a response's headers (lower-case names)
// to ctx's SCost. Nothing happens for an absent context or map, a missing
// or empty value; a value that is no decimal number adds 0.
void GetSrvExTimeByRespHeader(Context* ctx, const std::map<std::string, std::optional<std::string>>* headers);

// SCost of ctx plus the totals of its children; 0 for an absent context.
int64_t totalChildServerTimes(Context* ctx);

// Writes "server/client: %v/%v ms\n" to standard output: NumHuman of the
// server total and of the milliseconds since the start of StartT's second.
// Nothing for an absent context.
void EchoTimes(Context* ctx);

// The text a command prints for its error: the error's text with its
// control characters escaped (tools::EscapeControlsInLines: the line ends of
// a text of several lines stay), then a line end. Texts of the service's
// answers must not steer the terminal.
std::string ErrorLine(const Error& err);

// An error that has been shown already: by the command's frame, by a local
// program that printed its own message, or on purpose not at all (a local
// step whose failure has always been silent). Nothing prints it again; the
// command still failed, so a one-shot run ends with status 1.
class Reported : public ErrorBase {
 public:
  explicit Reported(orvo::Error cause) : cause_(std::move(cause)) {}
  std::string Error() const override { return cause_.text(); }
  const orvo::Error& cause() const { return cause_; }

 private:
  orvo::Error cause_;
};
// err marked as shown; no error stays no error, a Reported error stays as it is.
Error AsReported(Error err);

// The frame of a command that works on the service: makes the context,
// runs body with it, prints body's error (if any, and not Reported) as
// ErrorLine on standard output, then the timing line. Returns body's error
// as Reported (no error for success): the failure has been shown once, and
// the caller only learns that the command failed.
Error RunFramed(const std::string& name, const std::function<Error(Context&)>& body);

}  // namespace orvo::drive
