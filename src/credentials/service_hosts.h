// The default service hosts: the domain id followed by a host suffix.
// Settings with neutral defaults, read once from ORVO_API_HOST_SUFFIX and
// ORVO_ACCOUNT_HOST_SUFFIX.
#pragma once

#include <string>

namespace orvo::credentials {

// Default ".api.orvo.local".
const std::string& ApiHostSuffix();
// Default ".account.orvo.local".
const std::string& AccountHostSuffix();

}  // namespace orvo::credentials
