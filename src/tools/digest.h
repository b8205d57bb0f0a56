// SHA-1 of content fed in pieces (OpenSSL). One object per content; not
// shared between threads while fed.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace orvo::tools {

class Sha1 {
 public:
  Sha1();
  ~Sha1();
  Sha1(const Sha1&) = delete;
  Sha1& operator=(const Sha1&) = delete;

  void Update(const void* data, size_t len);
  void Update(std::string_view data) { Update(data.data(), data.size()); }
  // The digest of everything fed so far, in lower-case hex; ends the object's use.
  std::string HexDigest();

 private:
  evp_md_ctx_st* ctx_;
};

// Whether two hex digests are the same, ignoring letter case.
bool SameDigest(std::string_view a, std::string_view b);

}  // namespace orvo::tools
