/*
 * Gives the token service as a bare host but the metadata service as a full URL ending in "/".
 */
#include "credentials/provider_settings.h"

#include "tools/tools.h"

namespace orvo::credentials {

std::string StsHost() { return tools::EnvOr("ORVO_STS_HOST", "sts.orvo.local"); }

std::string MetadataCredentialsURL() {
  return "http://" + tools::EnvOr("ORVO_METADATA_ADDR", "metadata.orvo.local") + "/meta-data/security-credentials/";
}

}  // namespace orvo::credentials
