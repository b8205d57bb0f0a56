// size: what remote folders hold, one line (or one JSON record) per path.
// Main thread only; the folders are listed by the drive layer's workers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/command.h"
#include "tools/error.h"

namespace orvo::cmd {

// "PATH: F files, D folders, B bytes" per argument (-h: the bytes as ls -h
// prints sizes), the error line of a path that cannot be measured (the
// others still are), and the timing line; --json: {"items": [{"path",
// "files", "folders", "bytes"}, ...]}, or the error document of the first
// failure.
Error sizeRun(cli::Command& cmd, const std::vector<std::string>& args);

// A size as `ls -h` prints it: bytes below 1024 as they are, otherwise in
// K, M, G, T, P or E (powers of 1024), rounded up, with one decimal below 10.
std::string HumanSize(int64_t bytes);

extern const char* const kSizeLongHelp;

}  // namespace orvo::cmd
