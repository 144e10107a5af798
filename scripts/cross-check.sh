#!/usr/bin/env bash
# The native and the Windows builds must produce bit-identical audio: render the
# same cases with both and compare the checksums line by line.
#
# TESSEL_WINDOWS_BUILD names the Windows build tree: build/win32 (the product,
# the default) or build/win64 (its 64-bit build, for machines without 32-bit
# support); the guarantee is the same for both. With TESSEL_WINE32_QEMU set
# (scripts/qemu32.sh) build/win32 runs under 32-bit Wine in qemu-i386.
set -euo pipefail
cd "$(dirname "$0")/.."
win=${TESSEL_WINDOWS_BUILD:-build/win32}
native=$(build/native/engine/engine_render_hash)
if ! windows=$(cmake/wine-run.sh $win/engine/engine_render_hash.exe | tr -d '\r'); then
  echo "$win/engine/engine_render_hash.exe failed"
  exit 1
fi
if [ "$native" != "$windows" ]; then
  echo "native and Windows output differ:"
  diff <(echo "$native") <(echo "$windows") || true
  exit 1
fi
echo "$native"
echo "native and Windows ($win) output agree on $(echo "$native" | wc -l) cases"

# The plug-in DLL in the test host and the native tool run the same controller on
# the same blocks: their output files must be byte-identical. The DLL runs from a
# scratch copy so that no settings file of an earlier run is read.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
build/native/tessel51 demo "$work/in.wav" --bypass --quiet
build/native/tessel51 process "$work/in.wav" "$work/native.wav" --quiet
cp $win/dsp_tessel51.dll "$work/"
if ! cmake/wine-run.sh $win/tessel51-host.exe "$work/dsp_tessel51.dll" "$work/in.wav" \
  "$work/plugin.wav" >/dev/null; then
  echo "tessel51-host.exe failed on $win/dsp_tessel51.dll"
  exit 1
fi
if ! cmp "$work/native.wav" "$work/plugin.wav"; then
  echo "tessel51 process and the plug-in in tessel51-host.exe wrote different files"
  exit 1
fi
echo "tessel51 process and the plug-in in tessel51-host.exe wrote identical files"
