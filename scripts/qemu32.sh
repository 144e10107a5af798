#!/usr/bin/env bash
# The real 32-bit build (build/win32, the DLL the player loads) under test on a
# machine whose kernel runs no 32-bit programs. ../shared/tools/wine32-qemu lays
# out Debian's 32-bit Wine running under qemu-i386 in build/wine32-qemu (reused
# when present), a 32-bit prefix is made in build/win32/wineprefix-qemu32, and
# what the 64-bit stand-in cannot show runs there:
#   - dsp_plugin_tests: the DLL through its real entry as the player uses it: the
#     header and module records with their pointer fields, the cdecl callbacks,
#     the mailbox window procedure (stdcall) with its WM_COPYDATA record and
#     pointer-sized results, the test host run on the DLL;
#   - ui_window_tests: the control window's window, subclass and font callbacks
#     (stdcall), the window objects found through their handles, dropped files;
#   - ui_window_audio_tests: the DLL's own window with blocks through
#     ModifySamples while it is open;
#   - params_tests: every settings law over every byte value against an
#     independent evaluation, in 32-bit integer and SSE2 arithmetic (64-bit
#     products and divisions through the compiler's helpers, truncations);
#   - the cross-check: the 32-bit engine_render_hash.exe against the native
#     hashes (the engine's and the settings laws' 32-bit arithmetic) and the
#     32-bit DLL in the 32-bit tessel51-host.exe against tessel51 process.
# Compute-bound code runs about 20 times slower under the emulator, so the rest of
# the Windows suite stays on the 64-bit stand-in (scripts/test.sh).
#
#   bash scripts/qemu32.sh              the tool absent or not laid out: one line, exit 0
#   bash scripts/qemu32.sh --required   the same is an error (exit 1)
#
# TESSEL_WINE32_QEMU_TOOL names the tool's folder where it is not at
# ../shared/tools/wine32-qemu beside the repository.
# Needs build/win32 and build/native built. Exits 1 when a test fails.
set -euo pipefail
cd "$(dirname "$0")/.."

required=0
[ "${1:-}" = "--required" ] && required=1

tests=(dsp_plugin_tests ui_window_tests ui_window_audio_tests params_tests)
tool=${TESSEL_WINE32_QEMU_TOOL:-../shared/tools/wine32-qemu}
dest=$PWD/build/wine32-qemu
log=$PWD/build/wine32-qemu.log

unavailable() {
  if [ "$required" = 1 ]; then
    echo "32-bit build under qemu: $1" >&2
    exit 1
  fi
  echo "32-bit build under qemu: not run, $1; the Windows tests ran on the 64-bit stand-in only"
  exit 0
}

[ -f "$tool/setup.sh" ] || unavailable "$tool/setup.sh is not there"
mkdir -p build
if ! bash "$tool/setup.sh" "$dest" >"$log" 2>&1; then
  unavailable "$tool could not be laid out in build/wine32-qemu ($(tail -n 1 "$log"); see build/wine32-qemu.log)"
fi
export TESSEL_WINE32_QEMU=$dest
. "$dest/env.sh"   # WINESERVER
# A command on a screen of its own; the prefix's Wine processes end before the
# screen does.
xvfb() {
  xvfb-run -a -s "-screen 0 1280x1024x24" bash -c \
    '"$@"; status=$?; WINEPREFIX="$PWD/build/win32/wineprefix-qemu32" "$WINESERVER" -w; exit $status' \
    xvfb "$@"
}
if ! xvfb cmake/wine-run.sh --prefix build/win32/tessel51-host.exe >>"$log" 2>&1; then
  unavailable "its 32-bit Wine could not make a prefix ($(tail -n 1 "$log"); see build/wine32-qemu.log)"
fi

echo "32-bit build under qemu: ${tests[*]} and the cross-check on build/win32," \
  "under 32-bit Wine in qemu-i386 (build/wine32-qemu)"
start=$SECONDS
status=0
regex="^($(IFS='|'; echo "${tests[*]}"))\$"
# A hung program fails its test after 15 minutes instead of ctest's 25.
xvfb ctest --preset win32 -R "$regex" --timeout 900 || status=1
xvfb env TESSEL_WINDOWS_BUILD=build/win32 bash scripts/cross-check.sh || status=1
if [ "$status" = 0 ]; then
  echo "32-bit build under qemu: passed in $((SECONDS - start)) s"
else
  echo "32-bit build under qemu: FAILED (see above)" >&2
fi
exit "$status"
