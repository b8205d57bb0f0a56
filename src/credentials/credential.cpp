/*
 * Checks an optional configuration and turns it into a shared key credential. Only "access_key"
 * gets as far as an object; the other paths return a null pointer with an error.
 */
#include "credentials/credential.h"

#include <fmt/format.h>

namespace orvo::credentials {

Result<std::shared_ptr<Credential>> NewCredential(const Config* config) {
  if (!config)
    return {nullptr, Error::New("credential type default provider chain is not supported in this build")};
  std::string type = config->Type.value_or("");
  if (type == "access_key") {
    if (config->AccessKeyId.value_or("").empty()) return {nullptr, Error::New("AccessKeyId cannot be empty")};
    if (config->AccessKeySecret.value_or("").empty())
      return {nullptr, Error::New("AccessKeySecret cannot be empty")};
    // Both optionals can be dereferenced here because the two checks above have already turned
    // away unset as well as empty values.
    return {std::make_shared<AccessKeyCredential>(*config->AccessKeyId, *config->AccessKeySecret), Error()};
  }
  // Known types get their own message, so a correct name such as "sts" is told apart from a
  // misspelt one such as "stss".
  if (type == "sts" || type == "bearer" || type == "instance_role" || type == "role_arn" ||
      type == "rsa_key_pair")
    return {nullptr, Error::New(fmt::format("credential type {} is not supported in this build", type))};
  return {nullptr,
          Error::New("Invalid type option, support: access_key, sts, instance_role, role_arn, rsa_key_pair")};
}

}  // namespace orvo::credentials
