// The fixed help pages that cp, touch and rm print instead of the generated help.
#pragma once

namespace orvo::cmd {

extern const char* const kCpHelpText;
extern const char* const kTouchHelpText;
extern const char* const kRmHelpText;

}  // namespace orvo::cmd
