#!/usr/bin/env bash
# Transfer benchmark: orvocli vs rclone (webdav on loopback) vs curl to the
# storage links. Installs rclone (Debian package) when it is missing.
# Usage: bench/transfer/run.sh [BUILD_DIR] [--shapes a,b,c,d] [--scale 1.0]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../../build}"
shift || true
if ! command -v rclone >/dev/null; then
  if [ "$(id -u)" = 0 ]; then apt-get install -y rclone >/dev/null; else sudo apt-get install -y rclone >/dev/null; fi
fi
orvocli="$(find "$build" -name orvocli -type f -perm -u+x | head -1)"
emulator="$(find "$build" -name orvo-emulator -type f -perm -u+x | head -1)"
exec python3 "$here/bench.py" --orvocli "$orvocli" --emulator "$emulator" "$@"
