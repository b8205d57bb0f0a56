#!/usr/bin/env bash
# One short fuzz run: smoke.sh <target binary> <seed folder> <seconds> <artifact folder>
# Runs over a temporary copy of the seeds, so the kept corpus never changes;
# fails on any crash, leak, sanitizer report or timeout (libFuzzer's own exit status).
set -euo pipefail
bin=$1 seeds=$2 seconds=$3 artifacts=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$seeds/." "$work/"
mkdir -p "$artifacts"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
"$bin" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -close_fd_mask=1 \
  -artifact_prefix="$artifacts/" "$work"
