#!/usr/bin/env bash
# CPU time of tessel51 process beside sox's 5-band mcompand on the same 2-minute
# stereo 44.1 kHz file, side by side in one run. Each is run three times and its
# best (smallest) user + system time is kept, which damps the noise of a shared
# machine. Prints both figures and their ratio for
#   - tessel51 process --quiet: reading, processing, writing;
#   - tessel51 process: the same with the summary (peaks, loudness and true peak
#     of input and output).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh sox time
cmake --preset native >/dev/null
cmake --build --preset native --target tessel51 >/dev/null
tool=build/native/tessel51

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Programme-like material: pink noise whose level swings slowly, with a tone
# that comes and goes over it.
sox -n -r 44100 -c 2 -b 16 "$work/noise.wav" synth 120 pinknoise tremolo 0.3 80 gain -14
sox -n -r 44100 -c 2 -b 16 "$work/tone.wav" synth 120 sine 220 tremolo 0.11 100 gain -20
sox -m "$work/noise.wav" "$work/tone.wav" "$work/in.wav"

# user + system seconds of a command, best of three.
cpu() {
  local best=""
  for _ in 1 2 3; do
    local t
    /usr/bin/time -o "$work/time" -f "%U %S" "$@" >/dev/null 2>&1
    t=$(awk '{printf "%.3f", $1 + $2}' "$work/time")
    if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$t; fi
  done
  echo "$best"
}

# The 5-band compander of sox's manual page.
sox_time=$(cpu sox "$work/in.wav" "$work/sox.wav" mcompand \
  "0.005,0.1 -47,-40,-34,-34,-17,-33" 100 \
  "0.003,0.05 -47,-40,-34,-34,-17,-33" 400 \
  "0.000625,0.0125 -47,-40,-34,-34,-15,-33" 1600 \
  "0.0001,0.025 -47,-40,-34,-34,-31,-31,-0,-30" 6400 \
  "0,0.025 -38,-31,-28,-28,-0,-25")
quiet_time=$(cpu "$tool" process "$work/in.wav" "$work/quiet.wav" --quiet)
full_time=$(cpu "$tool" process "$work/in.wav" "$work/full.wav")
cmp "$work/quiet.wav" "$work/full.wav"

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
echo "2-minute stereo 44.1 kHz file, CPU seconds (user + system, best of 3):"
echo "  sox mcompand, 5 bands:            $sox_time"
echo "  tessel51 process --quiet:         $quiet_time   (sox / tessel51: $(ratio "$sox_time" "$quiet_time"))"
echo "  tessel51 process (with loudness): $full_time   (sox / tessel51: $(ratio "$sox_time" "$full_time"))"
