/*
 * Turns records and errors into JSON documents and runs a JSON command around them. RunJsonFramed
 * diverts console logging to standard error while the body builds its document, then prints that
 * document, or the one ErrorJson makes of the failure. JsonText and JsonLine share one chain:
 * dump, escaping of terminal controls, masking of link secrets, line end.
 */
#include "cmd/json_output.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "apierror/orvoerror.h"
#include "orvolog/log.h"
#include "tools/gofmt.h"
#include "tools/linux.h"
#include "tools/tools.h"
#include "vesk/model_json.h"
#include "vesk/sdk_error.h"

namespace orvo::cmd {

namespace {

std::string utcText(std::chrono::system_clock::time_point t) { return tools::FormatRFC3339(t, true, true); }

// A time text of the service in UTC; kept as it is when it does not read as RFC 3339.
void textTimeToUtc(JsonDoc& doc, const char* key) {
  auto it = doc.find(key);
  if (it == doc.end() || !it->is_string()) return;
  // The parsed value counts nanoseconds from 1970, whatever offset the text had:
  // "2024-05-01T10:00:00+02:00" comes out as 08:00 UTC.
  auto [nanos, err] = tools::ParseRFC3339Nano(it->get<std::string>());
  if (err) return;
  *it = utcText(std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(nanos))));
}

// Milliseconds since 1970 (as the service sends a user's times) in UTC.
void millisToUtc(JsonDoc& doc, const char* key) {
  auto it = doc.find(key);
  // An absent key, a null or a fractional number is left alone, so a record without the field
  // gains none.
  if (it == doc.end() || !it->is_number_integer()) return;
  *it = utcText(std::chrono::system_clock::time_point(std::chrono::milliseconds(it->get<int64_t>())));
}

// The bytes of U+0080 to U+009F (C2 80 to C2 9F) and DEL, which JSON lets
// stand as they are, written as \u escapes: a terminal would obey them.
// They can only be inside strings, so escaping them keeps the document.
std::string escapeTerminalControls(const std::string& text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const auto n = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    if (c == 0x7f) {
      out += "\\u007f";
    } else if (c == 0xc2 && n >= 0x80 && n <= 0x9f) {
      out += "\\u00";
      out += kHex[n >> 4];
      out += kHex[n & 0xf];
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

Error writeStdout(const std::string& text) {
  std::fflush(stdout);
  // fwrite may only fill the buffer, so a failed write can first show at fflush; both results
  // count.
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
    return Error::New(std::string("write standard output: ") + std::strerror(errno));
  }
  return {};
}

}  // namespace

JsonDoc RecordJson(const client::BaseFileResponse& r) {
  JsonDoc doc = vesk::StructToCompactJson(r);
  for (const char* key : {"created_at", "updated_at", "trashed_at"}) textTimeToUtc(doc, key);
  return doc;
}

JsonDoc RecordJson(const client::BaseDriveResponse& r) { return vesk::StructToCompactJson(r); }

JsonDoc RecordJson(const client::BaseUserResponse& r) {
  JsonDoc doc = vesk::StructToCompactJson(r);
  for (const char* key : {"created_at", "updated_at"}) millisToUtc(doc, key);
  return doc;
}

JsonDoc ErrorJson(const Error& shown) {
  Error err = shown;
  // The wrapper is opened first so that the message and the type checks below see the cause.
  if (auto* r = err.as<drive::Reported>()) err = r->cause();
  std::string code = "ClientError";
  std::string message = err.text();
  if (auto* sdk = err.as<vesk::SDKError>()) {
    code = sdk->Code.value_or("");
    message = sdk->Message.value_or("");
  } else if (auto* api = err.as<apierror::OrvoError>()) {
    code = api->GetErrorCode();
    message = api->GetErrorMessage();
  } else if (tools::ErrIsNotFoundFile(err)) {
    code = "NotFound.File";
  }
  return JsonDoc{{"error", {{"code", code}, {"message", message}}}};
}

std::string JsonText(const JsonDoc& doc) {
  // By default dump throws on invalid UTF-8; with the replace handler a badly encoded name cannot
  // stop the output.
  std::string text = doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  return tools::HideLinkSecrets(escapeTerminalControls(text)) + "\n";
}

std::string JsonLine(const JsonDoc& doc) {
  std::string text = doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return tools::HideLinkSecrets(escapeTerminalControls(text)) + "\n";
}

Error RunJsonFramed(const std::string& name, const std::function<Result<JsonDoc>(drive::Context&)>& body) {
  orvolog::ConsoleToStandardError(true);
  drive::Context ctx(name);
  auto [doc, err] = body(ctx);
  orvolog::ConsoleToStandardError(false);
  Error written = writeStdout(JsonText(err ? ErrorJson(err) : doc));
  // A failed body still fails the command after its error document was printed, and its error
  // takes precedence over a write failure.
  return drive::AsReported(err ? err : written);
}

}  // namespace orvo::cmd
