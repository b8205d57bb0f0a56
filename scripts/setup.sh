#!/usr/bin/env bash
# Installs the Debian packages the project needs.
#   setup.sh        what building and running orvocli and orvo-emulator need
#   setup.sh test   that, and what the tests need: test frameworks, the
#                   sanitizer compiler, tmux, a proxy and a SOCKS server,
#                   zsh and fish (the completion scripts), man and groff
#                   (the manual page), ...
# Idempotent: runs apt-get only when something is missing.
set -euo pipefail

packages=(
  build-essential g++ cmake make pkg-config git ca-certificates
  libcurl4-openssl-dev libssl-dev nlohmann-json3-dev libsimdjson-dev libre2-dev
  libcpp-httplib-dev libfmt-dev libinih-dev libsqlite3-dev libreadline-dev
  zlib1g-dev libbrotli-dev
  xxd tree coreutils
)
if [ "${1:-}" = test ]; then
  packages+=(
    clang-16 libclang-rt-16-dev llvm-16
    googletest libgtest-dev libgmock-dev libbenchmark-dev
    curl tmux procps openssl
    tinyproxy dante-server
    zsh fish
    man-db groff-base
  )
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}" >&2
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
