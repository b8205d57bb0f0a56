// Where the session credential types fetch their keys. Settings with neutral
// defaults of our own, read from the environment at each use so that a test
// can point them at loopback servers.
#pragma once

#include <string>

namespace orvo::credentials {

// Host (with an optional ":port") of the security token service.
// ORVO_STS_HOST; default "sts.orvo.local".
std::string StsHost();
// The security-credentials address of the instance metadata service; a role
// name is appended to it. Built from ORVO_METADATA_ADDR (host with an
// optional ":port"; default "metadata.orvo.local") as
// "http://<addr>/meta-data/security-credentials/".
std::string MetadataCredentialsURL();

}  // namespace orvo::credentials
