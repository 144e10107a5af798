#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer + UBSan) and runs each
# for a bounded number of inputs on its seed corpus. New inputs that libFuzzer
# finds go into build/fuzz/new-*, never into the repo's corpus.
#   scripts/fuzz.sh [RUNS]     (default 20000 runs per target; the engine target,
#                               which opens a controller and runs half a second of
#                               audio per input, a twentieth)
set -euo pipefail
cd "$(dirname "$0")/.."
runs="${1:-20000}"
engine_runs=$(( runs / 20 > 0 ? runs / 20 : 1 ))
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)" --target ini_fuzz record_fuzz packet_cutter_fuzz \
  dispatch_fuzz engine_fuzz

run() {
  local target="$1" corpus="$2" n="${3:-$runs}" out="build/fuzz/new-$1"
  mkdir -p "$out"
  echo "fuzz: $target ($n runs)"
  "$(find build/fuzz -type f -name "$target" | head -n 1)" -runs="$n" -max_len=70000 \
      "$out" $corpus 2>&1 | tail -n 2
}
run ini_fuzz persistence/fuzz/corpus/ini
run record_fuzz persistence/fuzz/corpus/record
run packet_cutter_fuzz ""
run dispatch_fuzz plugin/fuzz/corpus/dispatch
run engine_fuzz plugin/fuzz/corpus/engine "$engine_runs"
