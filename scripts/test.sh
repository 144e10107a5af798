#!/usr/bin/env bash
# Builds both targets and runs every test: native (plain and with
# AddressSanitizer + UBSan, ThreadSanitizer for the transport), the fuzz targets
# briefly, and the Windows build under Wine: the 32-bit product where this
# machine runs 32-bit programs, else its 64-bit build.
set -euo pipefail
cd "$(dirname "$0")/.."

started=$SECONDS
jobs=$(nproc)
# The builds go through ccache where it is installed (CMakeLists.txt); a cache
# that holds every preset's objects needs a few GB.
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-12G}

# Each step is announced with its name; when the next one starts (and at the
# end) the time the previous one took is printed, so a slow step shows itself.
step_name=""; step_started=$SECONDS; timings=()
step_done() {
  if [ -n "$step_name" ]; then
    local took=$((SECONDS - step_started))
    timings+=("$(printf '%5d s  %s' "$took" "$step_name")")
  fi
}
step() {
  step_done
  step_name="$*"; step_started=$SECONDS
  printf '\n== %s\n' "$*"
}
finish() {
  local status=$?
  step_done; step_name=""
  printf '\n== time per step\n'
  printf '%s\n' "${timings[@]}"
  local total=$((SECONDS - started))
  printf 'test command: %s after %d min %02d s\n' \
    "$([ "$status" = 0 ] && echo passed || echo "FAILED (exit $status)")" $((total / 60)) $((total % 60))
}
trap finish EXIT
# Stopped from outside: the summary says so instead of "passed".
trap 'exit 130' INT
trap 'exit 143' TERM

step "set-up: packages"
bash scripts/setup.sh

step "native: build"
cmake --preset native >/dev/null
cmake --build --preset native -j "$jobs"
step "native: tests"
ctest --preset native -j "$jobs"

step "LV2 plug-ins in real hosts: ffmpeg, GStreamer, jalv on JACK's dummy driver"
bash scripts/lv2-hosts.sh

# --- the control page of tessel51 serve (web/) in a real browser ---
step "native: the control page in headless Chromium (puppeteer-core)"
bash scripts/web-browser.sh build/native
# --- end the control page ---

step "native with AddressSanitizer + UBSan: build"
cmake --preset native-asan >/dev/null
cmake --build --preset native-asan -j "$jobs"
step "native with AddressSanitizer + UBSan: tests"
ctest --preset native-asan -j "$jobs"

step "native with ThreadSanitizer: transport, engine, controller, control page, block-worker and serve --jack tests"
cmake --preset native-tsan >/dev/null
cmake --build --preset native-tsan -j "$jobs" --target packet_list_tests tcp_session_tests \
  remote_tcp_tests engine_frame_tests engine_dynamics_tests engine_crossover_tests \
  engine_input_tests controller_tests controller_concurrency_tests serve_tests tessel51 \
  lv2_plugin_tests live_tests web_tests jack_serve_tests
# serve --jack's threads under the sanitizer (its report ends serve with an error);
# the tests that judge the sound stay out (the sample-exact ones and the true-peak
# ceiling): this build is too slow for real time, so its blocks come back late.
ctest --preset native-tsan -j "$jobs" -R \
  'Packet(Cutter|List|Item|Host)Test|TcpSession|TcpListener|SocketError|RemoteTcp|^Serve\.|Frame\.|SettingsExchange|Dynamics|EngineCrossover|InputEngine|Controller(Test|Lifecycle|Concurrency)|Remote(RequestTest|Transport)|Lv2Plugin\..*BlockWorker|LiveBlockWorker\.|WebPage\.|JackServeControl\.(APeersEdit|MissingServer|APeriodThatGrows)'

step "fuzz targets on their seed corpus"
bash scripts/fuzz.sh 20000

step "win32: build (the product) and the DLL's export and import check"
cmake --preset win32 >/dev/null
cmake --build --preset win32 -j "$jobs"
ctest --preset win32 -R '^dsp_tessel51_exports_imports$'

# The Windows tests run under 32-bit Wine where this machine runs 32-bit programs,
# else on the same sources built for 64-bit Windows under 64-bit Wine.
# TESSEL_WINDOWS_TESTS=win64 forces the 64-bit way (win32 forces the 32-bit one,
# qemu32 the 64-bit way plus the 32-bit build under qemu: see the end).
windows=${TESSEL_WINDOWS_TESTS:-}
case "$windows" in
  win64) why="forced by TESSEL_WINDOWS_TESTS=win64" ;;
  win32) why="forced by TESSEL_WINDOWS_TESTS=win32" ;;
  qemu32) windows=win64; why="forced by TESSEL_WINDOWS_TESTS=qemu32" ;;
  "")
    if ! bash scripts/can-run-i386.sh; then
      windows=win64; why="this machine does not run 32-bit programs"
    elif ! /usr/lib/wine/wine --version >/dev/null 2>&1; then
      windows=win64; why="32-bit Wine is not installed or does not start"
    else
      windows=win32; why="this machine runs 32-bit programs"
    fi ;;
  *) echo "TESSEL_WINDOWS_TESTS must be win32, win64 or qemu32, not '$windows'" >&2; exit 2 ;;
esac
step "Windows tests: $windows build under $([ "$windows" = win32 ] && echo 32 || echo 64)-bit Wine ($why)"
if [ "$windows" = win64 ]; then
  cmake --preset win64 >/dev/null
  cmake --build --preset win64 -j "$jobs"
fi
# One Wine prefix per build tree, made before the tests start.
cmake/wine-run.sh --prefix "build/$windows/tessel51-host.exe"
xvfb-run -a -s "-screen 0 1280x1024x24" ctest --preset "$windows" -j "$jobs"

step "native and Windows ($windows) builds agree bit for bit"
TESSEL_WINDOWS_BUILD="build/$windows" bash scripts/cross-check.sh

# --- The real 32-bit build under qemu (machines that run no 32-bit programs) ---
# The 64-bit stand-in cannot show what only 32-bit code gets wrong (calling
# conventions, pointer-sized record fields, 32-bit arithmetic): where the machine
# runs no 32-bit programs, the tests that can see it run on build/win32 under
# 32-bit Wine in qemu-i386 (scripts/qemu32.sh; without ../shared/tools/wine32-qemu
# one line says so). TESSEL_WINDOWS_TESTS=qemu32 forces it on any machine, win64
# and win32 leave it out.
case "${TESSEL_WINDOWS_TESTS:-}" in
  qemu32) step "the real 32-bit build under qemu (forced by TESSEL_WINDOWS_TESTS=qemu32)"
          bash scripts/qemu32.sh --required ;;
  "")     if [ "$windows" = win64 ] && ! bash scripts/can-run-i386.sh; then
            step "the real 32-bit build under qemu (this machine does not run 32-bit programs)"
            bash scripts/qemu32.sh
          fi ;;
esac
# --- end of the 32-bit build under qemu ---
