#!/usr/bin/env bash
# Configures and builds the project into build/ (or $ORVO_BUILD_DIR).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ORVO_BUILD_DIR:-$root/build}
jobs=${ORVO_JOBS:-$(nproc)}
# Debug information as line tables only (-g1): backtraces and profiles keep their
# file:line, and the test sources compile in about half the time full -g takes.
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE="${ORVO_BUILD_TYPE:-RelWithDebInfo}" \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
  -DORVO_BUILD_TESTS=ON "$@" >/dev/null
cmake --build "$build" -j"$jobs"
