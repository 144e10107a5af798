#!/usr/bin/env bash
# Peak resident memory of tessel51 process on a 2-minute and on a 1-hour stereo
# 44.1 kHz file (GNU time's maximum resident set size), with the loudness
# summary and the plot; they must differ by less than 16 MB. Needs about 700 MB
# of scratch space (TMPDIR) and a few minutes.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh sox time
cmake --preset native >/dev/null
cmake --build --preset native --target tessel51 >/dev/null
tool=$PWD/build/native/tessel51

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# kB of peak resident memory of one run.
peak_kb() {
  /usr/bin/time -o "$work/time" -f "%M" "$@" >/dev/null 2>&1
  cat "$work/time"
}

sox -n -r 44100 -c 2 -b 16 "$work/short.wav" synth 120 pinknoise tremolo 0.3 80 gain -14
sox -n -r 44100 -c 2 -b 16 "$work/long.wav" synth 3600 pinknoise tremolo 0.3 80 gain -14

short=$(peak_kb "$tool" process "$work/short.wav" "$work/out.wav" --plot "$work/short.svg")
long=$(peak_kb "$tool" process "$work/long.wav" "$work/out.wav" --plot "$work/long.svg")
diff_kb=$((long - short))
echo "peak resident memory: 2 minutes $short kB, 1 hour $long kB, difference $diff_kb kB"
if [ "$diff_kb" -ge 16384 ] || [ "$diff_kb" -le -16384 ]; then
  echo "the difference is 16 MB or more"
  exit 1
fi
echo "the difference is below 16 MB"
