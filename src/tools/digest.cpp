/*
 * Wraps OpenSSL's EVP interface: the base class owns one context, and each derived class only
 * picks the algorithm. Data passes through Update in any number of pieces, then HexDigest closes
 * the context and spells the result in hex. Md5Hex runs that sequence for content already in
 * memory, while Base64 and SameDigest keep no state.
 */
#include "tools/digest.h"

#include <openssl/evp.h>

#include <cctype>

namespace orvo::tools {

Digest::Digest(const evp_md_st* md) : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, md, nullptr); }

Digest::~Digest() { EVP_MD_CTX_free(ctx_); }

Sha1::Sha1() : Digest(EVP_sha1()) {}

Md5::Md5() : Digest(EVP_md5()) {}

void Digest::Update(const void* data, size_t len) {
  if (len > 0) EVP_DigestUpdate(ctx_, data, len);
}

std::string Digest::HexDigest() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx_, digest, &len);
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < len; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0xf];
  }
  return hex;
}

std::string Md5Hex(std::string_view data) {
  Md5 md5;
  md5.Update(data);
  return md5.HexDigest();
}

std::string Base64(std::string_view data) {
  // Three input bytes, or a last group of one or two, become four characters: 5 bytes give 4 * (7
  // / 3) = 8.
  std::string out(4 * ((data.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

bool SameDigest(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // tolower is undefined for negative values, hence the casts to unsigned char.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace orvo::tools
