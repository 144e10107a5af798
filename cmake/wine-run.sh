#!/usr/bin/env bash
# Runs a Windows executable under 32-bit Wine with a prefix that belongs to the
# build tree (created on first use). Used as CMake's cross-compiling emulator.
set -euo pipefail
exe="$1"; shift
build_dir="${TESSEL_WIN32_BUILD:-$(cd "$(dirname "$exe")" && while [ ! -f CMakeCache.txt ] && [ "$PWD" != / ]; do cd ..; done; pwd)}"
export WINEARCH=win32
export WINEPREFIX="${WINEPREFIX:-$build_dir/wineprefix}"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$WINEPREFIX"
    (
        flock 9
        [ -f "$WINEPREFIX/system.reg" ] || { wineboot -i >/dev/null 2>&1; wineserver -w; }
    ) 9>"$build_dir/.wineprefix.lock"
fi
exec wine "$exe" "$@"
