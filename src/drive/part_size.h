// The sizes the transfers cut files into: the one place each is set. Every
// link request asks for parts of PartUploadMaxSize, so the storage takes
// parts of that size whatever its own default. No dependencies (the
// end-to-end tests read these too).
#pragma once

#include <cstdint>

namespace orvo::drive {

// Upload part size (15 MiB) and download range size (20 MiB).
inline constexpr int64_t PartUploadMaxSize = 15728640;
inline constexpr int64_t PartDownloadMaxSize = 20971520;
// The service numbers the parts of one upload from 1 to 10000.
inline constexpr int64_t MaxUploadParts = 10000;

}  // namespace orvo::drive
