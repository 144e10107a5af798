#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer + UBSan) and runs each
# for a bounded number of inputs on its seed corpus. New inputs that libFuzzer
# finds go into build/fuzz/new-*, never into the repo's corpus.
#   scripts/fuzz.sh [RUNS]     (default 20000 runs per target)
set -euo pipefail
cd "$(dirname "$0")/.."
runs="${1:-20000}"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)" --target ini_fuzz record_fuzz packet_cutter_fuzz dispatch_fuzz

run() {
  local target="$1" corpus="$2" out="build/fuzz/new-$1"
  mkdir -p "$out"
  echo "fuzz: $target ($runs runs)"
  "$(find build/fuzz -type f -name "$target" | head -n 1)" -runs="$runs" -max_len=70000 \
      "$out" $corpus 2>&1 | tail -n 2
}
run ini_fuzz persistence/fuzz/corpus/ini
run record_fuzz persistence/fuzz/corpus/record
run packet_cutter_fuzz ""
run dispatch_fuzz plugin/fuzz/corpus/dispatch
