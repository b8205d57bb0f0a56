/*
 * Each suffix is a function-local static: the first call reads the environment under the
 * language's thread-safe initialization, and later calls return the same string.
 */
#include "credentials/service_hosts.h"

#include "tools/tools.h"

namespace orvo::credentials {

const std::string& ApiHostSuffix() {
  static const std::string s = tools::EnvOr("ORVO_API_HOST_SUFFIX", ".api.orvo.local");
  return s;
}

const std::string& AccountHostSuffix() {
  static const std::string s = tools::EnvOr("ORVO_ACCOUNT_HOST_SUFFIX", ".account.orvo.local");
  return s;
}

}  // namespace orvo::credentials
