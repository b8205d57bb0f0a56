// Digests of content fed in pieces (OpenSSL): SHA-1, and MD5 (the tag
// storage services give a stored part). One object per content; not shared
// between threads while fed.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

struct evp_md_ctx_st;
struct evp_md_st;

namespace orvo::tools {

class Digest {
 public:
  ~Digest();
  Digest(const Digest&) = delete;
  Digest& operator=(const Digest&) = delete;

  void Update(const void* data, size_t len);
  void Update(std::string_view data) { Update(data.data(), data.size()); }
  // The digest of everything fed so far, in lower-case hex; ends the object's use.
  std::string HexDigest();

 protected:
  explicit Digest(const evp_md_st* md);

 private:
  evp_md_ctx_st* ctx_;
};

class Sha1 : public Digest {
 public:
  Sha1();
};

class Md5 : public Digest {
 public:
  Md5();
};

// The MD5 of data in lower-case hex.
std::string Md5Hex(std::string_view data);

// data in standard Base64 (with "=" padding).
std::string Base64(std::string_view data);

// Whether two hex digests are the same, ignoring letter case.
bool SameDigest(std::string_view a, std::string_view b);

}  // namespace orvo::tools
