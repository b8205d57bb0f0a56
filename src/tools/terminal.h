// Terminal colour texts and the padding buffer.
//
// The colour texts are what the prompt, the long listing and the tree print
// around names. They start blank, so nothing the program prints carries
// colour codes; the escape sequences they would hold are kept beside them.
// TmpSpace is the one buffer of spaces every column printer cuts its padding
// from. All of it is constant from start-up on and safe to read from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace orvo::tools {

using TerminalColor = std::string;

inline constexpr std::string_view kTCBlueCode = "\x1b[1;36m";
inline constexpr std::string_view kTCRedCode = "\x1b[1;31m";
inline constexpr std::string_view kTCGreenCode = "\x1b[1;32m";
inline constexpr std::string_view kTCDefaultCode = "\x1b[0m";

// Blank at start-up (see above).
inline const TerminalColor TCBlue{};
inline const TerminalColor TCRed{};
inline const TerminalColor TCGreen{};
inline const TerminalColor TCDefault{};

inline constexpr size_t kTmpSpaceSize = 2048;

namespace terminal_detail {
inline constexpr std::array<char, kTmpSpaceSize> kSpaces = [] {
  std::array<char, kTmpSpaceSize> a{};
  a.fill(' ');
  return a;
}();
}  // namespace terminal_detail

// 2048 spaces.
inline constexpr std::string_view TmpSpace(terminal_detail::kSpaces.data(), kTmpSpaceSize);

// n spaces cut from TmpSpace; a negative n gives none, more than 2048 gives 2048.
inline std::string_view Padding(long n) {
  if (n <= 0) return {};
  if (n > static_cast<long>(kTmpSpaceSize)) n = static_cast<long>(kTmpSpaceSize);
  return TmpSpace.substr(0, static_cast<size_t>(n));
}

}  // namespace orvo::tools
