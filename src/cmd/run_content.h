// The content commands: cat (a byte range as text), xxd and hex (a byte
// range as a hexadecimal dump), sha1 (the digest of a local file), and the
// local forms of cat and xxd. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/command.h"
#include "tools/error.h"

namespace orvo::cmd {

struct ByteRange {
  int64_t left = 0;   // first byte offset
  int64_t right = 0;  // end offset, at most left + 1024
};

// Checks a range text ("0-32", "1000-", "10-20"): "first-end" with an
// empty or 0 end meaning first + 1024, at most 1024 bytes apart.
// Error "verifyRange, range=<text> invalid".
Result<ByteRange> verifyRangeText(const std::string& text);
// The same for the "range" flag of cmd; a command without it gives (0, 0).
Result<ByteRange> verifyRange(const cli::Command& cmd);

// Text of fetched bytes: valid UTF-8 characters copied, every other byte as "\x<HEX>".
std::string DecodeForCat(const std::string& bytes);
// The dump xxd prints for bytes read at offset left (no trailing newline).
std::string HexDump(const std::string& bytes, int64_t left);

// The system's cat and xxd on a local path (resolved like every local argument).
Error catLocal(const std::string& path);
Error xxdLocal(const std::string& path);

Error catRun(cli::Command& cmd, const std::vector<std::string>& args);
Error xxdRun(cli::Command& cmd, const std::vector<std::string>& args);  // xxd and hex
Error sha1Run(cli::Command& cmd, const std::vector<std::string>& args);

}  // namespace orvo::cmd
