#!/usr/bin/env bash
# Installs, idempotently, every Debian package that the targets need: the native
# toolchain and libraries, the mingw-w64 cross compilers (32-bit for the product,
# 64-bit for the test stand-in), 64-bit Wine and Xvfb, and 32-bit Wine where this
# machine can run 32-bit programs, and any package names given as arguments.
# Packages already present are skipped.
#
#   scripts/setup.sh [PACKAGE...]          everything, for both targets
#   scripts/setup.sh native [PACKAGE...]   only the Linux tool, its tests and the
#                                          LV2 plug-ins (no Wine, mingw, clang,
#                                          Xvfb or ImageMagick)
#
# Installing needs root: apt-get runs directly as root, else through sudo. When
# every package is already there nothing runs as root.
set -euo pipefail
cd "$(dirname "$0")/.."

native_only=0
if [ "${1:-}" = native ]; then
  native_only=1
  shift
fi

# The native build (the native preset compiles with g++), its tests and the LV2
# bundle's checks; libjack for serve --jack (built where it is found).
packages=(
  cmake ninja-build g++ pkg-config ccache
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libsndfile1-dev libcli11-dev libucommon-dev libebur128-dev nlohmann-json3-dev
  lv2-dev lilv-utils sordi
  espeak-ng libboost-dev zlib1g-dev
  libjack-jackd2-dev
)
# The fuzz preset (clang with libFuzzer), the Windows builds and their tests under
# Wine and Xvfb, and the pictures of the control window.
if [ "$native_only" = 0 ]; then
  packages+=(
    clang libclang-rt-14-dev
    g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix
    wine wine64 xvfb xauth imagemagick
    ffmpeg gstreamer1.0-tools gstreamer1.0-plugins-bad jalv jackd2 python3
    chromium nodejs
  )
fi
# Extra packages a script asks for (scripts/bench-process.sh: sox).
packages+=("$@")

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

missing_of() {
  local p name arch q status
  for p in "$@"; do
    name="${p%%:*}"; arch="${p#*:}"; [ "$arch" = "$p" ] && arch=""
    if [ -n "$arch" ]; then q="$name:$arch"; else q="$name"; fi
    status=$(dpkg-query -W -f='${db:Status-Status}' "$q" 2>/dev/null || true)
    [ "$status" = "installed" ] || echo "$p"
  done
}

install() {
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$@" >/dev/null
}

updated=0
update_once() {
  if [ "$updated" = 0 ]; then as_root apt-get update -qq; updated=1; fi
}

mapfile -t missing < <(missing_of "${packages[@]}")
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  update_once
  install "${missing[@]}"
fi

# npm for the browser test's driver (scripts/web-browser.sh), unless the installed
# Node brings its own.
if [ "$native_only" = 0 ] && ! command -v npm >/dev/null; then
  echo "setup: installing npm"
  update_once
  install npm
fi

# 32-bit Wine only where the kernel runs 32-bit programs; elsewhere the Windows
# tests run on the 64-bit build (scripts/test.sh decides), so a machine where the
# i386 architecture or its packages can't be had carries on without them.
if [ "$native_only" = 0 ] && bash scripts/can-run-i386.sh; then
  if [ -n "$(missing_of wine32:i386)" ]; then
    echo "setup: installing wine32:i386"
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
      as_root dpkg --add-architecture i386 || echo "setup: cannot add the i386 architecture"
      updated=0
    fi
    update_once
    install wine32:i386 || echo "setup: wine32:i386 not installed; Windows tests will use the 64-bit build"
  fi
fi
