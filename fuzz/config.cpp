// The configuration file decoder (configInitByFile) over any file content,
// and the access-token normaliser over the same bytes. Checks: an error is
// always the decoder's start-up message, and decoding the same file a second
// time over its own result changes nothing.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <tuple>

#include "config/config.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

auto tie(const orvo::config::config& c) {
  return std::tie(c.DomainID, c.AccessKeyID, c.AccessKeySecret, c.Protocl, c.Endpoint, c.Nickname, c.UseToken,
                  c.AccessToken, c.TagetHost, c.DefaultDriveID, c.WhetherUseInnerURL, c.ReadlineHistoryPath,
                  c.AccessTokenUserID, c.AccessTokenUserRole, c.LogFile, c.LogLevel, c.LogSize, c.LogBakNum);
}

const std::string& scratchFile() {
  static const std::string path = [] {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/orvo-fuzz-config-" +
           std::to_string(getpid()) + ".json";
  }();
  return path;
}

void removeScratch() { std::remove(scratchFile().c_str()); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orvo::config;
  static const bool registered = (std::atexit(removeScratch), true);
  (void)registered;
  {
    std::FILE* f = std::fopen(scratchFile().c_str(), "wb");
    check(f != nullptr);
    check(std::fwrite(data, 1, size, f) == size || size == 0);
    std::fclose(f);
  }
  Conf() = config{};
  orvo::Error err = configInitByFile(scratchFile());
  if (err) {
    check(err.text().starts_with("unmarshal config err:"));
  } else {
    const config once = Conf();
    check(!configInitByFile(scratchFile()));
    check(tie(once) == tie(Conf()));
  }

  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string token = NormaliseAccessToken(text);
  check(token.size() <= text.size() && text.ends_with(token));
  return 0;
}
