#!/usr/bin/env bash
# The presets shipped in presets/: how they are made and how they sound.
#
#   bash scripts/presets.sh make      writes presets/*.brn anew
#   bash scripts/presets.sh measure   renders speech and music, processes them with
#                                     each preset and prints loudness, loudness range
#                                     and true peak as a Markdown table
#
# "make" starts from the reference settings as the native tool writes them
# (`--settings FILE.ini --save-state`), changes the fields listed below in the live
# preset's section, lets the tool read the file and write it back (so every value
# passes the tool's own reader and writer) and keeps that section as the preset
# file. "measure" needs espeak-ng, abcmidi, fluidsynth and the GM sound font
# (installed through scripts/setup.sh).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
tool="$root/build/native/tessel51"

# name|field=value ... (fields of the preset record; everything else keeps its
# reference value)
presets=(
  "Speech|highpass_filter_cutoff=24 lowpass_filter_cutoff=85 hiss_reduction_aggressiveness=2 spatial_enabled=0 inagc_range=83 mbratio=60 ngthresh1=-30 ngthresh2=-30 ngthresh3=-40 ngthresh4=-40 ngthresh5=-50"
  "Pop Music|lim_drive=75 mbratio=60 mbrange=66 ngthresh1=-60 ngthresh2=-60 ngthresh3=-60 ngthresh4=-60 ngthresh5=-60"
  "Classical|inagc_range=50 inagc_ratio=20 inagc_rel=40 mbratio=15 mbrange=25 mbagc_b1_rel=35 mbagc_b2_rel=50 mbagc_b3_rel=55 mbagc_b4_rel=55 mbagc_b5_rel=55 ng_enabled_maxch=0 lim_drive=50 lim_smoothrelease=1 bands_enum=2 spatial_enabled=0"
  "Gentle Broadcast|mbratio=25 mbrange=50 lim_drive=56 lim_smoothrelease=1 inagc_ratio=25"
  "Loud Broadcast|mbratio=100 mbrange=75 lim_drive=85 inagc_ratio=60 mbagc_b1_rel=60 mbagc_b2_rel=80 mbagc_b3_rel=85 mbagc_b4_rel=85 mbagc_b5_rel=85"
)

build_tool() {
  [ -x "$tool" ] || { cmake --preset native >/dev/null && cmake --build --preset native --target tessel51 >/dev/null; }
}

