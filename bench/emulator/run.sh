#!/usr/bin/env bash
# Emulator benchmarks, side by side with nginx on loopback (not run in CI):
#  - storage PUT and GET of 256 MiB with curl, against the emulator's links and
#    against nginx serving/accepting the same bytes (dav_methods PUT);
#  - the client's transfer shapes: one 64 MiB part PUT, 8 x 64 MiB parts PUT at once,
#    a 1 GiB file in 64 parts sent 8 at a time, and 8 range GETs of one file at once,
#    each with the time its completion takes;
#  - listing a folder of 10,000 entries, and of 2,000, page by page (requests per second);
#  - 2,000 kept-alive connections at once (CROWD), each making 5 listing calls: how they
#    are answered, and the emulator's threads and memory before, under and after them.
# Installs nginx (Debian package) only when it is missing; SKIP_NGINX=1 leaves nginx
# out. ORVO_BENCH_EMULATOR and ORVO_BENCH_TOOL name ready binaries (no build), to
# compare two builds of the emulator with one tool. upload_once.py beside it compares
# emulator builds on an orvocli upload: disk bytes written and read per byte, CPU, time.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${ORVO_BENCH_BUILD_DIR:-$root/build-bench}
size_mib=${SIZE_MIB:-256}
entries=${ENTRIES:-10000}
crowd=${CROWD:-2000}
skip_nginx=${SKIP_NGINX:-0}
work=$(mktemp -d /tmp/orvo-emu-bench.XXXXXX)
emu_pid=""
nginx_pid=""
cleanup() {
  [ -n "$emu_pid" ] && kill "$emu_pid" 2>/dev/null && wait "$emu_pid" 2>/dev/null || true
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

if [ "$skip_nginx" != 1 ] && ! command -v nginx >/dev/null 2>&1 && [ ! -x /usr/sbin/nginx ]; then
  echo "bench: installing nginx" >&2
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get install -y -qq --no-install-recommends nginx-light >/dev/null 2>&1 ||
    $SUDO apt-get install -y -qq --no-install-recommends nginx >/dev/null
fi
NGINX=$(command -v nginx || echo /usr/sbin/nginx)

if [ -n "${ORVO_BENCH_EMULATOR:-}" ] && [ -n "${ORVO_BENCH_TOOL:-}" ]; then
  EMU=$ORVO_BENCH_EMULATOR
  TOOL=$ORVO_BENCH_TOOL
else
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DORVO_BUILD_BENCH=ON >/dev/null
  cmake --build "$build" -j"${ORVO_JOBS:-2}" --target orvo-emulator orvo-emu-bench >/dev/null
  EMU="$build/emulator/orvo-emulator"
  TOOL="$build/bench/emulator/orvo-emu-bench"
fi

head -c $((size_mib * 1024 * 1024)) /dev/urandom > "$work/blob"
bytes=$(stat -c %s "$work/blob")

"$EMU" --data "$work/emu" --listen 127.0.0.1:0 > "$work/emu.log" 2>&1 &
emu_pid=$!
for _ in $(seq 100); do [ -f "$work/emu/emulator.env" ] && break; sleep 0.05; done
envf="$work/emu/emulator.env"

rate() { awk -v b="$bytes" -v t="$1" 'BEGIN { printf "%.0f MiB/s (%.2f s)", b / 1048576 / t, t }'; }
put_time() { curl -s -o /dev/null -w '%{time_total}' -X PUT -H 'Content-Type:' -T "$work/blob" "$1"; }
get_time() { curl -s -o /dev/null -w '%{time_total}' "$@"; }
best() { sort -n | head -1; }
now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.2f", b - a }'; }

# Sends the files named on standard input (one part each, in order) to the upload
# links of a new file of SIZE bytes, PARALLEL at a time; prints "send-seconds complete-seconds".
send_parts() {
  local name=$1 size=$2 count=$3 parallel=$4 dir=$5
  mapfile -t lines < <("$TOOL" "$envf" part-urls "$name" "$size" "$count")
  read -r fid uid <<<"${lines[0]}"
  local start; start=$(now)
  local i=0
  for f in "$dir"/part.*; do
    i=$((i + 1))
    printf '%s %s\n' "$f" "${lines[$i]}"
  done | xargs -P "$parallel" -n 2 sh -c 'curl -s -f -o /dev/null -X PUT -H "Content-Type:" -T "$0" "$1"'
  local sent; sent=$(since "$start")
  echo "$sent $("$TOOL" "$envf" complete "$fid" "$uid" | cut -d' ' -f3)"
}

echo "== the client's transfer shapes (curl, loopback)"
head -c $((64 << 20)) "$work/blob" > "$work/blob64" 2>/dev/null || head -c $((64 << 20)) /dev/urandom > "$work/blob64"
read -r fid uid url < <("$TOOL" "$envf" upload-url one64 $((64 << 20)))
one=$(for _ in 1 2 3; do curl -s -o /dev/null -w '%{time_total}\n' -X PUT -H 'Content-Type:' -T "$work/blob64" "$url"; done | best)
echo "one 64 MiB part PUT (best of 3): $one s"
mkdir -p "$work/p8" "$work/p64"
for i in 1 2 3 4 5 6 7 8; do cp "$work/blob64" "$work/p8/part.$i"; done
read -r sent done < <(send_parts eight $((512 << 20)) 8 8 "$work/p8")
echo "8 x 64 MiB parts at once: sent in $sent s, complete in $done s"
head -c $((1 << 30)) /dev/urandom | split -b $((16 << 20)) -d -a 3 - "$work/p64/part."
read -r sent done < <(send_parts gib $((1 << 30)) 64 8 "$work/p64")
echo "1 GiB in 64 x 16 MiB parts, 8 at a time: sent in $sent s, complete in $done s"
rm -rf "$work/p8" "$work/p64"
read -r fid uid url < <("$TOOL" "$envf" upload-url ranged $((64 << 20)))
curl -s -o /dev/null -X PUT -H 'Content-Type:' -T "$work/blob64" "$url"
"$TOOL" "$envf" complete "$fid" "$uid" > /dev/null
durl=$("$TOOL" "$envf" download-url "$fid")
start=$(now)
pids=()
for i in 0 1 2 3 4 5 6 7; do
  curl -s -o /dev/null -H "Range: bytes=$((i << 23))-$((((i + 1) << 23) - 1))" "$durl" &
  pids+=($!)
done
wait "${pids[@]}"
echo "8 range GETs of 8 MiB of one file at once: $(since "$start") s"
echo "== listing a folder of 2000 entries, 100 per page"
"$TOOL" "$envf" listing 2000 3
echo "== ${crowd} kept-alive connections at once, 5 listing calls each"
"$TOOL" "$envf" crowd "$crowd" 5 "$emu_pid" || echo "bench: some connections were left with no answer"

if [ "$skip_nginx" = 1 ]; then
  echo "== listing a folder of $entries entries, 100 per page"
  "$TOOL" "$envf" listing "$entries" 3
  echo "emulator peak resident memory: $(grep VmHWM /proc/$emu_pid/status | awk '{print $2, $3}')"
  exit 0
fi

mkdir -p "$work/nginx/dav" "$work/nginx/tmp" "$work/nginx/logs"
nport=$(python3 -c 'import socket;s=socket.socket();s.bind(("127.0.0.1",0));print(s.getsockname()[1])' 2>/dev/null || echo 18089)
cat > "$work/nginx/nginx.conf" <<CONF
daemon off;
$([ "$(id -u)" -eq 0 ] && echo "user root;")
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path $work/nginx/tmp;
  proxy_temp_path $work/nginx/tmp;
  fastcgi_temp_path $work/nginx/tmp;
  uwsgi_temp_path $work/nginx/tmp;
  scgi_temp_path $work/nginx/tmp;
  sendfile on;
  server {
    listen 127.0.0.1:$nport;
    client_max_body_size 0;
    location /dav/ { root $work/nginx; dav_methods PUT; create_full_put_path on; }
  }
}
CONF
"$NGINX" -c "$work/nginx/nginx.conf" -p "$work/nginx" 2>"$work/nginx/logs/start.log" &
nginx_pid=$!
for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$nport/" && break; sleep 0.05; done
curl -s -f -o /dev/null -X PUT --data-binary check "http://127.0.0.1:$nport/dav/check" ||
  { echo "bench: nginx does not accept PUT; see $work/nginx/logs" >&2; cat "$work/nginx/logs/"*.log >&2; exit 1; }

