// Helpers of the request core: byte streams, optional-value readers, the
// HTTP date, form and percent encoding, the Go-style text of JSON values,
// the default user agent and the debug trace switch.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "tools/error.h"

namespace orvo::vesk {

// A readable, closable byte stream. Not safe for concurrent use.
class ReadStream {
 public:
  virtual ~ReadStream() = default;
  // Reads up to n bytes into buf; returns 0 at the end of the stream.
  // A failure sets *err and returns 0.
  virtual size_t Read(char* buf, size_t n, Error* err) = 0;
  // Total bytes when known in advance, else -1.
  virtual int64_t Size() const { return -1; }
  // The unread bytes when they already sit in memory in one piece (a reader
  // of the whole stream then takes them in one copy), else nothing.
  virtual std::optional<std::string_view> Contiguous() const { return std::nullopt; }
  virtual void Close() {}
};

// A stream over bytes held in memory. The bytes are owned (moved in) or
// borrowed (a view whose owner is kept alive by `keep`); never copied.
class BytesReader : public ReadStream {
 public:
  explicit BytesReader(std::string bytes);
  BytesReader(std::string_view view, std::shared_ptr<const void> keep);
  size_t Read(char* buf, size_t n, Error* err) override;
  int64_t Size() const override { return static_cast<int64_t>(view_.size() - pos_); }
  std::optional<std::string_view> Contiguous() const override { return view_.substr(pos_); }
  void Close() override;

 private:
  std::string owned_;
  std::string_view view_;
  std::shared_ptr<const void> keep_;
  size_t pos_ = 0;
};

// ToReader: text gives a stream over it; an existing stream is used as is;
// a null stream is rejected with "Invalid Body. Please set a valid Body.".
Result<std::shared_ptr<ReadStream>> ToReader(std::string text);
Result<std::shared_ptr<ReadStream>> ToReader(std::shared_ptr<ReadStream> stream);

// Reads the stream to its end and closes it whatever happens: bytes already in
// memory in one copy, with room for `spare` more bytes beyond their end (a
// parser's padding, so the text need not move again); other streams in
// 512-byte chunks.
Result<std::string> ReadBody(ReadStream& body, size_t spare = 0);
// Reads and decodes JSON; an empty stream gives a null value and no error.
Result<nlohmann::json> ReadAsJSON(ReadStream& body);
// Decodes JSON text the same way (blank text gives a null value).
Result<nlohmann::json> ParseJSON(const std::string& text);

inline std::string StringValue(const std::optional<std::string>& v) { return v ? *v : std::string(); }
inline int64_t Int64Value(const std::optional<int64_t>& v) { return v ? *v : 0; }
inline int IntValue(const std::optional<int>& v) { return v ? *v : 0; }
inline bool BoolValue(const std::optional<bool>& v) { return v ? *v : false; }
inline double Float64Value(const std::optional<double>& v) { return v ? *v : 0.0; }

// IsUnset: absent optional, null pointer or null shared pointer.
template <class T>
bool IsUnset(const std::optional<T>& v) { return !v.has_value(); }
template <class T>
bool IsUnset(const std::shared_ptr<T>& v) { return v == nullptr; }
template <class T>
bool IsUnset(const T* v) { return v == nullptr; }
inline bool IsUnset(std::nullptr_t) { return true; }
inline bool IsUnset(const nlohmann::json& v) { return v.is_null(); }

// Current UTC time as "Mon, 02 Jan 2006 15:04:05 GMT".
std::string GetDateUTCString();

// Form encoding of one value (spaces as "+", unreserved letters kept).
std::string FormEscape(std::string_view s);
// Form-encoded query: present and absent values (absent as empty), keys sorted.
std::string FormEncodeQuery(const std::map<std::string, std::optional<std::string>>& query);

// Go-style "%v" text of a decoded JSON value: <nil>, [1 2], map[a:1], 1e+06.
std::string GoValueText(const nlohmann::json& v);
// Go-style "%v" of a float64.
std::string GoFloatText(double f);

// "TavrikCloud (linux; amd64) GCC/12.2.0 Core/0.01 VeskDSL/1"; fixed at start.
const std::string& DefaultUserAgent();

// The request core's debug trace ("vesk" in the comma-separated DEBUG variable).
bool DebugEnabled();
// Re-reads DEBUG (the switch is read once at start; tests change it).
void ReloadDebugSwitch();
void TraceLine(const std::string& line);
template <class... Args>
void Trace(fmt::format_string<Args...> f, Args&&... args) {
  if (DebugEnabled()) TraceLine(fmt::format(f, std::forward<Args>(args)...));
}
// Trace form of a secret header value: its first 4 characters and "****".
std::string MaskSecret(std::string_view value);
// True for the header names whose values are masked in traces and logs.
bool IsSecretHeader(std::string_view name);

}  // namespace orvo::vesk
