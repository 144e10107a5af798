#!/usr/bin/env bash
# By hand: the stereo plug-in's state in a host that keeps sessions, Ardour,
# headless (its Lua session tool and its command-line export, on its dummy
# backend). Makes a session: a track recorded from the dummy's "Sine Sweep Swell"
# input, the plug-in on it with a preset chosen ("Quieter", made by `tessel51
# lv2-preset`: output_level -6, ngthresh2 -70) and two controls changed
# (skip_multiband 1, outlevel_rf 40); saves and closes it. Then reopens it from
# disk, reads the controls and the preset back exactly, and exports it; the
# export must match lv2apply of the recorded tracks with the same settings, at
# the plug-in's latency as Ardour aligns it, once the first quarter second is
# over (Ardour's export starts the plug-in on a pre-roll of its own): each
# channel's level within 0.1 dB (often every sample is equal; it prints how many).
#
#   bash scripts/lv2-ardour.sh            # installs Debian's ardour if needed
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

if ! command -v ardour7-lua >/dev/null; then
  as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }
  as_root apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    ardour >/dev/null
fi
cmake --preset native >/dev/null
cmake --build --preset native --target tessel51 tessel51_lv2 >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "lv2-ardour: $*" >&2; exit 1; }
printf '[Dravena_preset]\npresetname=Quieter\noutput_level=-6\nngthresh2=-70\n' >"$work/quieter.brn"
build/native/tessel51 lv2-preset "$work/quieter.brn" --output "$work/presets" --plugin stereo \
  >/dev/null
export LV2_PATH="$repo/build/native/lv2-bundles:$work/presets"
export HOME="$work/home"  # Ardour's configuration and caches stay in here
mkdir -p "$HOME"

# The control port indexes of the stereo plug-in, by symbol (awk reads lv2info's
# whole output, so that lv2info never writes into a closed pipe).
lv2info urn:tessel51:stereo >"$work/lv2info.txt"
port() {
  awk -v s="$1" '/^\tPort [0-9]+:/ { n = $2 + 0 } $1 == "Symbol:" && $2 == s { print n }' \
    "$work/lv2info.txt"
}
output_level=$(port output_level)
outlevel_rf=$(port outlevel_rf)
skip_multiband=$(port skip_multiband)

lua_control='
local function control(pi, port)
  return pi:to_automatable():automation_control(
    Evoral.Parameter(ARDOUR.AutomationType.PluginAutomation, 0, port), false)
end'

cat >"$work/make.lua" <<LUA
$lua_control
local backend = AudioEngine:set_backend("None (Dummy)", "", "")
backend:set_device_name("Sine Sweep Swell")
local s = create_session("$work/session", "session", 48000)
assert(s, "no session")
local track = s:new_audio_track(2, 2, nil, 1, "T", ARDOUR.PresentationInfo.max_order,
  ARDOUR.TrackMode.Normal, true):front()
track:input():disconnect_all(nil)
track:input():audio(0):connect("system:capture_1")
track:input():audio(1):connect("system:capture_2")
track:rec_enable_control():set_value(1, PBD.GroupControlDisposition.NoGroup)
s:maybe_enable_record(false)
s:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
ARDOUR.LuaAPI.usleep(4000000)
s:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
ARDOUR.LuaAPI.usleep(1000000)
track:rec_enable_control():set_value(0, PBD.GroupControlDisposition.NoGroup)
assert(track:playlist():region_list():size() == 1, "nothing recorded")
local p = ARDOUR.LuaAPI.new_plugin(s, "urn:tessel51:stereo", ARDOUR.PluginType.LV2, "")
assert(not p:isnil(), "the plug-in did not load")
track:add_processor_by_index(p, 0, nil, true)
local plugin = p:to_insert():plugin(0)
assert(plugin:load_preset(plugin:preset_by_label("Quieter")), "no preset Quieter")
control(p:to_insert(), $skip_multiband):set_value(1, PBD.GroupControlDisposition.NoGroup)
control(p:to_insert(), $outlevel_rf):set_value(40, PBD.GroupControlDisposition.NoGroup)
ARDOUR.LuaAPI.usleep(500000)
s:save_state("", false, false, false, false, false)
close_session()
LUA

