#!/usr/bin/env bash
# By hand: runs lv2/pipewire/tessel51.conf (the README's filter-chain) in a
# private PipeWire instance with WirePlumber and a null sink as the output, plays
# the demo programme into "effect_input.tessel51" with pw-play and records the
# null sink with pw-record; then compares the levels of the input, the recording
# and `tessel51 process` of the same programme.
#
#   bash scripts/lv2-pipewire.sh
#
# Nothing of the user's own PipeWire is touched: the instance has its own runtime
# and configuration directories and its own D-Bus session.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

if [ -z "${TESSEL_PW_INNER:-}" ]; then
  as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }
  need=()
  for p in pipewire pipewire-bin wireplumber dbus; do
    [ "$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)" = installed ] || need+=("$p")
  done
  if [ ${#need[@]} -gt 0 ]; then
    as_root apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" >/dev/null
  fi
  cmake --preset native >/dev/null
  cmake --build --preset native --target tessel51 tessel51_lv2 >/dev/null
  exec env TESSEL_PW_INNER=1 dbus-run-session -- bash "$0" "$@"
fi

work=$(mktemp -d)
export XDG_RUNTIME_DIR="$work/run" PIPEWIRE_RUNTIME_DIR="$work/run" XDG_CONFIG_HOME="$work/config"
export LV2_PATH="$repo/build/native/lv2-bundles"
mkdir -p "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME/pipewire/pipewire.conf.d"
cp lv2/pipewire/tessel51.conf "$XDG_CONFIG_HOME/pipewire/pipewire.conf.d/"

pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

build/native/tessel51 demo "$work/in.wav" --bypass -q
build/native/tessel51 process "$work/in.wav" "$work/native.wav" -q

pipewire >"$work/pipewire.log" 2>&1 &
pids+=($!)
sleep 2
wireplumber >"$work/wireplumber.log" 2>&1 &
pids+=($!)
sleep 3
pw-cli create-node adapter '{ factory.name = support.null-audio-sink node.name = tessel-null
  media.class = Audio/Sink object.linger = true audio.position = [ FL FR ] }' >/dev/null
sleep 2
if ! pw-cli ls Node | grep -q 'effect_input.tessel51'; then
  echo "the filter-chain did not load; PipeWire said:"; grep -i -E 'lv2|filter' "$work/pipewire.log"
  exit 1
fi

pw-record -P '{ stream.capture.sink = true }' --target tessel-null "$work/recorded.wav" &
record=$!
sleep 1
pw-play --target effect_input.tessel51 "$work/in.wav" &
play=$!
sleep 2
echo "links while playing:"
pw-link -l | sed -n '/^effect_\|^pw-play\|^tessel-null:monitor/,+1p' | sed 's/^/  /'
wait "$play"
sleep 1
kill "$record"
wait "$record" 2>/dev/null || true

python3 - "$work" <<'PY'
import array, math, sys, wave
def levels(path):
    w = wave.open(path)
    a = array.array('h', w.readframes(w.getnframes()))
    sound = [x for x in a if x != 0] or [0]
    peak = max(abs(x) for x in sound) / 32768
    rms = math.sqrt(sum(float(x) * x for x in sound) / len(sound)) / 32768
    db = lambda v: 20 * math.log10(v) if v > 0 else float('-inf')
    return "%d Hz, peak %6.2f dBFS, RMS %6.2f dB" % (w.getframerate(), db(peak), db(rms))
for name in ("in", "native", "recorded"):
    print("%-9s %s" % (name + ":", levels(sys.argv[1] + "/" + name + ".wav")))
PY
