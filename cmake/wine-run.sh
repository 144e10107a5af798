#!/usr/bin/env bash
# Runs a Windows executable under Wine with a prefix that belongs to the build
# tree. Used as CMake's cross-compiling emulator and by the scripts.
#
# The executable's PE header says whether it is a 32-bit (i386) or a 64-bit
# (x86-64) program; the matching loader and prefix kind are used. The prefix is
# made once per build tree (concurrent callers wait on a lock) and marked ready
# only after wineboot finished; a prefix without the mark is half made and is
# made again.
#
# TESSEL_WINE32_QEMU names a folder laid out by ../shared/tools/wine32-qemu (for
# machines whose kernel runs no 32-bit programs): 32-bit programs then run under
# its 32-bit Wine inside qemu-i386, in a prefix of their own (wineprefix-qemu32),
# so that a prefix made by an ordinary 32-bit Wine is never mixed with it.
#
#   wine-run.sh PROGRAM.exe [ARGS...]   run a program
#   wine-run.sh --prefix PROGRAM.exe    only make the prefix ready
set -euo pipefail

prefix_only=0
if [ "${1:-}" = "--prefix" ]; then prefix_only=1; shift; fi
exe="$1"; shift

# PE header: the offset of "PE\0\0" is at 0x3c, the machine word follows it.
pe=$(od -An -tu4 -j60 -N4 "$exe" | tr -d ' ')
machine=$(od -An -tu2 -j $((pe + 4)) -N2 "$exe" | tr -d ' ')
case "$machine" in
  332)   arch=win32; loader=/usr/lib/wine/wine ;;    # 0x014c, i386
  34404) arch=win64; loader=/usr/lib/wine/wine64 ;;  # 0x8664, x86-64
  *) echo "wine-run.sh: $exe is not a 32- or 64-bit Windows program (machine '$machine')" >&2
     exit 2 ;;
esac
[ -x "$loader" ] || loader=$(command -v wine)
server=wineserver
prefix_name=wineprefix
if [ "$arch" = win32 ] && [ -n "${TESSEL_WINE32_QEMU:-}" ]; then
  if [ ! -f "$TESSEL_WINE32_QEMU/env.sh" ]; then
    echo "wine-run.sh: TESSEL_WINE32_QEMU=$TESSEL_WINE32_QEMU holds no env.sh (lay it out first)" >&2
    exit 2
  fi
  # WINE32 (the loader under qemu), WINESERVER and WINEDLLPATH of the laid-out tool.
  . "$TESSEL_WINE32_QEMU/env.sh"
  loader=$WINE32; server=$WINESERVER; prefix_name=wineprefix-qemu32
fi

# The build tree: named by TESSEL_WINDOWS_BUILD, else the nearest folder above the
# program that holds a CMakeCache.txt. Wine wants an absolute prefix path.
if [ -n "${TESSEL_WINDOWS_BUILD:-}" ]; then
  build_dir=$(cd "$TESSEL_WINDOWS_BUILD" && pwd)
else
  build_dir=$(cd "$(dirname "$exe")" && while [ ! -f CMakeCache.txt ] && [ "$PWD" != / ]; do cd ..; done; pwd)
fi
export WINEARCH=$arch
# A prefix named by the caller is used as it is; the build's own is managed here.
own_prefix=0
if [ -z "${WINEPREFIX:-}" ]; then
  WINEPREFIX="$build_dir/$prefix_name"
  own_prefix=1
fi
export WINEPREFIX
export WINELOADER="$loader"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"

ready="$WINEPREFIX/.tessel-ready"
if [ "$own_prefix" = 1 ] && [ ! -f "$ready" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    if [ ! -f "$ready" ]; then
      rm -rf "$WINEPREFIX"
      mkdir -p "$WINEPREFIX"
      if ! "$loader" wineboot -i >/dev/null 2>&1 || ! "$server" -w || [ ! -f "$WINEPREFIX/system.reg" ]; then
        echo "wine-run.sh: could not make the $arch Wine prefix $WINEPREFIX with $loader" >&2
        rm -rf "$WINEPREFIX"
        exit 1
      fi
      # Under qemu the crash debugger (winedbg) hangs and holds the crashed program
      # with it: there no debugger is named, so a crash ends the program at once.
      if [ "$prefix_name" = wineprefix-qemu32 ] && ! { "$loader" reg add \
           'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /d '' /f \
           >/dev/null 2>&1 && "$server" -w; }; then
        echo "wine-run.sh: could not switch off the crash debugger in $WINEPREFIX" >&2
        rm -rf "$WINEPREFIX"
        exit 1
      fi
      touch "$ready"
    fi
  ) 9>"$(dirname "$WINEPREFIX")/.wineprefix.lock"
fi
[ "$prefix_only" = 1 ] && exit 0
exec "$loader" "$exe" "$@"
