#include "credentials/service_hosts.h"

#include <cstdlib>

namespace orvo::credentials {

namespace {
std::string EnvOr(const char* name, const char* dflt) {
  const char* v = std::getenv(name);
  return v && *v ? v : dflt;
}
}  // namespace

const std::string& ApiHostSuffix() {
  static const std::string s = EnvOr("ORVO_API_HOST_SUFFIX", ".api.orvo.local");
  return s;
}

const std::string& AccountHostSuffix() {
  static const std::string s = EnvOr("ORVO_ACCOUNT_HOST_SUFFIX", ".account.orvo.local");
  return s;
}

}  // namespace orvo::credentials
