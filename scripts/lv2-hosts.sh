#!/usr/bin/env bash
# The LV2 plug-ins in hosts nobody here wrote, against the native tool:
#   ffmpeg's lv2 filter: stereo and 5.1 equal `tessel51 process` at the reported
#     latency, and a control set with c= equals the same setting through --preset;
#   GStreamer (gst-launch-1.0): the stereo and 5.1 elements within one 16-bit step
#     of lv2apply, and every control of every element settable at each end of its
#     range (and to each of its choices);
#   jalv on JACK's dummy driver: a -c value and a preset each change the level.
# Run by scripts/test.sh after the native build; by hand: bash scripts/lv2-hosts.sh
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset native >/dev/null
cmake --build --preset native --target tessel51_lv2 tessel51 >/dev/null
tessel51="$PWD/build/native/tessel51"
export LV2_PATH="$PWD/build/native/lv2-bundles"
# The plug-ins report 666 frames for the reference settings: the engine's 90, which
# `tessel51 process` has as well, plus the 576-frame block that only the plug-ins
# add. So the plug-in's output is the native tool's, 576 frames later.
shift=576

work=$(mktemp -d)
export GST_REGISTRY="$work/gst-registry.bin"
pids=()
# The clients go before the JACK server (in reverse order of starting): a client
# told to stop after its server has gone can wait for it for ever, so whatever
# has not ended 5 s after SIGTERM is killed, and no wait is unbounded.
cleanup() {
  local i p
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    p=${pids[i]}
    kill "$p" 2>/dev/null || continue
    for _ in $(seq 50); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$p" 2>/dev/null || true
  done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
cmp() { python3 scripts/wavcmp.py "$@"; }
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
fail() { echo "lv2-hosts: $*" >&2; exit 1; }

# Test material: tones that rise and fall (the dynamics work), a little noise,
# 2.5 s of 16-bit audio at 48 kHz.
tone() { echo "$1*sin(2*PI*$2*t)*(0.55+0.45*sin(2*PI*$3*t))+0.02*(random(0)-0.5)"; }
ff -f lavfi -i "aevalsrc=$(tone 0.5 220 0.6)|$(tone 0.4 330 0.9):s=48000:d=2.5" \
  -c:a pcm_s16le "$work/stereo.wav"
ff -f lavfi -i "aevalsrc=$(tone 0.5 220 0.6)|$(tone 0.4 330 0.9)|$(tone 0.3 440 0.4)|$(tone 0.3 55 0.3)|$(tone 0.2 550 1.1)|$(tone 0.2 660 0.7):s=48000:d=2.5:c=5.1" \
  -c:a pcm_s16le "$work/surround51.wav"

SECONDS=0
echo "-- ffmpeg lv2 filter"
for key in stereo surround51; do
  "$tessel51" process -q "$work/$key.wav" "$work/$key-native.wav"
  ff -i "$work/$key.wav" -af "lv2=p=urn\\\\\\:tessel51\\\\\\:$key" -c:a pcm_s16le "$work/$key-ffmpeg.wav"
  cmp diff "$work/$key-native.wav" "$work/$key-ffmpeg.wav" "$shift" 0 || fail "ffmpeg $key"
done
# A control through c= and the same settings through a .brn preset.
printf '[Dravena_preset]\npresetname=Quieter\noutput_level=-6\nngthresh2=-70\n' >"$work/quieter.brn"
"$tessel51" process -q --preset "$work/quieter.brn" "$work/stereo.wav" "$work/quieter-native.wav"
ff -i "$work/stereo.wav" -af "lv2=p=urn\\\\\\:tessel51\\\\\\:stereo:c=output_level=-6|ngthresh2=-70" \
  -c:a pcm_s16le "$work/quieter-ffmpeg.wav"
cmp diff "$work/quieter-native.wav" "$work/quieter-ffmpeg.wav" "$shift" 0 || fail "ffmpeg c="
plain=$(cmp level "$work/stereo-native.wav" 48000)
quieter=$(cmp level "$work/quieter-native.wav" 48000)
echo "c=output_level=-6: $plain dBFS -> $quieter dBFS"
python3 -c "import sys; sys.exit(0 if abs(($quieter) - ($plain) + 6) < 0.5 else 1)" ||
  fail "output_level=-6 changed the level by $(python3 -c "print(round($quieter - $plain, 2))") dB"

echo "($SECONDS s)"
echo "-- GStreamer"
for key in stereo surround51; do
  lv2apply -i "$work/$key.wav" -o "$work/$key-lv2apply.wav" "urn:tessel51:$key"
  # GStreamer shows every toggle as off by default: the on ones are set here (the
  # spatial enhancer is the stereo element's only).
  on=(enabled=true band-limiters-enabled=true)
  if [ "$key" = stereo ]; then on+=(spatial-enabled=true); fi
  gst-launch-1.0 -q filesrc location="$work/$key.wav" ! wavparse ! audioconvert ! \
    "urn-tessel51-$key" "${on[@]}" ! \
    audioconvert dithering=none ! audio/x-raw,format=S16LE ! wavenc ! \
    filesink location="$work/$key-gst.wav"
  cmp diff "$work/$key-lv2apply.wav" "$work/$key-gst.wav" 0 1 || fail "GStreamer $key"
done
# Every control at its minimum, at its maximum and through each choice, as lilv
# reads the ranges: GStreamer refuses a value its property does not take. One
# pipeline holds an element for each line of settings.
branches=()
for key in mono stereo surround51; do
  channels=$(($(lv2info "urn:tessel51:$key" | grep -c 'lv2core#AudioPort') / 2))
  runs=0
  while read -r settings; do
    # shellcheck disable=SC2206  # one word per property
    branches+=(audiotestsrc num-buffers=4 ! "audio/x-raw,channels=$channels" ! audioconvert !
      "urn-tessel51-$key" $settings ! fakesink)
    runs=$((runs + 1))
  done < <(lv2info "urn:tessel51:$key" | python3 scripts/lv2-port-settings.py)
  [ "$runs" -ge 2 ] || fail "GStreamer $key: no control settings to try"
done
gst-launch-1.0 -q "${branches[@]}" >"$work/gst-ports.log" 2>&1 ||
  { cat "$work/gst-ports.log" >&2; fail "GStreamer: a control could not be set"; }
echo "GStreamer: every control of the three elements takes its whole range"

echo "($SECONDS s)"
echo "-- jalv on JACK's dummy driver"
export JACK_DEFAULT_SERVER="tessel51-hosts-$$"
jackd -r -d dummy -r 48000 -p 256 >"$work/jackd.log" 2>&1 &
pids+=($!)
jack_wait -w -t 10 >"$work/jack_wait.log" 2>&1 || { cat "$work/jackd.log"; fail "no JACK server"; }
jack_simple_client >/dev/null 2>&1 &
pids+=($!)
# A preset bundle for the stereo plug-in that sets the output 6 dB down.
"$tessel51" lv2-preset "$work/quieter.brn" --output "$work/presets" --plugin stereo >/dev/null
export LV2_PATH="$LV2_PATH:$work/presets"
preset_uri="file://$work/presets/tessel51-quieter.lv2/quieter-stereo.ttl"

# Runs jalv with the arguments given and the console commands in $commands (sent
# once it runs), records 1 s of its output once settled, prints the level in dBFS.
jalv_level() {
  local name="tessel$1"; shift
  { sleep 1; printf '%b' "$commands"; sleep 4; } | jalv -n "$name" -x "$@" urn:tessel51:stereo \
    >"$work/$name.log" 2>&1 &
  local jalv=$!
  for _ in $(seq 50); do jack_lsp 2>/dev/null | grep -q "^$name:out_r" && break; sleep 0.1; done
  jack_connect jack_simple_client:output1 "$name:in_l"
  jack_connect jack_simple_client:output2 "$name:in_r"
  sleep 1.5
  jack_rec -f "$work/$name.wav" -d 1 -b 16 "$name:out_l" "$name:out_r" >/dev/null 2>&1
  kill "$jalv" 2>/dev/null || true
  wait "$jalv" 2>/dev/null || true
  cmp level "$work/$name.wav" 0
}
# Without the multiband section (and its slow AGC) the level settles at once.
commands=''
plain=$(jalv_level 1 -c skip_multiband=1)
optioned=$(jalv_level 2 -c skip_multiband=1 -c output_level=-6)
# The console lists the presets (which loads them) before choosing one.
commands="presets\npreset $preset_uri\n"
preset=$(jalv_level 3 -c skip_multiband=1)
echo "jalv: $plain dBFS; -c output_level=-6: $optioned dBFS; preset \"Quieter\": $preset dBFS"
python3 - "$plain" "$optioned" "$preset" <<'EOF' || fail "jalv levels"
import sys
plain, optioned, preset = map(float, sys.argv[1:])
sys.exit(0 if abs(optioned - plain + 6) < 0.5 and abs(preset - plain + 6) < 0.5 else 1)
EOF
echo "lv2-hosts: all hosts agree ($SECONDS s)"
