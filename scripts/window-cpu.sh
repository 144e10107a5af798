#!/usr/bin/env bash
# What the control window costs the player: plays a 5.1 tone through the plug-in
# in real time under Xvfb and Wine, once with the window closed and once with it
# open (meters moving), and prints the process's CPU time for both.
#
#   bash scripts/window-cpu.sh [SECONDS]      (default 20)
# Uses the 32-bit build where this machine runs 32-bit programs, else the 64-bit
# one (TESSEL_WINDOWS_TESTS=win32|win64 forces it).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}

windows=${TESSEL_WINDOWS_TESTS:-}
if [ -z "$windows" ]; then
  if bash scripts/can-run-i386.sh && /usr/lib/wine/wine --version >/dev/null 2>&1; then
    windows=win32
  else
    windows=win64
  fi
fi
cmake --preset "$windows" >/dev/null
cmake --build --preset "$windows" --target tessel51-window-cpu dsp_tessel51 -j 2 >/dev/null
exe="build/$windows/tessel51-window-cpu.exe"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "build/$windows/dsp_tessel51.dll" "$work/"
cmake/wine-run.sh --prefix "$exe"
dll="Z:${work//\//\\}\\dsp_tessel51.dll"
xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
  cmake/wine-run.sh "$1" "$2" "$3"
  cmake/wine-run.sh "$1" "$2" "$3" --config
' _ "$exe" "$dll" "$seconds"
