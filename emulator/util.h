// Small shared helpers of the emulator: time texts, random ids, hashing and the
// error value that request handlers raise and the router turns into an answer.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace orvo::emu {

using json = nlohmann::json;

// An API failure: the router answers it as {"code","message"} with `status`.
// Raised only inside request handling and caught by the router of the same program.
struct ApiError : std::runtime_error {
  ApiError(int status, std::string code, const std::string& message)
      : std::runtime_error(message), status(status), code(std::move(code)) {}
  int status;
  std::string code;
};

[[noreturn]] void Fail(int status, const std::string& code, const std::string& message);
[[noreturn]] void FailNotFound(const std::string& what, const std::string& id);
[[noreturn]] void FailParam(const std::string& field, const std::string& why);

int64_t NowMs();
int64_t NowSec();
// "2020-08-04T09:56:45.123Z"
std::string Rfc3339Ms(int64_t ms);
// "2020-08-04T09:56:45Z"
std::string Rfc3339(int64_t sec);
// Parses "Mon, 02 Jan 2006 15:04:05 GMT"; false when the text is no HTTP date.
bool ParseHttpDate(const std::string& text, int64_t* sec);

std::string RandomHex(size_t bytes);
std::string RequestId();
std::string Hex(const unsigned char* data, size_t n, bool upper = false);
std::string Base64(const unsigned char* data, size_t n);
std::string HmacSha1Base64(const std::string& key, const std::string& data);
std::string HmacSha256Hex(const std::string& key, const std::string& data);
bool ConstantTimeEqual(const std::string& a, const std::string& b);

// Reads and checks request fields by their JSON keys.
// Missing required field: 400 "InvalidParameterMissing"; wrong type: 400 "InvalidParameter".
std::string ReqStr(const json& body, const char* key);
std::optional<std::string> OptStr(const json& body, const char* key);
std::optional<int64_t> OptInt(const json& body, const char* key);
std::optional<bool> OptBool(const json& body, const char* key);
// An entry name: not empty, no "/", at most 1024 bytes.
void CheckName(const std::string& name, const char* key);
// "limit": absent or 0 gives `dflt`; otherwise 1..100.
int64_t PageLimit(const json& body, int64_t dflt);

// A test hook for crash consistency: when the environment variable
// ORVO_EMULATOR_CRASH_AT names `point`, the process kills itself (SIGKILL) here, as a
// hard kill at that step would. Costs one comparison otherwise.
void CrashPoint(const char* point);

// Appends `v` as a JSON string, escaped as the JSON library writes it.
void AppendJsonString(std::string& out, std::string_view v);

std::string LowerCase(std::string s);
std::string UrlDecode(std::string_view s);
std::string UrlEncode(std::string_view s);

}  // namespace orvo::emu
