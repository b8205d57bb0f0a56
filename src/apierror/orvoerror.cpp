/*
 * Builds API errors and turns them into text and JSON. InvalidFieldWrongFormat takes its message
 * format from the table, adds the field to the code and passes both to NewOrvoAPIError, which
 * wraps an OrvoErrorImpl in an Error. The JSON form carries only code and message, so the status
 * and inner error are lost in it.
 */
#include "apierror/orvoerror.h"

#include <cctype>

#include "tools/gofmt.h"

namespace orvo::apierror {

void to_json(nlohmann::json& j, const APIError& e) {
  j = nlohmann::json{{"code", e.ErrorCode}, {"message", e.ErrorMessage}};
}

// A key that is absent or not a string leaves its member unchanged.
void from_json(const nlohmann::json& j, APIError& e) {
  if (auto it = j.find("code"); it != j.end() && it->is_string()) e.ErrorCode = it->get<std::string>();
  if (auto it = j.find("message"); it != j.end() && it->is_string()) e.ErrorMessage = it->get<std::string>();
}

std::string OrvoErrorImpl::Error() const {
  if (InnerError) {
    return tools::GoSprintf("[%d %s]%s {%s}", HTTPStatusCode, ErrorCode, ErrorMessage, InnerError.text());
  }
  return tools::GoSprintf("[%d %s]%s", HTTPStatusCode, ErrorCode, ErrorMessage);
}

OrvoError& OrvoErrorImpl::AttachInnerError(orvo::Error err) {
  InnerError = std::move(err);
  return *this;
}

nlohmann::json OrvoErrorImpl::ToJson() const { return nlohmann::json(GetAPIError()); }

Error NewOrvoAPIError(int httpStatus, std::string code, std::string message, Error inner) {
  return Error::Make<OrvoErrorImpl>(httpStatus, std::move(code), std::move(message), std::move(inner));
}

// For "drive_id", start is set at "d" and again after "_", giving "DriveId". Other letters keep
// their case, and a run of separators counts as one.
std::string generateErrorCode(const std::string& baseCode, const std::string& field) {
  if (field.empty()) return baseCode;
  std::string camel;
  bool start = true;
  for (char c : field) {
    if (c == '_' || c == '-' || c == '.' || std::isspace(static_cast<unsigned char>(c))) {
      start = true;
      continue;
    }
    camel += start ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    start = false;
  }
  return baseCode + "." + camel;
}

Error InvalidFieldWrongFormat(const std::string& field, const std::string& extraMessage) {
  const std::string base = "InvalidParameterWrongFormat";
  std::string message =
      tools::GoSprintf(ErrorFormat(base), field, extraMessage.empty() ? "Please refer to document." : extraMessage);
  return NewOrvoAPIError(400, generateErrorCode(base, field), message);
}

}  // namespace orvo::apierror
