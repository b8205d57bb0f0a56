/*
 * Builds the names of temporary entries and recognises them again by form alone. Remote names are
 * a pure function of the entry's name, so the same input gives the same plain name each time;
 * randomness enters only with a tag. Local aside names carry random characters from the start. The
 * builders and the recognisers share the mark constants, so both sides must change together.
 */
#include "drive/temp_names.h"

#include <cctype>
#include <cstring>
#include <random>

#include "tools/digest.h"

namespace orvo::drive {

namespace {

const char* const kReplaceMark = ".orvocli-sync";
const char* const kAsideMark = ".orvocli-aside";
const char* const kLocalAsideMark = ".orvocli-aside-";
// The longest name the service takes, less the room a tag needs.
constexpr size_t kRemoteNameMax = 1024 - 9;
// The longest local name, less the local mark and its random characters.
constexpr size_t kLocalNameMax = 255 - 15 - 6;

// The size test comes first because the subtraction would wrap for a name shorter than tail.
bool endsWith(const std::string& s, const char* tail) {
  size_t n = std::strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// A short hexadecimal digest of name, for names too long to carry whole.
std::string digestOf(const std::string& name) {
  tools::Sha1 sha;
  sha.Update(name);
  return sha.HexDigest().substr(0, 16);
}

// The first bytes of name, at most keep of them, ending on a whole character.
std::string headOf(const std::string& name, size_t keep) {
  // Returning here also keeps name[keep] in range below. A cut inside a UTF-8 character steps back
  // to its lead byte: keep 1 in a two-byte character gives 0.
  if (keep >= name.size()) return name;
  while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
  return name.substr(0, keep);
}

std::string remoteName(const std::string& name, const char* mark) {
  std::string plain = "." + name + mark;
  if (plain.size() <= kRemoteNameMax) return plain;
  // The digest covers the whole name, so long names that share their first 900 bytes still differ.
  return "." + headOf(name, 900) + "~" + digestOf(name) + mark;
}

std::string randomText(size_t n, const char* alphabet) {
  // One generator per thread, so no lock is needed.
  thread_local std::mt19937_64 rng(std::random_device{}());
  size_t size = std::strlen(alphabet);
  std::uniform_int_distribution<size_t> pick(0, size - 1);
  std::string out;
  for (size_t i = 0; i < n; ++i) out += alphabet[pick(rng)];
  return out;
}

}  // namespace

std::string ReplacementName(const std::string& name) { return remoteName(name, kReplaceMark); }

std::string AsideName(const std::string& name) { return remoteName(name, kAsideMark); }

// Expects an untagged name, since RemoteTempForm strips a single tag.
std::string TaggedName(const std::string& plain) { return plain + "~" + randomText(8, "0123456789abcdef"); }

TempForm RemoteTempForm(const std::string& name) {
  TempForm out;
  std::string plain = name;
  // The tag goes first because the mark is looked for at the very end: ".a.orvocli-sync~0123abcd"
  // becomes ".a.orvocli-sync".
  if (plain.size() > 9 && plain[plain.size() - 9] == '~') {
    bool tag = true;
    for (size_t i = plain.size() - 8; i < plain.size(); ++i) tag = tag && isHex(plain[i]);
    if (tag) plain.resize(plain.size() - 9);
  }
  if (plain.size() < 2 || plain[0] != '.') return out;
  // The size test demands at least one byte between the dot and the mark.
  if (endsWith(plain, kReplaceMark) && plain.size() > 1 + std::strlen(kReplaceMark)) {
    out.kind = TempKind::kReplace;
  } else if (endsWith(plain, kAsideMark) && plain.size() > 1 + std::strlen(kAsideMark)) {
    out.kind = TempKind::kAside;
  } else {
    return out;
  }
  out.plain = std::move(plain);
  return out;
}

std::string LocalAsideName(const std::string& name) {
  std::string stem = name;
  // A 233-byte name is kept whole and gives exactly 255 bytes; one of 234 is shortened.
  if (1 + stem.size() > kLocalNameMax) stem = headOf(name, 200) + "~" + digestOf(name);
  return "." + stem + kLocalAsideMark +
         randomText(6, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789");
}

bool IsLocalAsideName(const std::string& name) {
  size_t mark = std::strlen(kLocalAsideMark);
  // At least 23 bytes: dot, one name byte, 15 of mark, 6 random. This also keeps the offsets below
  // from wrapping.
  if (name.size() < 2 + mark + 6 || name[0] != '.') return false;
  if (name.compare(name.size() - 6 - mark, mark, kLocalAsideMark) != 0) return false;
  for (size_t i = name.size() - 6; i < name.size(); ++i) {
    if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
  }
  return true;
}

}  // namespace orvo::drive
