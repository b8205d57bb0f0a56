#!/usr/bin/env bash
# Builds the project with clang's sanitizers and runs the tests under them:
#   asan  AddressSanitizer + UndefinedBehaviorSanitizer (+ LeakSanitizer), every test,
#         in build-asan/ (also the fuzz targets' smoke tests when the fuzz build exists);
#   tsan  ThreadSanitizer, the concurrent parts: the worker pool and batch transfers
#         (drive unit tests, end-to-end cp, the bandwidth limit the workers share), the
#         folder walk of size (end-to-end), the log's writers (its unit tests), the HTTP
#         transport's shared connection pools (tools and request-core unit tests),
#         access-token renewal (credentials and request-core unit tests), the profiling
#         listener and its workers (command unit tests) and the emulator's server threads
#         (its integration tests), in build-tsan/.
# Any sanitizer report fails the run, also one written by a child process (orvocli,
# orvo-emulator) or at a program's exit: the runtimes write every report to a file under
# <build>/sanitizer-reports/, and after the tests any such file is printed and counted.
#
# Environment: ORVO_SAN_STAGES="asan tsan" (the stages to run, in order), ORVO_JOBS,
# ORVO_SAN_BUILD_TYPE (Debug), ORVO_SAN_CC/ORVO_SAN_CXX (clang-16/clang++-16).
# Run by scripts/test.sh after the plain build's tests; runs alone as well.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${ORVO_JOBS:-$(nproc)}
stages=${ORVO_SAN_STAGES:-asan tsan}
build_type=${ORVO_SAN_BUILD_TYPE:-Debug}
supp=$root/tests/sanitizers
# clang 16 (Debian's clang-16): Debian 12's default clang 14 lacks C++20 pieces the code
# uses (std::source_location, capturing structured bindings).
cc=${ORVO_SAN_CC:-clang-16}
cxx=${ORVO_SAN_CXX:-clang++-16}
symbolizer=$(command -v "llvm-symbolizer-${cc#clang-}" || command -v llvm-symbolizer || true)

banner() { printf '\n==== %s ====\n' "$*"; }

# Prints every report under $1 and returns non-zero when there is one.
check_reports() {
  local dir=$1 found=0 f
  for f in "$dir"/*; do
    [ -e "$f" ] || continue
    found=$((found + 1))
    echo "---- sanitizer report: $f"
    cat "$f"
  done
  if [ "$found" -gt 0 ]; then
    echo "sanitize: $found sanitizer report file(s) in $dir" >&2
    return 1
  fi
}

# run_stage NAME SANITIZERS 'TARGETS' TEST_FUNCTION [CMAKE ARGS...]
# TEST_FUNCTION runs ctest in the build folder with the sanitizer settings exported.
run_stage() {
  local name=$1 sanitize=$2 targets=$3 tests=$4
  shift 4
  local build=$root/build-$name start=$SECONDS rc=0
  local reports=$build/sanitizer-reports
  banner "sanitizer stage $name (-fsanitize=$sanitize): build"
  CC=$cc CXX=$cxx cmake -S "$root" -B "$build" --no-warn-unused-cli \
    -DCMAKE_BUILD_TYPE="$build_type" -DORVO_SANITIZE="$sanitize" "$@" >/dev/null
  local target_args=() t
  for t in $targets; do target_args+=(--target "$t"); done
  cmake --build "$build" -j"$jobs" "${target_args[@]}"
  local built=$((SECONDS - start))
  banner "sanitizer stage $name: tests"
  rm -rf "$reports"
  mkdir -p "$reports"
  (
    cd "$build"
    local sym=${symbolizer:+:external_symbolizer_path=$symbolizer}
    export ASAN_OPTIONS="log_path=$reports/asan:halt_on_error=1:detect_leaks=1:check_initialization_order=1:strict_init_order=1$sym"
    export UBSAN_OPTIONS="log_path=$reports/ubsan:halt_on_error=1:print_stacktrace=1$sym"
    export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
    export TSAN_OPTIONS="log_path=$reports/tsan:halt_on_error=0:second_deadlock_stack=1:suppressions=$supp/tsan.supp:print_suppressions=0$sym"
    "$tests"
  ) || rc=1
  check_reports "$reports" || rc=1
  banner "sanitizer stage $name: $([ $rc = 0 ] && echo passed || echo FAILED)" \
    "(build ${built}s, tests $((SECONDS - start - built))s, total $((SECONDS - start))s)"
  return $rc
}

ctest_run() { ctest --output-on-failure -j"$jobs" --timeout 900 -E '_NOT_BUILT$' "$@"; }

# Every test of the build.
asan_tests() { ctest_run; }

# The unit and emulator tests of the built targets, and the end-to-end batch
# tests (the worker pool of a real orvocli against the emulator: the walk on
# the workers, parts and ranges of one file on several workers, a stop in the
# middle, runs at the same time, the hash cache of a sync, the mirror's removals,
# counts and entries set aside), the listing a command sends beside the
# start-up's look-ups and size's walk of a tree on several threads; the other
# end-to-end suites drive single-threaded commands.
tsan_tests() {
  local rc=0
  # clang 14's ThreadSanitizer stops at start ("unexpected memory mapping") where the
  # kernel randomises mappings with more bits than it knows; without randomisation
  # (inherited by the child processes) it always runs.
  local norand=()
  if setarch "$(uname -m)" -R true 2>/dev/null; then norand=(setarch "$(uname -m)" -R); fi
  "${norand[@]}" ctest --output-on-failure -j"$jobs" --timeout 900 -E '_NOT_BUILT$' -L 'unit|emulator' || rc=1
  "${norand[@]}" ctest --output-on-failure -j"$jobs" --timeout 900 -E '_NOT_BUILT$' \
    -R '^(CpTest\.|BwlimitTest\.Limited|SizeTest\.|BatchTransferTest\.(PartsAndRanges|Signals|FileRemoved)|BatchWalkTest\.|SyncTest\.(TwoSyncs|AnUnchanged|RemovalsOnly)|IntegrityTest\.Concurrent|HeadStartTest\.|TokenModeTest\.AListingSentAhead|MirrorSafetyTest\.)' || rc=1
  return $rc
}

failed=0
for stage in $stages; do
  case $stage in
    asan)
      # Everything, tests included; the fuzz targets join when their option exists.
      run_stage asan address,undefined all asan_tests -DORVO_FUZZ=ON || failed=1
      ;;
    tsan)
      # Only the targets the concurrent paths need.
      run_stage tsan thread \
        "unit_tools unit_orvolog unit_drive unit_credentials unit_vesk unit_cmd orvo-emulator orvocli emulator_tests e2e_tests" \
        tsan_tests || failed=1
      ;;
    *)
      echo "sanitize: unknown stage $stage" >&2
      failed=1
      ;;
  esac
done
exit $failed
