#!/usr/bin/env bash
# Builds orvocli and orvo-emulator if needed and installs them under PREFIX
# (default ~/.local):
#   PREFIX/bin/orvocli, PREFIX/bin/orvo-emulator
#   PREFIX/share/bash-completion/completions/orvocli
#   PREFIX/share/zsh/site-functions/_orvocli
#   PREFIX/share/fish/vendor_completions.d/orvocli.fish
#   PREFIX/share/man/man1/orvocli.1
# It installs what building needs on a fresh Debian machine first
# (scripts/setup.sh). An existing build folder is used as it is configured;
# a new one is configured without the tests.
#   ORVO_BUILD_DIR  build folder (default build/)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ORVO_BUILD_DIR:-$root/build}
prefix=${1:-$HOME/.local}
mkdir -p "$prefix"
prefix=$(cd "$prefix" && pwd)

bash "$root/scripts/setup.sh"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE="${ORVO_BUILD_TYPE:-RelWithDebInfo}" -DORVO_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$build" -j"${ORVO_JOBS:-$(nproc)}" --target orvocli orvo-emulator orvo_share_files >/dev/null
cmake --install "$build" --prefix "$prefix" >/dev/null

echo "installed orvocli and orvo-emulator in $prefix/bin, the completion scripts and the manual page in $prefix/share"
case ":$PATH:" in
  *":$prefix/bin:"*) ;;
  *) echo "add $prefix/bin to PATH to run orvocli by name" ;;
esac
