#!/usr/bin/env bash
# Pictures of the control window: opens it under Xvfb and Wine through the
# controller (tessel51-ui-shots.exe), shows every page in turn and writes one PNG
# per page into docs/images/ (ImageMagick's import of the screen, cut to the
# window). Then the window of every core type through the preview
# (tessel51-ui-preview.exe --shots): docs/images/core<N>-<page>.png. Uses the 32-bit build where this machine runs 32-bit programs, else the
# 64-bit one (TESSEL_WINDOWS_TESTS=win32|win64 forces it).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

windows=${TESSEL_WINDOWS_TESTS:-}
if [ -z "$windows" ]; then
  if bash scripts/can-run-i386.sh && /usr/lib/wine/wine --version >/dev/null 2>&1; then
    windows=win32
  else
    windows=win64
  fi
fi
cmake --preset "$windows" >/dev/null
cmake --build --preset "$windows" --target tessel51-ui-shots tessel51-ui-preview -j "$(nproc)"
exe="build/$windows/tessel51-ui-shots.exe"
preview="build/$windows/tessel51-ui-preview.exe"
cmake/wine-run.sh --prefix "$exe"

# Without a window manager Wine leaves the caption and frame of an ordinary
# top-level window to one; this asks it to draw them itself, as Windows would.
case "$windows" in
  win32) loader=/usr/lib/wine/wine; arch=win32 ;;
  *) loader=/usr/lib/wine/wine64; arch=win64 ;;
esac
[ -x "$loader" ] || loader=$(command -v wine)
WINEPREFIX="$PWD/build/$windows/wineprefix" WINEARCH=$arch WINEDEBUG=-all "$loader" \
  reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /d N /f >/dev/null
# Wine draws the caption's close box with the "r" of its Marlett font; a prefix
# whose Fonts folder lacks that font shows a plain "r" instead. Wine ships it.
fonts="build/$windows/wineprefix/drive_c/windows/Fonts"
for marlett in /usr/share/wine/fonts/marlett.ttf /usr/lib/wine/fonts/marlett.ttf; do
  if [ -f "$marlett" ] && [ ! -f "$fonts/marlett.ttf" ]; then
    mkdir -p "$fonts"
    cp "$marlett" "$fonts/marlett.ttf"
  fi
done
# That Wine ran without a display: its server must have ended before the programs
# below start on the virtual screen, or their windows are made on no display.
server=/usr/lib/wine/wineserver
[ -x "$server" ] || server=$(command -v wineserver)
WINEPREFIX="$PWD/build/$windows/wineprefix" "$server" -w || true

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p docs/images

# The working directory as Wine sees it (the whole file system is drive Z:).
winwork="Z:${work//\//\\}"

xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
  set -euo pipefail
  exe=$1 preview=$2 work=$3 winwork=$4
  # Runs a program that announces pictures (shot-N.ready: name, then x y w h) and
  # takes each; prefix: the file name prefix ("" for the controller window).
  shoot() {
    local prefix=$1; shift
    rm -f "$work"/shot-* "$work"/shots.end
    cmake/wine-run.sh "$@" >/dev/null &
    local pid=$!
    local n=0
    while :; do
      local waited=0
      while [ ! -f "$work/shot-$n.ready" ] && [ ! -f "$work/shots.end" ]; do
        sleep 0.2
        waited=$((waited + 1))
        if [ $waited -gt 300 ]; then echo "screenshots: no picture $n after 60 s" >&2; kill $pid; exit 1; fi
      done
      [ -f "$work/shot-$n.ready" ] || break
      local name x y w h slug file
      name=$(sed -n 1p "$work/shot-$n.ready" | tr -d "\r")
      read -r x y w h < <(sed -n 2p "$work/shot-$n.ready" | tr -d "\r")
      slug=$(printf "%s" "$name" | tr "A-Z " "a-z-" | tr -cd "a-z0-9-")
      if [ -n "$prefix" ]; then
        file="$prefix-$slug.png"
      else
        case "$slug" in
          main) file=control-window.png ;;
          *) file="page-$slug.png" ;;
        esac
      fi
      import -window root "$work/screen.png"
      convert "$work/screen.png" -crop "${w}x${h}+${x}+${y}" +repage "docs/images/$file"
      echo "docs/images/$file: $name (${w}x${h} at $x,$y)"
      touch "$work/shot-$n.done"
      n=$((n + 1))
    done
    wait $pid
  }
  shoot "" "$exe" "$winwork"
  for type in 0 1 2 3 4 5 6 7 8 9; do
    shoot "core$type" "$preview" --core-type "$type" --shots "$winwork"
  done
' _ "$exe" "$preview" "$work" "$winwork"
