#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds everything and runs every test; then builds
# with clang's sanitizers and runs the tests under them (scripts/sanitize.sh).
# Exits non-zero when any test fails or any sanitizer reports.
# ORVO_SANITIZERS=0 skips the sanitizer stages (for a quick local run).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh" test
bash "$root/scripts/build.sh"
build=${ORVO_BUILD_DIR:-$root/build}
cd "$build"
start=$SECONDS
ctest --output-on-failure -j"${ORVO_JOBS:-$(nproc)}" --timeout 600
echo "test: plain build tests took $((SECONDS - start))s"
if [ "${ORVO_SANITIZERS:-1}" != 0 ]; then
  bash "$root/scripts/sanitize.sh"
fi
