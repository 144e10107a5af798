#!/usr/bin/env bash
# Installs, idempotently, every Debian package that the two targets need:
# the native toolchain and libraries, the mingw-w64 cross compiler, and 32-bit
# Wine with Xvfb for the Windows tests, and any package names given as
# arguments. Packages already present are skipped.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang libclang-rt-14-dev pkg-config
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libsndfile1-dev libcli11-dev libucommon-dev libebur128-dev nlohmann-json3-dev
  g++-mingw-w64-i686-posix
  wine wine32:i386 xvfb xauth
)
# Extra packages a script asks for (scripts/bench-process.sh: sox).
packages+=("$@")

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  as_root dpkg --add-architecture i386
  need_update=1
fi

missing=()
for p in "${packages[@]}"; do
  name="${p%%:*}"; arch="${p#*:}"; [ "$arch" = "$p" ] && arch=""
  if [ -n "$arch" ]; then q="$name:$arch"; else q="$name"; fi
  status=$(dpkg-query -W -f='${db:Status-Status}' "$q" 2>/dev/null || true)
  [ "$status" = "installed" ] || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  as_root apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
elif [ "${need_update:-0}" = 1 ]; then
  as_root apt-get update -qq
fi
