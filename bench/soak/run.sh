#!/usr/bin/env bash
# Soak test (not run in CI): random cp and sync runs against orvo-emulator under faults,
# client kills and emulator kills, with nothing lost or corrupted checked after each run;
# see README.md.
#
# Usage: bench/soak/run.sh [--bin DIR] [--out DIR] [soak.py options...]
#   --bin DIR   folder holding orvocli and orvo-emulator, searched below it
#               (default: the build folder, build/)
#   --out DIR   folder for the results, text, JSON and the operations log (default:
#               bench-results/soak in the current folder)
# Everything else goes to soak.py: --minutes, --seed, --files, --work, --keep, ... (--help).
# A first argument not starting with "-" is taken as the binary folder too.
# The status is 1 when anything was lost or corrupted.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
command -v python3 >/dev/null 2>&1 || { echo "soak: python3 is needed" >&2; exit 1; }
if [ $# -gt 0 ] && [ "${1#-}" = "$1" ]; then set -- --bin "$@"; fi
exec python3 "$here/soak.py" --bin "$root/build" --out "$PWD/bench-results/soak" "$@"
