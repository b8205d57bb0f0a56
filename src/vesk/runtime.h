// Per-call settings of the request core: the runtime map handed to DoRequest,
// the typed RuntimeObject built from it, progress hooks and the template logger.
//
// A RuntimeMap is built by the caller for one call; the listener, tracker and
// logger it points at are shared with the caller and must outlive the call.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "tools/error.h"

namespace orvo::vesk {

// One progress notification. EventType: 1 started, 3 completed, 4 failed.
struct ProgressEvent {
  int64_t ConsumedBytes = 0;
  int64_t TotalBytes = 0;
  int64_t RwBytes = 0;
  int EventType = 0;
};
inline constexpr int kTransferStarted = 1;
inline constexpr int kTransferCompleted = 3;
inline constexpr int kTransferFailed = 4;

// Progress hook; called on the thread that runs DoRequest.
class ProgressListener {
 public:
  virtual ~ProgressListener() = default;
  virtual void ProgressChanged(const ProgressEvent& event) = 0;
};

// Byte counter read for the consumed count of progress events.
struct ReaderTracker {
  std::atomic<int64_t> CompletedBytes{0};
};

// The 17 placeholders of the template logger, in their fixed order.
inline constexpr const char* kLoggerPlaceholders[] = {
    "{time}",   "{start_time}", "{ts}",          "{channel}",  "{pid}",      "{host}",
    "{method}", "{uri}",        "{version}",     "{target}",   "{hostname}", "{code}",
    "{error}",  "{req_headers}", "{res_body}",   "{res_headers}", "{cost}"};

// Template logger: fills a format template with the placeholders of one call
// and writes the line through a wrapped line sink when open. Safe to share
// between threads (one internal lock).
class Logger {
 public:
  using Sink = std::function<void(const std::string& line)>;
  explicit Logger(Sink sink = nullptr, std::string format_template = "");

  void SetFormatTemplate(const std::string& t);
  std::string GetFormatTemplate() const;
  void OpenLogger();
  void CloseLogger();
  void SetIsopen(bool open);
  bool GetIsopen() const;
  void SetLastLogMsg(const std::string& msg);
  std::string GetLastLogMsg() const;
  // Fills "{error}", "{time}", "{ts}", "{channel}", substitutes every
  // placeholder of the template, keeps the result as the last message and
  // writes it when open.
  void PrintLog(std::map<std::string, std::string>& fields, const Error& err);

 private:
  mutable std::mutex mu_;
  Sink sink_;
  std::string template_;
  bool open_ = false;
  std::string last_;
};

using RuntimeValue = std::variant<std::monostate, bool, int64_t, std::string, nlohmann::json,
                                  std::shared_ptr<ProgressListener>, std::shared_ptr<ReaderTracker>,
                                  std::shared_ptr<Logger>>;
// Keys: "ignoreSSL", "readTimeout", "connectTimeout", "localAddr", "httpProxy",
// "httpsProxy", "noProxy", "maxIdleConns", "socks5Proxy", "socks5NetWork",
// "listener", "tracker", "logger"; the retry loop also reads "retry" and
// "backoff" (JSON maps).
using RuntimeMap = std::map<std::string, RuntimeValue>;

// The typed view of a runtime map; every field absent unless the key is present.
struct RuntimeObject {
  std::optional<bool> IgnoreSSL;
  std::optional<int64_t> ReadTimeout;     // ms, whole exchange
  std::optional<int64_t> ConnectTimeout;  // s direct, ms through SOCKS5
  std::optional<std::string> LocalAddr;
  std::optional<std::string> HttpProxy;
  std::optional<std::string> HttpsProxy;
  std::optional<std::string> NoProxy;
  std::optional<int64_t> MaxIdleConns;
  std::optional<std::string> Socks5Proxy;
  std::optional<std::string> Socks5NetWork;
  std::shared_ptr<ProgressListener> Listener;
  std::shared_ptr<ReaderTracker> Tracker;
  std::shared_ptr<vesk::Logger> Logger;
};

// A null map gives a record with every field absent.
RuntimeObject NewRuntimeObject(const RuntimeMap* runtime);

}  // namespace orvo::vesk
