#!/usr/bin/env bash
# Configures and builds the project into build/ (or $ORVO_BUILD_DIR).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ORVO_BUILD_DIR:-$root/build}
jobs=${ORVO_JOBS:-$(nproc)}
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE="${ORVO_BUILD_TYPE:-RelWithDebInfo}" -DORVO_BUILD_TESTS=ON "$@" >/dev/null
cmake --build "$build" -j"$jobs"
