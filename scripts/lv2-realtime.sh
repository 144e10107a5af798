#!/usr/bin/env bash
# By hand: runs a Tessel 5.1 LV2 plug-in in real time under jalv on a JACK server
# with the dummy driver (no sound card needed) and counts the xruns, first without
# the plug-in and then with it, over the same time.
#
#   bash scripts/lv2-realtime.sh [SECONDS] [PLUGIN_URI] [PERIOD]
#
# Defaults: 10 s, urn:tessel51:stereo, 256 frames at 48 kHz. A sine from
# jack_simple_client feeds the plug-in; its output goes to the dummy playback.
# Exits non-zero if an xrun happened while the plug-in ran.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-10}
plugin=${2:-urn:tessel51:stereo}
period=${3:-256}
rate=48000

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }
need=()
command -v jalv >/dev/null || need+=(jalv)
command -v jackd >/dev/null || need+=(jackd2)
if [ ${#need[@]} -gt 0 ]; then
  as_root apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" >/dev/null
fi

cmake --preset native >/dev/null
cmake --build --preset native --target tessel51_lv2 >/dev/null
export LV2_PATH="$PWD/build/native/lv2-bundles"

work=$(mktemp -d)
export JACK_DEFAULT_SERVER="tessel51-rt-$$"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Real-time scheduling when the system allows it, else an ordinary thread.
start_jack() {
  jackd "$1" -d dummy -r "$rate" -p "$period" >"$work/jackd.log" 2>&1 &
  jack_pid=$!
  sleep 1
  kill -0 "$jack_pid" 2>/dev/null && jack_wait -c >/dev/null 2>&1
}
rt=-R
if ! start_jack -R; then
  kill "$jack_pid" 2>/dev/null || true
  wait "$jack_pid" 2>/dev/null || true
  rt=-r
  start_jack -r || { cat "$work/jackd.log"; exit 1; }
fi
pids+=("$jack_pid")

xruns() { grep -ci "xrun" "$work/jackd.log" || true; }

jack_simple_client >/dev/null 2>&1 &
pids+=($!)
sleep "$seconds"
before=$(xruns)

# Settings that need a rebuild change every second (crossover design and low-pass,
# through the plug-in's worker) while the audio runs.
edits() {
  for k in $(seq $((seconds + 5))); do
    sleep 1
    echo "set bands_enum $((k % 3))"
    echo "set lowpass_filter_cutoff $((60 + k % 41))"
  done
}
edits | jalv -n tessel -x "$plugin" >"$work/jalv.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do jack_lsp 2>/dev/null | grep -q '^tessel:' && break; sleep 0.1; done
ins=$(jack_lsp 2>/dev/null | grep '^tessel:in' || true)
outs=$(jack_lsp 2>/dev/null | grep '^tessel:out' || true)
jack_disconnect jack_simple_client:output1 system:playback_1 2>/dev/null || true
jack_disconnect jack_simple_client:output2 system:playback_2 2>/dev/null || true
i=1
for port in $ins; do jack_connect "jack_simple_client:output$(( (i - 1) % 2 + 1 ))" "$port"; i=$((i + 1)); done
i=1
for port in $outs; do jack_connect "$port" "system:playback_$i" 2>/dev/null || true; i=$((i + 1)); done
start=$(xruns)
load=$(timeout "$seconds" jack_cpu_load 2>/dev/null | awk '/load/ {s += $NF; n++} END {if (n) printf "%.1f", s / n}' || true)
after=$(xruns)

echo "JACK dummy driver, $rate Hz, $period frames, scheduling ${rt/-R/real-time}"
echo "without the plug-in: $before xruns in ${seconds} s"
echo "with $plugin: $((after - start)) xruns in ${seconds} s (DSP load ${load:-?} %)," \
  "crossover and low-pass changed every second"
echo "plug-in ports: $(echo $ins $outs | wc -w) audio ports connected"
[ "$((after - start))" -eq 0 ]
