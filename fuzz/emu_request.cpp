// The emulator's API request decoding: any path and JSON body, sent as a
// correctly signed POST through the router (authentication, routing, the
// body decoder and every handler's field checks). Input: the path on the
// first line, the body after it. Checks: an answer never reports an internal
// error (a request the emulator cannot read is the caller's fault, 4xx), and
// every failure answer is a JSON object with "code" and "message".
#include <cstddef>
#include <cstdint>
#include <string>

#include "emu_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static orvo::fuzz::Emulator emu;
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t nl = input.find('\n');
  std::string path = input.substr(0, nl);
  const std::string body = nl == std::string::npos ? "" : input.substr(nl + 1);
  // The test controls and storage links are not API requests (emu_link covers the links).
  if (path.empty() || path[0] != '/') path = "/" + path;
  if (path.starts_with("/_")) return 0;
  httplib::Response res = emu.call(path, body);
  using orvo::fuzz::check;
  check(res.status >= 200 && res.status < 500);
  check(res.has_header("x-ca-request-id"));
  if (res.status >= 400) {
    auto answer = nlohmann::json::parse(res.body, nullptr, false);
    check(answer.is_object() && answer.contains("code") && answer.contains("message"));
  }
  return 0;
}
