// The key credential types that fetch a session credential and renew it
// before it expires (see session.h for the sharing rules):
// - "instance_role": from the instance metadata service;
// - "role_arn": assumed from the security token service with a key pair
//   (query signed with HMAC-SHA1);
// - "rsa_key_pair": a session key pair from the security token service for a
//   public key id (query signed with the RSA private key).
#pragma once

#include <cstdint>
#include <string>

#include "credentials/session.h"

namespace orvo::credentials {

class InstanceRoleCredential : public SessionCredentialBase {
 public:
  InstanceRoleCredential(std::string roleName, Runtime runtime)
      : RoleName(std::move(roleName)), runtime_(std::move(runtime)) {}
  std::string GetType() override { return "instance_role"; }

  std::string RoleName;  // read from the metadata service when empty; GUARDED_BY the base lock

 protected:
  Result<Renewal> renew() override;

 private:
  Runtime runtime_;
};

class RoleArnCredential : public SessionCredentialBase {
 public:
  RoleArnCredential(const Config& config, Runtime runtime);
  std::string GetType() override { return "role_arn"; }

  const std::string AccessKeyId;
  const std::string AccessKeySecret;
  const std::string RoleArn;
  const std::string RoleSessionName;
  const int64_t RoleSessionExpiration;
  const std::string Policy;

 protected:
  Result<Renewal> renew() override;

 private:
  Runtime runtime_;
};

class RsaKeyPairCredential : public SessionCredentialBase {
 public:
  RsaKeyPairCredential(std::string privateKey, std::string publicKeyId, int64_t sessionExpiration, Runtime runtime)
      : PrivateKey(std::move(privateKey)),
        PublicKeyId(std::move(publicKeyId)),
        SessionExpiration(sessionExpiration),
        runtime_(std::move(runtime)) {}
  std::string GetType() override { return "rsa_key_pair"; }

  const std::string PrivateKey;  // Base64 lines of the PKCS #8 key, each followed by "\n"
  const std::string PublicKeyId;
  const int64_t SessionExpiration;

 protected:
  Result<Renewal> renew() override;

 private:
  Runtime runtime_;
};

// Reads a private key file: every line that does not begin with "----",
// followed by "\n". An open failure gives
// "InvalidPath: Can not open PrivateKeyFile, err is <reason>".
Result<std::string> ReadPrivateKeyFile(const std::string& path);

}  // namespace orvo::credentials
