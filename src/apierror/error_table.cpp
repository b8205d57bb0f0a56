/*
 * Keeps the message formats of the API errors and finds them by code. The formats live in an
 * ordered list that is handed out whole by reference, while single lookups go through a map built
 * from that list on first use. A lookup returns the raw format; the caller fills in the
 * placeholders, as InvalidFieldWrongFormat does through GoSprintf. The map is a snapshot, so the
 * list has to be complete before the first lookup.
 */
#include <map>

#include "apierror/orvoerror.h"

namespace orvo::apierror {

namespace {

// Code -> message format, in the table's fixed order.
const std::vector<std::pair<std::string, std::string>> kTable = {
    {"InvalidParameter", "The input parameter %s is not valid. %s"},
    {"InvalidParameterEmpty", "The input parameter %s must not be empty. %s"},
    {"InvalidParameterWrongFormat", "The input parameter %s has invalid format. %s"},
    {"InvalidRequestJSONFormat", "The request body is not valid JSON. %s"},
    {"InvalidParameterNotSupported", "The input parameter %s is not supported. %s"},
    {"InvalidParameterMissing", "The input parameter %s is missing. %s"},
    {"InvalidParameterNotMatch", "The input parameter %s does not match. %s"},
    {"InvalidParameterOutOfRange", "The input parameter %s is out of range. %s"},
    {"InvalidParameterExpired", "The input parameter %s has expired. %s"},
    {"QuotaExhausted", "The quota of %s is exhausted. %s"},
    {"InvalidResource", "The resource %s is not valid. %s"},
    {"InvalidResourceUnsupported", "The resource %s is not supported. %s"},
    {"InvalidResourceIsEmpty", "The resource %s is empty. %s"},
    {"NotEmpty", "The resource %s is not empty. %s"},
    {"NotFound", "The resource %s cannot be found. %s"},
    {"AlreadyExist", "The resource %s already exists. %s"},
    {"Forbidden", "User not authorized to operate on the specified APIs %s"},
    {"ForbiddenNoPermission", "No permission to access the resource %s. %s"},
    {"ForbiddenAccountNotFound", "The account cannot be found. %s"},
    {"ForbiddenAccountInDebt", "The account is in debt. %s"},
    {"ForbiddenServiceRole", "The service role is not authorized. %s"},
    {"ForbiddenRiskControl", "The request is denied by risk control. %s"},
    {"Forbidden.ResourceExpired", "The resource %s has expired. %s"},
    {"StateConflict", "The resource %s is in a conflicting state. %s"},
    {"InternalError", "Internal server error. %s"},
    {"HTTPMethodNotAllowed", "The HTTP method is not allowed. %s"},
    {"ServiceUnavailable", "The service is unavailable. %s"},
    {"Throttling", "Request was denied due to flow control. %s"},
    {"IncorrectStatus", "The status of %s is incorrect. %s"},
    {"InvalidHeader", "The request header %s is not valid. %s"},
    {"SignatureDoesNotMatch", "The request signature does not match. %s"},
    {"DriveRelativePathNested", "The input parameter relative_path nested inside of another relative_path: %s."},
    {"SpecificAPINotFound", "Specific API not found."},
    {"Sha1Conflict", "The sha1 of %s does not match the content. %s"},
    {"LastUpdatedAtConflict", "The resource %s has been updated since it was read. %s"},
    {"ReadBodyError", "The request body cannot be read. %s"},
    {"InvalidPassword", "The password is not valid. %s"},
    {"UserAtLeastOneNormalAccountExist", "At least one normal account must exist. %s"},
    {"IncorrectUserStatus", "The status of user %s is incorrect. %s"},
    {"PasswordTooSimple", "The password is too simple. %s"},
    {"OperationDenied", "The operation on %s is denied. %s"},
    {"AccessTokenInvalid", "The access token is not valid. %s"},
    {"OperationNotSupport", "The operation %s is not supported. %s"},
    {"UserLocked", "The user %s is locked. %s"},
    {"AuthorizationPending", "The authorization is pending. %s"},
    {"UnauthorizedDevice", "The device is not authorized. %s"},
    {"AKPolicyDenied", "The access key is denied by policy. %s"},
    {"TaskIsExist", "The task %s already exists. %s"},
    {"TaskIsRunning", "The task %s is running. %s"},
    {"TaskNotExist", "The task %s does not exist. %s"},
    {"TaskFailed", "The task %s failed. %s"},
    {"UnSupportVideoFormat", "The video format is not supported. %s"},
    {"VideoDefinitionNotFound", "The video definition %s cannot be found. %s"},
    {"TooManyRequests", "Too many requests. %s"},
    {"NoSuchTemplateID", "The template %s cannot be found. %s"},
};

// The map holds copies of the list's pairs. Should a code be listed twice, std::map keeps the pair
// that comes first and ignores the later one.
const std::map<std::string, std::string>& index() {
  // Being local to the function, the map is built by the first call, and the language guarantees
  // that concurrent first calls construct it once. That call must come after kTable is
  // initialised, so the constructor of a global in another source file must not look up a code.
  static const std::map<std::string, std::string> idx(kTable.begin(), kTable.end());
  return idx;
}

}  // namespace

// Walking the list gives the codes in their listed order, not in the map's sorted order.
const std::vector<std::pair<std::string, std::string>>& ErrorTable() { return kTable; }

// Matching is exact and case-sensitive, so pass the base code: "InvalidParameterWrongFormat" is
// found, but "InvalidParameterWrongFormat.DriveId" is not. "Forbidden.ResourceExpired" is found
// because the dot is part of its key.
std::string ErrorFormat(const std::string& code) {
  auto it = index().find(code);
  return it == index().end() ? std::string() : it->second;
}

}  // namespace orvo::apierror
