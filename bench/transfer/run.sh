#!/usr/bin/env bash
# Transfer benchmark (not run in CI): orvocli beside rclone (webdav on loopback),
# curl through nginx (the raw limit) and a sequential floor client; see README.md.
# Installs what it needs through apt when missing: rclone, nginx, curl, time.
#
# Usage: bench/transfer/run.sh [--bin DIR] [--out DIR] [bench.py options...]
#   --bin DIR   folder holding orvocli and orvo-emulator, searched below it
#               (default: the build folder, build/)
#   --out DIR   folder for the results file, text and JSON (default: bench-results/transfer
#               in the current folder)
# Everything else goes to bench.py: --shapes, --rounds, --scale, --variants, ... (--help).
# A first argument not starting with "-" is taken as the binary folder too.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
. "$here/common.sh"
bin="$root/build"
out="$PWD/bench-results/transfer"
bench_options "$@"

missing=()
command -v rclone >/dev/null 2>&1 || missing+=(rclone)
command -v nginx >/dev/null 2>&1 || [ -x /usr/sbin/nginx ] || missing+=(nginx-light)
command -v curl >/dev/null 2>&1 || missing+=(curl)
[ -x /usr/bin/time ] || missing+=(time)
command -v python3 >/dev/null 2>&1 || missing+=(python3)
# nginx-light is not in every release; plain nginx has the WebDAV module too
bench_install "${missing[@]}" || bench_install "${missing[@]/nginx-light/nginx}"

orvocli="$(bench_find_bin orvocli)"
emulator="$(bench_find_bin orvo-emulator)"
exec python3 "$here/bench.py" --orvocli "$orvocli" --emulator "$emulator" --out "$out" "${args[@]}"
