# Sourced by the benches' run.sh: their --bin and --out options, installing what is missing
# through apt, and finding the binaries below --bin.

# bench_options ARGS...: reads --bin DIR and --out DIR (and a first argument not starting with
# "-" as the binary folder) into $bin and $out, which hold the defaults on entry; everything
# else is left in the array $args.
bench_options() {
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
}

# bench_install PACKAGES...: apt-get install of the packages given (nothing when none).
bench_install() {
  [ $# -gt 0 ] || return 0
  echo "bench: installing $*" >&2
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq >/dev/null
  $sudo apt-get install -y -qq --no-install-recommends "$@" >/dev/null
}

# bench_find_bin NAME: the executable NAME below $bin, the build's own place first.
bench_find_bin() {
  local f
  for f in "$bin/$1" "$bin/emulator/$1"; do [ -f "$f" ] && [ -x "$f" ] && { echo "$f"; return; }; done
  f="$(find "$bin" -name "$1" -type f -perm -u+x 2>/dev/null | sort | head -1)"
  [ -n "$f" ] || { echo "bench: no $1 below $bin (build it, or give --bin DIR)" >&2; exit 1; }
  echo "$f"
}
