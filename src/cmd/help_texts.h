// The fixed help pages that cp, touch, rm and completion print instead of the generated help.
#pragma once

namespace orvo::cmd {

extern const char* const kCpHelpText;
extern const char* const kTouchHelpText;
extern const char* const kRmHelpText;
// The page of `orvocli completion`, with how to install each script.
extern const char* const kCompletionHelpText;

}  // namespace orvo::cmd
