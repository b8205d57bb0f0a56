#!/usr/bin/env bash
# Sets up and builds orvocli and orvo-emulator, starts the emulator on a free
# loopback port with its own data folder (run-data/, seeded with a few folders,
# files, a second drive and a user on first start), and runs orvocli against it
# with the given arguments (none: the interactive shell). The emulator stops
# when orvocli ends.
#   ORVO_BUILD_DIR  build folder (default build/)
#   ORVO_RUN_DATA   data folder (default run-data/)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ORVO_BUILD_DIR:-$root/build}
data=${ORVO_RUN_DATA:-$root/run-data}

bash "$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE="${ORVO_BUILD_TYPE:-RelWithDebInfo}" -DORVO_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"${ORVO_JOBS:-$(nproc)}" --target orvocli orvo-emulator >/dev/null

mkdir -p "$data"
emu_data=$data/emulator
env_file=$emu_data/emulator.env
fresh=1
[ -e "$emu_data/meta.db" ] && fresh=0
rm -f "$env_file"
"$build/emulator/orvo-emulator" --data "$emu_data" --listen 127.0.0.1:0 >>"$data/emulator.log" 2>&1 &
emu=$!
stop_emulator() {
  kill "$emu" 2>/dev/null || true
  wait "$emu" 2>/dev/null || true
}
trap stop_emulator EXIT

for _ in $(seq 150); do
  [ -s "$env_file" ] && break
  if ! kill -0 "$emu" 2>/dev/null; then
    echo "orvo-emulator ended early; see $data/emulator.log" >&2
    exit 1
  fi
  sleep 0.1
done
if [ ! -s "$env_file" ]; then
  echo "orvo-emulator did not start in 15 s; see $data/emulator.log" >&2
  exit 1
fi

# Point the client at the emulator: endpoint, domain, key pair, target host.
set -a
# shellcheck source=/dev/null
. "$env_file"
set +a

cli=$build/orvocli
if [ "$fresh" -eq 1 ]; then
  echo "run: seeding demo data (log in $data/seed.log)" >&2
  {
    "$cli" mkdir /docs /docs/reports /photos /backup
    "$cli" touch -d "hello from orvo " -l 2048 /docs/readme.txt
    "$cli" touch -d "month,amount;" -l 40960 /docs/reports/2020-q1.csv
    "$cli" touch -d "month,amount;" -l 81920 /docs/reports/2020-q2.csv
    "$cli" touch -d "0123456789abcdef" -l 3145728 /photos/beach.raw
    "$cli" touch /docs/empty.txt
    "$cli" d create -n team -o superadmin -t 10737418240
    "$cli" user create -d alice -n Alice -e alice@example.com
  } >>"$data/seed.log" 2>&1
fi

status=0
"$cli" "$@" || status=$?
exit "$status"
