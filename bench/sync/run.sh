#!/usr/bin/env bash
# Sync benchmark (not run in CI): `orvocli sync` beside rclone sync (webdav on loopback, default
# and --checksum) and, for the unchanged re-run, the floor of listing the remote tree plus `find`
# stat'ing the local one; see README.md. Installs what it needs through apt when missing: rclone,
# strace, time.
#
# Usage: bench/sync/run.sh [--bin DIR] [--out DIR] [sync_bench.py options...]
#   --bin DIR   folder holding orvocli and orvo-emulator, searched below it
#               (default: the build folder, build/)
#   --out DIR   folder for the results file, text and JSON (default: bench-results/sync
#               in the current folder)
# Everything else goes to sync_bench.py: --trees, --delay, --rounds, --scale, ... (--help).
# A first argument not starting with "-" is taken as the binary folder too.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
. "$root/bench/transfer/common.sh"
bin="$root/build"
out="$PWD/bench-results/sync"
bench_options "$@"

missing=()
command -v rclone >/dev/null 2>&1 || missing+=(rclone)
command -v strace >/dev/null 2>&1 || missing+=(strace)
[ -x /usr/bin/time ] || missing+=(time)
command -v python3 >/dev/null 2>&1 || missing+=(python3)
bench_install "${missing[@]}"

orvocli="$(bench_find_bin orvocli)"
emulator="$(bench_find_bin orvo-emulator)"
exec python3 "$here/sync_bench.py" --orvocli "$orvocli" --emulator "$emulator" --out "$out" "${args[@]}"
