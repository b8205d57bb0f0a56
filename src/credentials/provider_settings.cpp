#include "credentials/provider_settings.h"

#include <cstdlib>

namespace orvo::credentials {

namespace {
std::string EnvOr(const char* name, const char* dflt) {
  const char* v = std::getenv(name);
  return v && *v ? v : dflt;
}
}  // namespace

std::string StsHost() { return EnvOr("ORVO_STS_HOST", "sts.orvo.local"); }

std::string MetadataCredentialsURL() {
  return "http://" + EnvOr("ORVO_METADATA_ADDR", "metadata.orvo.local") + "/meta-data/security-credentials/";
}

}  // namespace orvo::credentials
