// Providers of a key-credential configuration, asked by NewCredential when it
// is given no configuration: the environment, a profile of the INI
// credentials file and the instance metadata marker, tried in that order by
// the default chain. Providers hold no state beyond their settings; safe to
// use from any thread (they read the environment and files when asked).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "credentials/credential.h"

namespace orvo::credentials {

class Provider {
 public:
  virtual ~Provider() = default;
  // A configuration, nothing (null and no error), or an error.
  virtual Result<std::shared_ptr<Config>> resolve() = 0;
};

// TAVRIK_CLOUD_ACCESS_KEY_Id and TAVRIK_CLOUD_ACCESS_KEY_SECRET, both set:
// an "access_key" configuration.
class EnvironmentProvider : public Provider {
 public:
  Result<std::shared_ptr<Config>> resolve() override;
};

// A section of the INI file named by TAVRIK_CLOUD_CREDENTIALS_FILE, or of
// ~/.tavrikcloud/credentials when that is not set (a missing default file
// means nothing found).
class ProfileProvider : public Provider {
 public:
  explicit ProfileProvider(std::string profile = "") : profile_(profile.empty() ? "default" : std::move(profile)) {}
  Result<std::shared_ptr<Config>> resolve() override;

 private:
  std::string profile_;
};

// TAVRIK_CLOUD_INSTANCE_METADATA set: an "instance_role" configuration for
// the role it names (empty: read from the metadata service at renewal).
class InstanceProvider : public Provider {
 public:
  Result<std::shared_ptr<Config>> resolve() override;
};

// Asks each provider in turn: the first configuration wins, the first error
// ends the chain, and nothing found anywhere is "No credential found".
class ProviderChain : public Provider {
 public:
  explicit ProviderChain(std::vector<std::shared_ptr<Provider>> providers) : providers_(std::move(providers)) {}
  Result<std::shared_ptr<Config>> resolve() override;

 private:
  std::vector<std::shared_ptr<Provider>> providers_;
};

// Environment, profile "default", instance.
ProviderChain DefaultProviderChain();

}  // namespace orvo::credentials
