#!/usr/bin/env bash
# The native and the Windows builds must produce bit-identical audio: render the
# same cases with both and compare the checksums line by line.
set -euo pipefail
cd "$(dirname "$0")/.."
native=$(build/native/engine/engine_render_hash)
windows=$(cmake/wine-run.sh build/win32/engine/engine_render_hash.exe | tr -d '\r')
if [ "$native" != "$windows" ]; then
  echo "native and Windows output differ:"
  diff <(echo "$native") <(echo "$windows") || true
  exit 1
fi
echo "$native"
echo "native and Windows output agree on $(echo "$native" | wc -l) cases"
