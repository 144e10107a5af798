#!/usr/bin/env bash
# Builds the native tool and runs the demo on built-in audio: writes
# tessel51-demo.wav in the current directory and prints a summary. Installs only
# what the native tool needs (scripts/setup.sh native), says what it does in one
# line per step and shows the build's progress.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
step() { echo "demo: $*" >&2; }

step "1/4 installing what the native tool needs (scripts/setup.sh native; nothing when it is there)"
bash "$root/scripts/setup.sh" native
step "2/4 configuring the build in build/native"
(cd "$root" && cmake --preset native >/dev/null)
step "3/4 building tessel51 (a few minutes the first time; the count shows how far it is)"
(cd "$root" && cmake --build --preset native -j "$(nproc)" --target tessel51)
step "4/4 running the demo"
exec "$root/build/native/tessel51" demo "$@"
