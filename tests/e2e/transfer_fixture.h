// What the transfer tests share: local files written and read back, random
// content, SHA-1 digests of trees, and the CpTest fixture (a local working
// folder per test, the log file, records of drive 1 read through the
// emulator's API).
#pragma once

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "e2e_fixture.h"
#include "support/process.h"

namespace orvo::e2e {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr int64_t kMiB = 1024 * 1024;

inline void WriteFile(const std::string& path, const std::string& content) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::string RandomBytes(int64_t n, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::string s(static_cast<size_t>(n), '\0');
  for (int64_t i = 0; i + 8 <= n; i += 8) {
    uint64_t v = gen();
    std::memcpy(&s[static_cast<size_t>(i)], &v, 8);
  }
  for (int64_t i = n - n % 8; i < n; ++i) s[static_cast<size_t>(i)] = static_cast<char>(gen());
  return s;
}

// "sha1  relative/path" of every regular file below root, sorted, via sha1sum.
inline std::vector<std::string> Digests(const std::string& root) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    auto r = testsupport::RunProcess({"sha1sum", e.path().string()}, std::map<std::string, std::string>{});
    out.push_back(r.out.substr(0, 40) + "  " + fs::relative(e.path(), root).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

class CpTest : public E2eTest {
 protected:
  std::string Local(const std::string& rel) { return home + "/w/" + rel; }
  // The log file of the runs (Info records go there).
  std::string Log() { return ReadFile(home + "/.orvocli/orvocli.log"); }
  int CountIn(const std::string& text, const std::string& needle) {
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
  }
  // The record at a path of drive 1 through a listing of the emulator.
  json Child(const std::string& parent, const std::string& name) {
    json page = Api("/v2/file/list", {{"drive_id", "1"}, {"parent_file_id", parent}, {"limit", 100}});
    for (const auto& it : page["items"]) {
      if (it.value("name", "") == name) return it;
    }
    return json();
  }
};

}  // namespace orvo::e2e
