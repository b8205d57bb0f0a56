// SDKError: the error record of the whole service client (service answers).
// Its text is built once, on first request, and kept; SetErrMsg replaces it.
// Safe to read from several threads (the cached text has its own lock).
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "tools/error.h"

namespace orvo::vesk {

class SDKError : public ErrorBase {
 public:
  std::optional<std::string> Code;
  std::optional<std::string> Message;
  std::optional<std::string> Data;   // a JSON document
  std::optional<std::string> Stack;  // never filled by the core

  // "SDKError:\n   Code: %s\n   Message: %s\n   Data: %s\n", control
  // characters of the code and the message escaped (tools::EscapeControls).
  std::string Error() const override;
  void SetErrMsg(const std::string& msg);

 private:
  mutable std::mutex mu_;
  mutable std::optional<std::string> text_;
};

// From a map: integer "code" as decimal text, text "code" as is; text
// "message"; non-null "data" as sorted-key JSON text. Nothing else is read.
// kind: what the answer it stands for means (tools::KindOfStatus).
orvo::Error NewSDKError(const nlohmann::json& map, ErrorKind kind = ErrorKind::kOther);

}  // namespace orvo::vesk
