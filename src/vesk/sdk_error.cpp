#include "vesk/sdk_error.h"

#include <fmt/format.h>

#include "tools/tools.h"

namespace orvo::vesk {

std::string SDKError::Error() const {
  std::lock_guard<std::mutex> lock(mu_);
  if (!text_) {
    // Code and message come from the service: their control characters
    // (line ends included) are escaped, so they can neither steer a terminal
    // nor add lines of their own. Data is JSON text, escaped as JSON is.
    text_ = fmt::format("SDKError:\n   Code: {}\n   Message: {}\n   Data: {}\n",
                        tools::EscapeControls(Code.value_or("")), tools::EscapeControls(Message.value_or("")),
                        Data.value_or(""));
  }
  return *text_;
}

void SDKError::SetErrMsg(const std::string& msg) {
  std::lock_guard<std::mutex> lock(mu_);
  text_ = msg;
}

orvo::Error NewSDKError(const nlohmann::json& map, ErrorKind kind) {
  auto e = std::make_shared<SDKError>();
  e->SetKind(kind);
  if (map.is_object()) {
    if (auto it = map.find("code"); it != map.end()) {
      if (it->is_number_integer() || it->is_number_unsigned())
        e->Code = it->dump();
      else if (it->is_string())
        e->Code = it->get<std::string>();
    }
    if (auto it = map.find("message"); it != map.end() && it->is_string())
      e->Message = it->get<std::string>();
    if (auto it = map.find("data"); it != map.end() && !it->is_null()) e->Data = it->dump();
  }
  return orvo::Error(e);
}

}  // namespace orvo::vesk