echo "== storage transfer of ${size_mib} MiB over loopback (curl, best of 3)"
read -r fid uid url < <("$TOOL" "$envf" upload-url blob "$bytes")
emu_put=$(for _ in 1 2 3; do put_time "$url"; echo; done | best)
"$TOOL" "$envf" complete "$fid" "$uid" > /dev/null
durl=$("$TOOL" "$envf" download-url "$fid")
emu_get=$(for _ in 1 2 3; do get_time "$durl"; echo; done | best)
emu_range=$(for _ in 1 2 3; do get_time -H "Range: bytes=1000-$((bytes - 1000))" "$durl"; echo; done | best)
ngx_put=$(for _ in 1 2 3; do put_time "http://127.0.0.1:$nport/dav/blob"; echo; done | best)
ngx_get=$(for _ in 1 2 3; do get_time "http://127.0.0.1:$nport/dav/blob"; echo; done | best)
ngx_range=$(for _ in 1 2 3; do get_time -H "Range: bytes=1000-$((bytes - 1000))" "http://127.0.0.1:$nport/dav/blob"; echo; done | best)
printf '%-22s %-28s %s\n' "" "orvo-emulator" "nginx"
printf '%-22s %-28s %s\n' "PUT" "$(rate "$emu_put")" "$(rate "$ngx_put")"
printf '%-22s %-28s %s\n' "GET whole" "$(rate "$emu_get")" "$(rate "$ngx_get")"
printf '%-22s %-28s %s\n' "GET one range" "$(rate "$emu_range")" "$(rate "$ngx_range")"
echo "emulator peak resident memory: $(grep VmHWM /proc/$emu_pid/status | awk '{print $2, $3}')"

echo "== listing a folder of $entries entries, 100 per page"
"$TOOL" "$envf" listing "$entries" 3
echo "emulator peak resident memory: $(grep VmHWM /proc/$emu_pid/status | awk '{print $2, $3}')"
