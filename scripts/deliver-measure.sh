#!/usr/bin/env bash
# Measures the delivery stages (a script, not a test):
#  1. CPU of the true-peak limiter per second of stereo at 48 kHz, beside the
#     whole processing (tessel51 process with and without --true-peak -1);
#  2. tessel51 process --deliver podcast against tessel51 process followed by
#     ffmpeg's two-pass loudnorm (I=-16, TP=-1): loudness error, true peak
#     reached and CPU, on the same files (music: the built-in programme; speech:
#     espeak-ng).
# Loudness and true peak are read by `tessel51 process --bypass --json` (the
# libebur128 measurement) and by ffmpeg's ebur128 filter (its own true peak).
# Usage: bash scripts/deliver-measure.sh [BUILD_DIR]   (default build/native)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/native}
tool=$(realpath "$build/tessel51")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

cpu() {  # user + system seconds of a command, the smallest of three runs
  local best=""
  for _ in 1 2 3; do
    local t
    t=$( { TIMEFORMAT='%U %S'; time "$@" >/dev/null 2>&1; } 2>&1 | tail -1 | awk '{print $1 + $2}')
    if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN{exit !(a < b)}'; then best=$t; fi
  done
  echo "$best"
}

measure() {  # integrated LUFS and true peak (libebur128 measurement) of a file
  "$tool" process "$1" measured.wav --bypass --json 2>/dev/null |
    python3 -c 'import json,sys; j=json.load(sys.stdin)["in"]; print("%.2f %.2f" % (j["integrated_lufs"], j["true_peak_dbtp"]))'
}

ffmpeg_tp() {  # ffmpeg's ebur128 true peak (dBTP, one decimal)
  ffmpeg -hide_banner -nostats -i "$1" -af ebur128=peak=true -f null - 2>&1 |
    awk '/True peak:/{p=1} p && /Peak:/{print $2; exit}'
}

# Test files: 64 s of the programme (8 repeats) and espeak-ng speech.
"$tool" demo prog.wav --bypass -q
sox prog.wav prog.wav prog.wav prog.wav prog.wav prog.wav prog.wav prog.wav music44.wav
sox music44.wav -r 48000 music48.wav
espeak-ng -w speech.wav "$(printf 'The quick brown fox jumps over the lazy dog. %.0s' $(seq 1 20)) \
This is a longer passage of synthetic speech that serves as a spoken programme for the \
loudness measurements of the delivery stage."
sox speech.wav -r 44100 -c 2 speech44.wav

echo "== CPU of the true-peak limiter (stereo, 48 kHz, 64 s) =="
plain=$(cpu "$tool" process music48.wav out.wav -q)
limited=$(cpu "$tool" process music48.wav out.wav -q --true-peak -1)
awk -v p="$plain" -v l="$limited" 'BEGIN{
  printf "processing alone: %.3f s CPU (%.1f ms per second of audio)\n", p, 1000*p/64;
  printf "with --true-peak -1: %.3f s CPU; the limiter: %.1f ms per second of audio (%.0f%% of the processing)\n", l, 1000*(l-p)/64, 100*(l-p)/p }'

echo
echo "== --deliver podcast against process + ffmpeg loudnorm (two passes), -16 LUFS, -1 dBTP =="
printf "%-8s %-22s %10s %10s %12s %10s\n" file method "LUFS" "error LU" "TP dBTP" "ffmpeg TP"
for f in music44 speech44; do
  t1=$(cpu "$tool" process $f.wav ours.wav -q --deliver podcast)
  read -r lufs tp < <(measure ours.wav)
  printf "%-8s %-22s %10s %10.2f %12s %10s   CPU %.2f s\n" $f "tessel51 --deliver" "$lufs" \
    "$(awk -v l="$lufs" 'BEGIN{print l + 16}')" "$tp" "$(ffmpeg_tp ours.wav)" "$t1"

  t2=$(cpu "$tool" process $f.wav proc.wav -q)
  json=$(ffmpeg -hide_banner -nostats -i proc.wav -af loudnorm=I=-16:TP=-1:LRA=11:print_format=json -f null - 2>&1 | sed -n '/^{/,/^}/p')
  get() { echo "$json" | python3 -c "import json,sys; print(json.load(sys.stdin)['$1'])"; }
  filter="loudnorm=I=-16:TP=-1:LRA=11:measured_I=$(get input_i):measured_TP=$(get input_tp):measured_LRA=$(get input_lra):measured_thresh=$(get input_thresh):offset=$(get target_offset):linear=true"
  t3=$(cpu ffmpeg -y -hide_banner -nostats -i proc.wav -af loudnorm=I=-16:TP=-1:LRA=11:print_format=json -f null -)
  t4=$(cpu ffmpeg -y -hide_banner -nostats -i proc.wav -af "$filter" -ar 44100 -c:a pcm_s16le theirs.wav)
  read -r lufs tp < <(measure theirs.wav)
  printf "%-8s %-22s %10s %10.2f %12s %10s   CPU %.2f s (process %.2f + loudnorm %.2f + %.2f)\n" $f "process + loudnorm" \
    "$lufs" "$(awk -v l="$lufs" 'BEGIN{print l + 16}')" "$tp" "$(ffmpeg_tp theirs.wav)" \
    "$(awk -v a="$t2" -v b="$t3" -v c="$t4" 'BEGIN{print a + b + c}')" "$t2" "$t3" "$t4"
done
