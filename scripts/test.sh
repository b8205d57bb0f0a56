#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds everything and runs every test.
# Exits non-zero when any test fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh"
build=${ORVO_BUILD_DIR:-$root/build}
cd "$build"
ctest --output-on-failure -j"${ORVO_JOBS:-$(nproc)}" --timeout 600