cat >"$work/check.lua" <<LUA
$lua_control
AudioEngine:set_backend("None (Dummy)", "", "")
local s = load_session("$work/session", "session")
assert(s, "the session did not open")
for r in s:get_routes():iter() do
  local p = r:nth_plugin(0)
  if not p:isnil() then
    local pi = p:to_insert()
    print(string.format("reopened: output_level %g outlevel_rf %g skip_multiband %g preset %s",
      control(pi, $output_level):get_value(), control(pi, $outlevel_rf):get_value(),
      control(pi, $skip_multiband):get_value(), pi:plugin(0):last_preset().label))
  end
end
close_session()
LUA

quiet() { grep -v -i -e midnam -e 'document is empty' -e '^ *^' -e '^$' || true; }
timeout 300 ardour7-lua "$work/make.lua" 2>&1 | quiet >"$work/make.log"
grep -q '^Error' "$work/make.log" && { cat "$work/make.log"; fail "making the session"; }
reopened=$(timeout 300 ardour7-lua "$work/check.lua" 2>&1 | grep '^reopened:' || true)
echo "$reopened"
[ "$reopened" = "reopened: output_level -6 outlevel_rf 40 skip_multiband 1 preset Quieter" ] ||
  fail "the reopened session does not hold the settings"
timeout 300 ardour7-export -o "$work/export.wav" "$work/session" session >/dev/null 2>&1 ||
  fail "ardour7-export"

# The recorded tracks through lv2apply with the same settings.
takes=("$work"/session/interchange/session/audiofiles/*%L.wav "$work"/session/interchange/session/audiofiles/*%R.wav)
ffmpeg -nostdin -loglevel error -y -i "${takes[0]}" -i "${takes[1]}" \
  -filter_complex amerge=inputs=2 -c:a pcm_f32le "$work/input.wav"
lv2apply -i "$work/input.wav" -o "$work/lv2apply-float.wav" -c output_level -6 \
  -c ngthresh2 -70 -c outlevel_rf 40 -c skip_multiband 1 urn:tessel51:stereo
ffmpeg -nostdin -loglevel error -y -i "$work/lv2apply-float.wav" -c:a pcm_s16le "$work/lv2apply.wav"
python3 - "$work/export.wav" "$work/lv2apply.wav" <<'PY' || fail "the export differs from lv2apply"
import math, struct, sys, wave
def planes(path):
    w = wave.open(path)
    n, c = w.getnframes(), w.getnchannels()
    x = struct.unpack("<%dh" % (n * c), w.readframes(n))
    return [x[i::c] for i in range(c)]
a, b = planes(sys.argv[1]), planes(sys.argv[2])
start = 12000  # a quarter second at 48 kHz
# Ardour aligns the output by the reported latency (666 frames) minus a little of
# its own: the delay is found first.
window = a[0][start:start + 2000]
shift = min(range(0, 1200), key=lambda s: sum(abs(x - y) for x, y in
            zip(window[::4], b[0][start + s:start + s + 2000:4])))
n = min(len(a[0]), len(b[0]) - shift)
diffs = [abs(a[c][i] - b[c][i + shift]) for c in range(2) for i in range(start, n)]
equal = sum(1 for d in diffs if d == 0) / len(diffs)
def level(x):
    return 10 * math.log10(sum(v * v for v in x) / len(x) / 32768.0 ** 2 + 1e-20)
apart = [abs(level(a[c][start:n]) - level(b[c][start + shift:n + shift])) for c in range(2)]
print("export against lv2apply: %d frames later; after the first %d frames %.2f %% of the "
      "samples equal, the others within %d steps; levels %.3f and %.3f dB apart"
      % (shift, start, 100 * equal, max(diffs), apart[0], apart[1]))
# A setting that did not come back moves a channel's level by decibels (the
# preset's output_level -6, outlevel_rf 40 -2.4 dB). Exact equality is not
# asked: on a loaded machine some exports differ by a few steps from some point
# on (not explained yet), while others are equal sample for sample.
sys.exit(0 if max(apart) < 0.1 else 1)
PY
echo "lv2-ardour: the reopened session plays the saved settings and preset"
