#!/usr/bin/env bash
# Builds the native tool and runs the demo on built-in audio: writes
# tessel51-demo.wav in the current directory and prints a summary.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh"
(cd "$root" && cmake --preset native >/dev/null && cmake --build --preset native -j "$(nproc)" --target tessel51 >/dev/null)
exec "$root/build/native/tessel51" demo "$@"
