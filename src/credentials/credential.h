// Key credentials: the interface every key credential type implements and
// the "access_key" type holding a plain access key pair.
// A credential is immutable after creation and safe to share between threads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "tools/error.h"

namespace orvo::credentials {

class Credential {
 public:
  virtual ~Credential() = default;
  virtual Result<std::string> GetAccessKeyId() = 0;
  virtual Result<std::string> GetAccessKeySecret() = 0;
  virtual Result<std::string> GetSecurityToken() = 0;
  virtual std::string GetBearerToken() = 0;
  virtual std::string GetType() = 0;
};

class AccessKeyCredential : public Credential {
 public:
  AccessKeyCredential(std::string id, std::string secret)
      : AccessKeyId(std::move(id)), AccessKeySecret(std::move(secret)) {}
  Result<std::string> GetAccessKeyId() override { return {AccessKeyId, Error()}; }
  Result<std::string> GetAccessKeySecret() override { return {AccessKeySecret, Error()}; }
  Result<std::string> GetSecurityToken() override { return {"", Error()}; }
  std::string GetBearerToken() override { return ""; }
  std::string GetType() override { return "access_key"; }

  const std::string AccessKeyId;
  const std::string AccessKeySecret;
};

// Configuration of a key credential; every field optional.
struct Config {
  std::optional<std::string> Type;
  std::optional<std::string> AccessKeyId;
  std::optional<std::string> AccessKeySecret;
  std::optional<std::string> RoleArn;
  std::optional<std::string> RoleSessionName;
  std::optional<std::string> PublicKeyId;
  std::optional<std::string> RoleName;
  std::optional<std::string> PrivateKeyFile;
  std::optional<std::string> BearerToken;
  std::optional<std::string> SecurityToken;
  std::optional<std::string> Policy;
  std::optional<std::string> Host;
  std::optional<std::string> Proxy;
  std::optional<int64_t> SessionExpiration;
  std::optional<int64_t> RoleSessionExpiration;
  std::optional<int64_t> Timeout;
  std::optional<int64_t> ConnectTimeout;
};

// Creates the key credential the configuration names. "access_key" needs a
// non-empty id ("AccessKeyId cannot be empty") and then secret
// ("AccessKeySecret cannot be empty"). The session and bearer types and the
// default provider chain (null configuration) are not part of this build and
// fail with a message saying so; any other type fails with
// "Invalid type option, support: access_key, sts, instance_role, role_arn, rsa_key_pair".
Result<std::shared_ptr<Credential>> NewCredential(const Config* config);

}  // namespace orvo::credentials
