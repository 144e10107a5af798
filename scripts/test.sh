#!/usr/bin/env bash
# Builds both targets and runs every test: native (plain and with
# AddressSanitizer + UBSan) and the Windows build under 32-bit Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
jobs=$(nproc)

step() { printf '\n== %s\n' "$*"; }

step "native: build"
cmake --preset native >/dev/null
cmake --build --preset native -j "$jobs"
step "native: tests"
ctest --preset native -j "$jobs"

step "native with AddressSanitizer + UBSan: build"
cmake --preset native-asan >/dev/null
cmake --build --preset native-asan -j "$jobs"
step "native with AddressSanitizer + UBSan: tests"
ctest --preset native-asan -j "$jobs"

step "native with ThreadSanitizer: transport tests"
cmake --preset native-tsan >/dev/null
cmake --build --preset native-tsan -j "$jobs" --target packet_list_tests tcp_session_tests \
  remote_tcp_tests serve_tests tessel51
ctest --preset native-tsan -j "$jobs" \
  -R 'Packet(Cutter|List|Item|Host)Test|TcpSession|TcpListener|SocketError|RemoteTcp|Serve\.'

step "fuzz targets on their seed corpus"
bash scripts/fuzz.sh 20000

step "win32: build"
cmake --preset win32 >/dev/null
cmake --build --preset win32 -j "$jobs"
step "win32: tests under Wine"
xvfb-run -a -s "-screen 0 1280x1024x24" ctest --preset win32 -j "$jobs"


step "native and Windows builds agree bit for bit"
bash scripts/cross-check.sh
