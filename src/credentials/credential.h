// Key credentials: the interface every key credential type implements and
// the "access_key" type holding a plain access key pair.
// Every credential is safe to share between threads; the session types renew
// under a lock of their own (see session.h).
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

// Creates the key credential the configuration names, checking its values
// in this order (a value counts as missing when absent or empty):
// "access_key": AccessKeyId, AccessKeySecret; "sts": AccessKeyId,
// AccessKeySecret, SecurityToken; "bearer": BearerToken; "instance_role":
// nothing; "role_arn": AccessKeySecret, RoleArn, RoleSessionName, AccessKeyId;
// "rsa_key_pair": PrivateKeyFile, PublicKeyId, then the key file is read.
// The first missing value V fails with "V cannot be empty". A null
// configuration is resolved through the default provider chain first (its
// error is returned). Any other type fails with
// "Invalid type option, support: access_key, sts, instance_role, role_arn, rsa_key_pair".
Result<std::shared_ptr<Credential>> NewCredential(const Config* config);

}  // namespace orvo::credentials
