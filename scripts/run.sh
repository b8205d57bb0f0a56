#!/usr/bin/env bash
# Sets up, builds and runs orvocli with the given arguments.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" >/dev/null
build=${ORVO_BUILD_DIR:-$root/build}
if [ $# -eq 0 ]; then set -- --help; fi
exec "$build/orvocli" "$@"
