/*
 * Turns the caller's variant map into typed per-call settings and renders log lines from a
 * template. Settings lookups report no errors: a missing key and a value of another type both read
 * as absent. The logger's template, open flag and last message share one mutex, so they can be
 * changed while other threads are logging.
 */
#include "vesk/runtime.h"

#include <ctime>

#include <fmt/format.h>

namespace orvo::vesk {

namespace {

template <class T>
std::optional<T> Get(const RuntimeMap& m, const char* key) {
  auto it = m.find(key);
  if (it == m.end()) return std::nullopt;
  // The stored alternative must be exactly T: a "readTimeout" held as text comes back absent, not
  // converted.
  if (auto* v = std::get_if<T>(&it->second)) return *v;
  return std::nullopt;
}

template <class T>
std::shared_ptr<T> GetPtr(const RuntimeMap& m, const char* key) {
  auto v = Get<std::shared_ptr<T>>(m, key);
  return v ? *v : nullptr;
}

std::string TimeText(std::time_t t, bool utc) {
  // The _r calls fill this local record instead of the C library's shared one, so concurrent calls
  // cannot overwrite each other's time.
  std::tm tm{};
  if (utc)
    gmtime_r(&t, &tm);
  else
    localtime_r(&t, &tm);
  return fmt::format("{:04d}-{:02d}-{:02d}{}{:02d}:{:02d}:{:02d}{}", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, utc ? "T" : " ", tm.tm_hour, tm.tm_min, tm.tm_sec, utc ? "Z" : "");
}

}  // namespace

RuntimeObject NewRuntimeObject(const RuntimeMap* runtime) {
  RuntimeObject o;
  if (!runtime) return o;
  const RuntimeMap& m = *runtime;
  o.IgnoreSSL = Get<bool>(m, "ignoreSSL");
  o.ReadTimeout = Get<int64_t>(m, "readTimeout");
  o.ConnectTimeout = Get<int64_t>(m, "connectTimeout");
  o.LocalAddr = Get<std::string>(m, "localAddr");
  o.HttpProxy = Get<std::string>(m, "httpProxy");
  o.HttpsProxy = Get<std::string>(m, "httpsProxy");
  o.NoProxy = Get<std::string>(m, "noProxy");
  o.MaxIdleConns = Get<int64_t>(m, "maxIdleConns");
  o.Socks5Proxy = Get<std::string>(m, "socks5Proxy");
  o.Socks5NetWork = Get<std::string>(m, "socks5NetWork");
  o.Listener = GetPtr<ProgressListener>(m, "listener");
  o.Tracker = GetPtr<ReaderTracker>(m, "tracker");
  o.Logger = GetPtr<vesk::Logger>(m, "logger");
  return o;
}

Logger::Logger(Sink sink, std::string format_template)
    : sink_(std::move(sink)), template_(std::move(format_template)) {}

void Logger::SetFormatTemplate(const std::string& t) {
  std::lock_guard<std::mutex> l(mu_);
  template_ = t;
}
std::string Logger::GetFormatTemplate() const {
  std::lock_guard<std::mutex> l(mu_);
  return template_;
}
void Logger::OpenLogger() { SetIsopen(true); }
void Logger::CloseLogger() { SetIsopen(false); }
void Logger::SetIsopen(bool open) {
  std::lock_guard<std::mutex> l(mu_);
  open_ = open;
}
bool Logger::GetIsopen() const {
  std::lock_guard<std::mutex> l(mu_);
  return open_;
}
void Logger::SetLastLogMsg(const std::string& msg) {
  std::lock_guard<std::mutex> l(mu_);
  last_ = msg;
}
std::string Logger::GetLastLogMsg() const {
  std::lock_guard<std::mutex> l(mu_);
  return last_;
}

void Logger::PrintLog(std::map<std::string, std::string>& fields, const Error& err) {
  // Without an error, an "{error}" value already supplied by the caller stays.
  if (err) fields["{error}"] = err.text();
  std::time_t now = std::time(nullptr);
  fields["{time}"] = TimeText(now, false);
  fields["{ts}"] = TimeText(now, true);
  fields["{channel}"] = "";
  // Held through the sink call, so one logger's lines reach the sink one at a time; a sink that
  // calls back into this logger would block on its own lock.
  std::lock_guard<std::mutex> l(mu_);
  std::string msg = template_;
  for (const char* key : kLoggerPlaceholders) {
    // A placeholder missing from the caller's map is added there with an empty value, so its text
    // vanishes from the line.
    const std::string& value = fields[key];
    std::string k = key;
    // Stepping over the inserted value keeps one that contains its own placeholder from being
    // replaced endlessly.
    for (size_t pos = 0; (pos = msg.find(k, pos)) != std::string::npos; pos += value.size())
      msg.replace(pos, k.size(), value);
  }
  last_ = msg;
  if (open_ && sink_) sink_(msg);
}

}  // namespace orvo::vesk
