/*
 * Carries out the multi-step uploads and downloads that the tests share, and makes the digests and
 * bytes they compare against. An upload runs in a fixed order: create returns the ids and a link
 * per part, the parts are PUT to those links, and complete hands back the ETags collected on the
 * way. A download asks for a link first and then GETs it. JSON calls go through Must, which
 * records a wrong status as a test failure and lets the helper run on.
 */
#include "fixture.h"

#include <openssl/evp.h>

namespace orvo::emutest {

// Writes two hex digits per byte, high half first, so byte 0xAF becomes "AF" or "af". The buffer
// fits the largest digest, and len holds the real length, 20 bytes for SHA-1 and 16 for MD5.
static std::string Digest(const EVP_MD* md, const std::string& data, bool upper) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), out, &len, md, nullptr);
  static const char* lo = "0123456789abcdef";
  static const char* up = "0123456789ABCDEF";
  std::string hex;
  for (unsigned i = 0; i < len; ++i) {
    hex.push_back((upper ? up : lo)[out[i] >> 4]);
    hex.push_back((upper ? up : lo)[out[i] & 15]);
  }
  return hex;
}

std::string Sha1Hex(const std::string& data) { return Digest(EVP_sha1(), data, true); }
std::string Md5Hex(const std::string& data) { return Digest(EVP_md5(), data, false); }

// The same seed gives the same bytes, so tests can call this again instead of keeping a copy.
// Unsigned arithmetic wraps by definition, and the top byte is used because the low bits of such a
// generator repeat quickly.
std::string Bytes(size_t n, unsigned seed) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1664525u + 1013904223u;
    s[i] = static_cast<char>(x >> 24);
  }
  return s;
}

json EmulatorTest::Upload(const std::string& name, const std::string& content, const std::string& parent,
                          const std::string& drive, size_t part) {
  json parts = json::array();
  // Rounds up: 5000 bytes in parts of 2048 give 7047 / 2048 = 3 parts. Empty content still needs
  // one part, and part 0 means a single part without a stated size.
  size_t n = part == 0 ? 1 : std::max<size_t>(1, (content.size() + part - 1) / part);
  for (size_t i = 0; i < n; ++i) {
    json p = {{"part_number", i + 1}};
    if (part) p["part_size"] = part;
    parts.push_back(p);
  }
  json created = Must("/v2/file/create",
                      {{"drive_id", drive}, {"parent_file_id", parent}, {"name", name}, {"type", "file"},
                       {"size", content.size()}, {"part_info_list", parts}},
                      201);
  json done_parts = json::array();
  for (size_t i = 0; i < n; ++i) {
    size_t off = part == 0 ? 0 : i * part;
    // substr shortens the last chunk, here to 904 bytes for the third part of 5000.
    std::string chunk = part == 0 ? content : content.substr(off, part);
    HttpResponse r = HttpRequest("PUT", created["part_info_list"][i]["upload_url"], {}, chunk, "");
    EXPECT_EQ(r.status, 200) << r.body;
    done_parts.push_back({{"part_number", i + 1}, {"etag", r.Header("etag")}});
  }
  return Must("/v2/file/complete",
              {{"drive_id", drive}, {"file_id", created["file_id"]}, {"upload_id", created["upload_id"]},
               {"part_info_list", done_parts}});
}

HttpResponse EmulatorTest::Fetch(const std::string& file_id, const std::string& range, const std::string& drive) {
  // Asks for a new link on each call, so the result does not depend on the age of an earlier one.
  json link = Must("/v2/file/get_download_url", {{"drive_id", drive}, {"file_id", file_id}});
  std::map<std::string, std::string> h;
  if (!range.empty()) h["Range"] = range;
  return HttpRequest("GET", link["url"], h);
}

std::vector<std::string> EmulatorTest::Names(const std::string& parent, const std::string& drive) {
  // Entries beyond the first page are not returned.
  json page = Must("/v2/file/list", {{"drive_id", drive}, {"parent_file_id", parent}});
  std::vector<std::string> names;
  for (const auto& item : page["items"]) names.push_back(item["name"]);
  return names;
}

}  // namespace orvo::emutest
