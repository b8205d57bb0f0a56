#include "credentials/credential.h"

#include "credentials/providers.h"
#include "credentials/session.h"
#include "credentials/session_types.h"
#include "credentials/static_credentials.h"

namespace orvo::credentials {

namespace {

// The first of the named values that is absent or empty, as its error.
Error FirstMissing(std::initializer_list<std::pair<const char*, const std::optional<std::string>*>> values) {
  for (auto [name, value] : values)
    if (!*value || (*value)->empty()) return Error::New(std::string(name) + " cannot be empty");
  return Error();
}

}  // namespace

Result<std::shared_ptr<Credential>> NewCredential(const Config* config) {
  if (!config) {
    auto [resolved, err] = DefaultProviderChain().resolve();
    if (err) return {nullptr, err};
    return NewCredential(resolved.get());
  }
  const Config& c = *config;
  std::string type = c.Type.value_or("");
  if (type == "access_key") {
    if (Error e = FirstMissing({{"AccessKeyId", &c.AccessKeyId}, {"AccessKeySecret", &c.AccessKeySecret}}))
      return {nullptr, e};
    return {std::make_shared<AccessKeyCredential>(*c.AccessKeyId, *c.AccessKeySecret), Error()};
  }
  if (type == "sts") {
    if (Error e = FirstMissing({{"AccessKeyId", &c.AccessKeyId},
                                {"AccessKeySecret", &c.AccessKeySecret},
                                {"SecurityToken", &c.SecurityToken}}))
      return {nullptr, e};
    return {std::make_shared<StsTokenCredential>(*c.AccessKeyId, *c.AccessKeySecret, *c.SecurityToken), Error()};
  }
  if (type == "bearer") {
    if (Error e = FirstMissing({{"BearerToken", &c.BearerToken}})) return {nullptr, e};
    return {std::make_shared<BearerTokenCredential>(*c.BearerToken), Error()};
  }
  if (type == "instance_role")
    return {std::make_shared<InstanceRoleCredential>(c.RoleName.value_or(""), RuntimeFromConfig(c)), Error()};
  if (type == "role_arn") {
    if (Error e = FirstMissing({{"AccessKeySecret", &c.AccessKeySecret},
                                {"RoleArn", &c.RoleArn},
                                {"RoleSessionName", &c.RoleSessionName},
                                {"AccessKeyId", &c.AccessKeyId}}))
      return {nullptr, e};
    return {std::make_shared<RoleArnCredential>(c, RuntimeFromConfig(c)), Error()};
  }
  if (type == "rsa_key_pair") {
    if (Error e = FirstMissing({{"PrivateKeyFile", &c.PrivateKeyFile}, {"PublicKeyId", &c.PublicKeyId}}))
      return {nullptr, e};
    auto [key, err] = ReadPrivateKeyFile(*c.PrivateKeyFile);
    if (err) return {nullptr, err};
    return {std::make_shared<RsaKeyPairCredential>(key, *c.PublicKeyId, c.SessionExpiration.value_or(0),
                                                   RuntimeFromConfig(c)),
            Error()};
  }
  return {nullptr,
          Error::New("Invalid type option, support: access_key, sts, instance_role, role_arn, rsa_key_pair")};
}

}  // namespace orvo::credentials
