#!/usr/bin/env bash
# The control page of tessel51 serve in a real browser: Debian's Chromium,
# headless, driven by puppeteer-core from the npm registry (installed here into
# the build tree; it downloads no browser). Opens the page with its access link,
# shows every page, drags "Master out level", saves and loads a preset, and checks
# the meters and the audio of serve --pcm.
#
#   bash scripts/web-browser.sh [BUILD_DIR] [--shots DIR]
#
# With --shots every page is also saved as DIR/web-<page>.png.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/native
shots=""
while [ $# -gt 0 ]; do
  case "$1" in
    --shots) shots="$(realpath "$2")"; shift 2 ;;
    *) build="$1"; shift ;;
  esac
done
[ -x "$build/tessel51" ] || { echo "web-browser: build $build/tessel51 first" >&2; exit 1; }
command -v chromium >/dev/null || { echo "web-browser: chromium is not installed (scripts/setup.sh)" >&2; exit 1; }

modules="$build/web-browser-test"
if [ ! -d "$modules/node_modules/puppeteer-core" ]; then
  mkdir -p "$modules"
  PUPPETEER_SKIP_DOWNLOAD=1 npm install --prefix "$modules" --no-audit --no-fund --silent \
    puppeteer-core@24 >/dev/null
fi
[ -n "$shots" ] && mkdir -p "$shots"
NODE_PATH="$(realpath "$modules/node_modules")" PUPPETEER_SKIP_DOWNLOAD=1 \
  timeout 300 node web/tests/browser_test.mjs "$(realpath "$build/tessel51")" $shots
# The first paint over a slow link, the loudness view and preset files.
NODE_PATH="$(realpath "$modules/node_modules")" PUPPETEER_SKIP_DOWNLOAD=1 \
  timeout 300 node web/tests/browser_loudness_test.mjs "$(realpath "$build/tessel51")" $shots
