#!/usr/bin/env bash
# Load test of tessel51 serve on loopback, run by hand (not part of scripts/test.sh):
# 8 clients poll the meters every 20 ms while stereo 48 kHz PCM flows through
# --pcm at the real-time rate. Prints request and audio-block latency percentiles
# and the late or lost blocks; exits non-zero if any block was late or lost.
#   scripts/load-test.sh [SECONDS [CLIENTS [POLL_MS]]]     (default 60 8 20)
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset native >/dev/null
cmake --build --preset native --target tessel51-load-test >/dev/null
exec build/native/tessel51-load-test "${1:-60}" "${2:-8}" "${3:-20}"
