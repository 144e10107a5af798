#!/usr/bin/env bash
# What eight open control pages cost tessel51 serve --pcm with real-time stereo
# audio (a measurement, not a test): serve's CPU, each page's meter and frame
# rate, request latency percentiles, late or lost audio blocks.
#
#   bash scripts/web-load.sh [SECONDS] [PAGES]   (default 30 s, 8 pages; PAGES 0: the
#                                                baseline without pages; the build must exist)
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/native
[ -x "$build/tessel51" ] || { echo "web-load: build $build/tessel51 first" >&2; exit 1; }
modules="$build/web-browser-test"
if [ ! -d "$modules/node_modules/puppeteer-core" ]; then
  mkdir -p "$modules"
  PUPPETEER_SKIP_DOWNLOAD=1 npm install --prefix "$modules" --no-audit --no-fund --silent \
    puppeteer-core@24 >/dev/null
fi
NODE_PATH="$(realpath "$modules/node_modules")" timeout 900 \
  node web/tests/web_load.mjs "$(realpath "$build/tessel51")" "${1:-30}" "${2:-8}"
