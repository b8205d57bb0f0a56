#!/usr/bin/env bash
# Longer fuzz runs: scripts/fuzz.sh [target|all] [seconds per target]
# Builds the fuzz configuration (clang-16, ORVO_FUZZ=ON) into build-fuzz/ and runs
# each target over its kept seeds plus a scratch corpus in build-fuzz/fuzz-work/<name>/,
# where new inputs stay between runs (the kept seeds under fuzz/corpus/ never
# change). Crashes land in build-fuzz/fuzz-work/<name>-artifacts/. Targets: path range
# shell_line config cli response validate emu_request emu_link.
set -euo pipefail
cd "$(dirname "$0")/.."
target=${1:-all}
seconds=${2:-300}
build=${ORVO_FUZZ_BUILD:-build-fuzz}
jobs=${JOBS:-2}

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 \
  -DORVO_FUZZ=ON -DORVO_BUILD_TESTS=OFF >/dev/null
if [ "$target" = all ]; then
  targets=$(ls fuzz/corpus)
else
  targets=$target
fi
for t in $targets; do cmake --build "$build" -j"$jobs" --target "fuzz_$t"; done

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
status=0
for t in $targets; do
  work="$build/fuzz-work/$t"
  mkdir -p "$work" "$work-artifacts"
  echo "== $t for ${seconds}s (new inputs in $work)"
  "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -close_fd_mask=1 \
    -print_final_stats=1 -artifact_prefix="$work-artifacts/" "$work" "fuzz/corpus/$t" || status=1
done
exit $status
