#!/usr/bin/env bash
# Listing benchmark: median wall time of `orvocli ls` (100 entries) and
# `orvocli tree` (1,000 entries) beside the same calls made with curl on one
# keep-alive connection. Usage: bench/listing/run.sh [BUILD_DIR] [--runs N]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../../build}"
shift || true
exec python3 "$here/listing_bench.py" --orvocli "$build/orvocli" --emulator "$build/emulator/orvo-emulator" "$@"
