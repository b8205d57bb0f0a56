// Test controls: one-shot faults armed through /_emulator/faults, and the request
// statistics and log served by /_emulator/stats and /_emulator/log.
// Both classes are safe to share between threads (each has its own mutex).
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace orvo::emu {

// One kind of fault: fires for the next `count` requests whose path begins with `path`
// (a `delay` of count -1: every such request until disarmed).
struct FaultSlot {
  int64_t count = 0;
  std::string path;  // prefix filter; empty matches every path of the kind
  int64_t skip = 0;  // matching requests let through before the fault fires
  int status = 0;
  std::string code, message;
  int64_t ms = 0;
  std::string kind;  // bad_answer: how the answer is spoilt (see IsBadAnswerKind)
};

// The ways a bad_answer fault spoils the body of an API answer: wrong_types,
// array, string, number, null, invalid_json, truncated, huge, empty.
bool IsBadAnswerKind(const std::string& kind);
// The body a bad_answer fault of `kind` sends instead of `answer` (the real
// answer's JSON, null when it has none).
std::string SpoilAnswer(const std::string& kind, const nlohmann::json& answer);

class Faults {
 public:
  // Arms the kinds named in the body; unknown keys or bad values give an error text.
  std::string Arm(const nlohmann::json& body);
  void Clear();
  nlohmann::json State();

  // Each call consumes one shot of its kind when it matches `path`.
  bool TakeExpireLink(const std::string& path);
  bool TakeCutDownload(const std::string& path);
  bool TakeDrop(const std::string& path);
  std::optional<FaultSlot> TakeApiError(const std::string& path);
  std::optional<FaultSlot> TakeGatewayError(const std::string& path);
  int64_t TakeDelayMs(const std::string& path);
  std::optional<FaultSlot> TakeBadAnswer(const std::string& path);
  // Storage links (PUT of a part, GET of content): answered with the slot's 5xx status.
  std::optional<FaultSlot> TakeStorageError(const std::string& path);

 private:
  bool Take(FaultSlot& s, const std::string& path);
  std::optional<FaultSlot> TakeSlot(FaultSlot& s, const std::string& path);
  std::mutex mu_;
  FaultSlot expire_, cut_, drop_, api_, gateway_, delay_, bad_, storage_;
};

struct LogEntry {
  std::string method, path, range;
  int status = 0;
  int64_t at_ms = 0, took_ms = 0;
};

class Stats {
 public:
  void Record(LogEntry e);
  nlohmann::json Counts();
  nlohmann::json Log();
  void Reset();

 private:
  std::mutex mu_;
  std::map<std::string, int64_t> by_path_;
  std::map<std::string, int64_t> by_status_;
  std::deque<LogEntry> log_;
  int64_t total_ = 0;
};

}  // namespace orvo::emu
