// The program's own API-style error: an HTTP status, a code, a message and
// an optional inner error. It is a kind of orvo::Error; test for it with
// err.as<apierror::OrvoError>(). An OrvoErrorImpl is not guarded by a lock:
// AttachInnerError must happen before the error is shared between threads.
#pragma once

#include <string>
#include <vector>
#include <utility>

#include <nlohmann/json.hpp>

#include "tools/error.h"

namespace orvo::apierror {

// The serialised part of an API error.
struct APIError {
  std::string ErrorCode;     // JSON "code"
  std::string ErrorMessage;  // JSON "message"
};
void to_json(nlohmann::json& j, const APIError& e);
void from_json(const nlohmann::json& j, APIError& e);

class OrvoError : public ErrorBase {
 public:
  // Stores err as the inner error; returns this same error.
  virtual OrvoError& AttachInnerError(orvo::Error err) = 0;
  virtual APIError GetAPIError() const = 0;
  virtual std::string GetErrorCode() const = 0;
  virtual std::string GetErrorMessage() const = 0;
  virtual int GetHTTPStatusCode() const = 0;
  virtual orvo::Error GetInnerError() const = 0;
};

class OrvoErrorImpl : public OrvoError {
 public:
  OrvoErrorImpl(int status, std::string code, std::string message, orvo::Error inner)
      : HTTPStatusCode(status), ErrorCode(std::move(code)), ErrorMessage(std::move(message)),
        InnerError(std::move(inner)) {}

  // "[status code]message {inner}" with an inner error, "[status code]message" without.
  std::string Error() const override;
  OrvoError& AttachInnerError(orvo::Error err) override;
  APIError GetAPIError() const override { return APIError{ErrorCode, ErrorMessage}; }
  std::string GetErrorCode() const override { return ErrorCode; }
  std::string GetErrorMessage() const override { return ErrorMessage; }
  int GetHTTPStatusCode() const override { return HTTPStatusCode; }
  orvo::Error GetInnerError() const override { return InnerError; }

  // {"code": ..., "message": ...}; the status and the inner error are not serialised.
  nlohmann::json ToJson() const;

  int HTTPStatusCode = 0;
  std::string ErrorCode;     // JSON "code"
  std::string ErrorMessage;  // JSON "message"
  orvo::Error InnerError;    // none when empty
};

// A new OrvoErrorImpl holding the four values, as an Error.
Error NewOrvoAPIError(int httpStatus, std::string code, std::string message, Error inner = Error());

// The error for a malformed argument: status 400, code
// "InvalidParameterWrongFormat" (".<FieldInCamelCase>" appended for a named
// field), message from the table's format with the field and extraMessage
// ("Please refer to document." when it is empty).
Error InvalidFieldWrongFormat(const std::string& field, const std::string& extraMessage);

// baseCode alone for an empty field, else baseCode + "." + the field in camel
// case (split at "_", "-", "." and blanks, each part capitalised).
std::string generateErrorCode(const std::string& baseCode, const std::string& field);

// The message table: code -> Go-style format with two "%s" (subject, then
// extra text), one (extra text) or none. Built once, read-only afterwards.
const std::vector<std::pair<std::string, std::string>>& ErrorTable();
// The format for code, or empty text when the table has no such code.
std::string ErrorFormat(const std::string& code);

}  // namespace orvo::apierror
