// The key credential types whose values are given once and never renewed:
// "sts" (a temporary key pair with its security token) and "bearer".
// Immutable after creation; safe to share between threads.
#pragma once

#include <string>

#include "credentials/credential.h"

namespace orvo::credentials {

class StsTokenCredential : public Credential {
 public:
  StsTokenCredential(std::string id, std::string secret, std::string token)
      : AccessKeyId(std::move(id)), AccessKeySecret(std::move(secret)), SecurityToken(std::move(token)) {}
  Result<std::string> GetAccessKeyId() override { return {AccessKeyId, Error()}; }
  Result<std::string> GetAccessKeySecret() override { return {AccessKeySecret, Error()}; }
  Result<std::string> GetSecurityToken() override { return {SecurityToken, Error()}; }
  std::string GetBearerToken() override { return ""; }
  std::string GetType() override { return "sts"; }

  const std::string AccessKeyId;
  const std::string AccessKeySecret;
  const std::string SecurityToken;
};

class BearerTokenCredential : public Credential {
 public:
  explicit BearerTokenCredential(std::string token) : BearerToken(std::move(token)) {}
  Result<std::string> GetAccessKeyId() override { return {"", Error()}; }
  Result<std::string> GetAccessKeySecret() override { return {"", Error()}; }
  Result<std::string> GetSecurityToken() override { return {"", Error()}; }
  std::string GetBearerToken() override { return BearerToken; }
  std::string GetType() override { return "bearer"; }

  const std::string BearerToken;
};

}  // namespace orvo::credentials
