// The byte range of cat and xxd ("--range a-b"): any text either fails with
// the range message or gives a window of at most 1024 bytes that does not
// run backwards.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "cmd/run_content.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto [r, err] = orvo::cmd::verifyRangeText(text);
  if (err) {
    if (err.text() != "verifyRange, range=" + text + " invalid") std::abort();
    return 0;
  }
  if (r.left < 0 || r.right < r.left || r.right - r.left > 1024) std::abort();
  return 0;
}
