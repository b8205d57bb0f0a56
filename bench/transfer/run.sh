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
bin="$root/build"
out="$PWD/bench-results/transfer"
if [ $# -gt 0 ] && [ "${1#-}" = "$1" ]; then bin="$1"; shift; fi
args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --bin) bin="$2"; shift 2 ;;
    --bin=*) bin="${1#--bin=}"; shift ;;
    --out) out="$2"; shift 2 ;;
    --out=*) out="${1#--out=}"; shift ;;
    *) args+=("$1"); shift ;;
  esac
done

missing=()
command -v rclone >/dev/null 2>&1 || missing+=(rclone)
command -v nginx >/dev/null 2>&1 || [ -x /usr/sbin/nginx ] || missing+=(nginx-light)
command -v curl >/dev/null 2>&1 || missing+=(curl)
[ -x /usr/bin/time ] || missing+=(time)
command -v python3 >/dev/null 2>&1 || missing+=(python3)
if [ ${#missing[@]} -gt 0 ]; then
  echo "bench: installing ${missing[*]}" >&2
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq >/dev/null
  if ! $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null; then
    # nginx-light is not in every release; plain nginx has the WebDAV module too
    $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]/nginx-light/nginx}" >/dev/null
  fi
fi

find_bin() {  # the build's own place first, then anywhere below the folder
  local f
  for f in "$bin/$1" "$bin/emulator/$1"; do [ -f "$f" ] && [ -x "$f" ] && { echo "$f"; return; }; done
  f="$(find "$bin" -name "$1" -type f -perm -u+x 2>/dev/null | sort | head -1)"
  [ -n "$f" ] || { echo "bench: no $1 below $bin (build it, or give --bin DIR)" >&2; exit 1; }
  echo "$f"
}
orvocli="$(find_bin orvocli)"
emulator="$(find_bin orvo-emulator)"
exec python3 "$here/bench.py" --orvocli "$orvocli" --emulator "$emulator" --out "$out" "${args[@]}"
