#!/usr/bin/env bash
# CPU of tessel51 serve --jack on JACK's dummy driver (48 kHz), stereo and 5.1 at
# 64- and 1024-frame periods, with a click track (jack_metro) on every input, and
# the longest the engine took for one 576-frame block. A measurement, not a test:
#   bash scripts/bench-jack.sh [SECONDS]      (default 10 s per line)
# CPU is user + system time of the serve process over the run, in per cent of
# one core; xruns and late blocks are serve's own counts (a loaded machine shows
# xruns on the dummy driver at short periods even with nothing but jack_thru).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-10}
cmake --preset native >/dev/null
cmake --build --preset native --target tessel51 >/dev/null
tool=$PWD/build/native/tessel51
work=$(mktemp -d)
pids=()
# Clients before the server, every stop bounded (SIGKILL 5 s after SIGTERM).
stop_all() {
  local i p
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    p=${pids[i]}
    kill "$p" 2>/dev/null || continue
    for _ in $(seq 50); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$p" 2>/dev/null || true
    wait "$p" 2>/dev/null || true
  done
  pids=()
}
trap 'stop_all; rm -rf "$work"' EXIT
export JACK_DEFAULT_SERVER="tessel51-bench-$$" JACK_NO_START_SERVER=1
ticks=$(getconf CLK_TCK)
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

printf '%-8s %7s %7s %10s %7s %12s\n' channels period "CPU %" "worst ms" xruns "late blocks"
for channels in 2 6; do
  for period in 64 1024; do
    jackd -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p "$period" >"$work/jackd.log" 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do jack_lsp >/dev/null 2>&1 && break; sleep 0.1; done
    jack_metro -b 150 -n metro >/dev/null 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do jack_lsp 2>/dev/null | grep -q '^metro:' && break; sleep 0.1; done
    port=$((41000 + RANDOM % 10000))
    "$tool" serve --port "$port" --jack --channels "$channels" --connect-in metro: \
      2>"$work/serve.log" &
    serve=$!
    pids+=("$serve")
    for _ in $(seq 100); do grep -q '^listening on' "$work/serve.log" && break; sleep 0.1; done
    # Every input gets the click (the pattern above connects the first only).
    for p in $(jack_lsp 2>/dev/null | grep '^tessel51:in_'); do
      jack_connect metro:150_bpm "$p" 2>/dev/null || true
    done
    before=$(cpu_ticks "$serve")
    sleep "$seconds"
    after=$(cpu_ticks "$serve")
    stop_all
    line=$(grep '^jack: stopped' "$work/serve.log" || echo "jack: stopped; ? xruns, ? late blocks")
    xruns=$(sed -E 's/.*stopped; ([0-9?]+) xruns?.*/\1/' <<<"$line")
    late=$(sed -E 's/.* ([0-9?]+) late blocks?.*/\1/' <<<"$line")
    worst=$(sed -nE 's/.*worst block ([0-9.]+) ms.*/\1/p' <<<"$line")
    cpu=$(awk -v a="$before" -v b="$after" -v t="$ticks" -v s="$seconds" \
      'BEGIN { printf "%.1f", 100 * (b - a) / t / s }')
    printf '%-8s %7s %7s %10s %7s %12s\n' "$channels" "$period" "$cpu" "${worst:-?}" "$xruns" "$late"
  done
done