make_presets() {
  build_tool
  local tmp
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' RETURN
  "$tool" demo "$tmp/demo.wav" --settings "$tmp/reference.ini" --save-state --quiet
  local entry name fields ini
  for entry in "${presets[@]}"; do
    name="${entry%%|*}"
    fields="${entry#*|}"
    ini="$tmp/$name.ini"
    # Set each field inside the live preset's section only.
    awk -v fields="$fields" -v name="$name" '
      BEGIN { n = split(fields, f, " "); for (i = 1; i <= n; i++) {
                split(f[i], kv, "="); want[kv[1]] = substr(f[i], length(kv[1]) + 2) }
              want["presetname"] = name }
      /^\[/ { live = ($0 == "[Dravena_saved_preset]") }
      live && index($0, "=") { k = substr($0, 1, index($0, "=") - 1)
                               if (k in want) { print k "=" want[k]; seen[k] = 1; next } }
      { print }
      END { for (k in want) if (!(k in seen)) { print "unknown field " k > "/dev/stderr"; exit 1 } }
    ' "$tmp/reference.ini" >"$ini"
    "$tool" demo "$tmp/demo.wav" --settings "$ini" --save-state --quiet
    awk '/^\[/ { live = ($0 == "[Dravena_saved_preset]"); if (live) print "[Dravena_preset]"; next }
         live && NF { print }' "$ini" >"presets/$name.brn"
    echo "presets/$name.brn"
  done
}

# Real programme nobody here wrote: a voice from espeak-ng, two tunes from
# abcmidi's examples played by fluidsynth (one of them re-orchestrated for strings
# without drums, with a quiet first half for a wide dynamic range).
render_programme() {
  local dir=$1
  bash "$root/scripts/setup.sh" native espeak-ng abcmidi fluidsynth fluid-soundfont-gm sox
  local font=/usr/share/sounds/sf2/FluidR3_GM.sf2 ex=/usr/share/doc/abcmidi/examples
  local text="Good evening. Here is the news at six. The council met this afternoon to discuss the new bridge over the river, which has been closed for repairs since the spring. Traffic in the town centre has doubled, and shop keepers say trade has fallen by a third. The work should be finished by the end of the month."
  espeak-ng -v en -s 165 -a 120 -w "$dir/s1.wav" "$text"
  espeak-ng -v en+f3 -s 150 -a 60 -w "$dir/s2.wav" "And now the weather. A cold night with frost in sheltered places, then a bright and dry morning with light winds from the north east."
  sox "$dir/s1.wav" "$dir/s2.wav" -r 44100 -c 2 -b 16 "$dir/speech.wav"
  abc2midi "$ex/coleraine.abc" -o "$dir/band.mid" >/dev/null
  fluidsynth -ni -g 0.7 -r 44100 -F "$dir/band-raw.wav" "$font" "$dir/band.mid" >/dev/null 2>&1
  sox "$dir/band-raw.wav" -b 16 "$dir/band.wav"
  sed -e '/%%MIDI drum/d' -e 's/%%MIDI program .*/%%MIDI program 48/' \
      -e 's/%%MIDI chordprog .*/%%MIDI chordprog 48/' -e 's/%%MIDI bassprog .*/%%MIDI bassprog 42/' \
      "$ex/coleraine.abc" >"$dir/strings.abc"
  abc2midi "$dir/strings.abc" -o "$dir/strings.mid" >/dev/null
  fluidsynth -ni -g 0.7 -r 44100 -F "$dir/strings-raw.wav" "$font" "$dir/strings.mid" >/dev/null 2>&1
  local half
  half=$(soxi -D "$dir/strings-raw.wav" | awk '{ print $1 / 2 }')
  sox "$dir/strings-raw.wav" "$dir/quiet.wav" trim 0 "$half" gain -15
  sox "$dir/strings-raw.wav" "$dir/loud.wav" trim "$half" gain -2
  sox "$dir/quiet.wav" "$dir/loud.wav" -b 16 "$dir/strings.wav"
}

measure() {
  build_tool
  local tmp
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' RETURN
  render_programme "$tmp"
  python3 - "$tool" "$tmp" "$root/presets" <<'PY'
import json, os, subprocess, sys
tool, tmp, presets = sys.argv[1:]
material = [("speech", "speech.wav"), ("band", "band.wav"), ("strings", "strings.wav")]
names = ["(reference settings)"] + sorted(f[:-4] for f in os.listdir(presets) if f.endswith(".brn"))
def run(src, preset):
    args = [tool, "process", os.path.join(tmp, src), os.path.join(tmp, "out.wav"), "--json"]
    if preset:
        args += ["--preset", os.path.join(presets, preset + ".brn")]
    return json.loads(subprocess.run(args, check=True, capture_output=True, text=True).stdout)
def fig(d):
    return "%.1f LUFS, %.1f LU, %.1f dBTP" % (d["integrated_lufs"], d["loudness_range_lu"], d["true_peak_dbtp"])
print("| preset | " + " | ".join(m for m, _ in material) + " |")
print("|---|" + "---|" * len(material))
print("| input | " + " | ".join(fig(run(f, None)["in"]) for _, f in material) + " |")
for n in names:
    p = None if n.startswith("(") else n
    print("| " + n + " | " + " | ".join(fig(run(f, p)["out"]) for _, f in material) + " |")
PY
}

case "${1:-}" in
  make) make_presets ;;
  measure) measure ;;
  *) echo "usage: bash scripts/presets.sh make|measure" >&2; exit 2 ;;
esac
