#!/usr/bin/env bash
# HEIC thumbnails against full decodes on real photographs: every JPEG or PNG
# photograph given (files or folders) is encoded with `heif-enc -t 320` (a
# 320-pixel thumbnail, as phones write), and preview-accuracy prints how far
# the hashes of each thumbnail are from those of the full decode.
#
# Usage: bench/preview_accuracy.sh PHOTO_OR_FOLDER...
# Environment: BUILD (default build/bench, configured Release here),
#              CORPUS (default /tmp/sorvane-heic-corpus).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build/bench}
corpus=${CORPUS:-/tmp/sorvane-heic-corpus}
command -v heif-enc >/dev/null || { echo "heif-enc missing (libheif-examples)" >&2; exit 2; }
[ $# -gt 0 ] || { echo "usage: $0 PHOTO_OR_FOLDER..." >&2; exit 2; }

if [ ! -x "$build/bench/preview-accuracy" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSORVANE_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$build" --target preview-accuracy >/dev/null

mkdir -p "$corpus"
find "$@" -type f \( -iname '*.jpg' -o -iname '*.jpeg' -o -iname '*.png' \) -print0 |
  while IFS= read -r -d '' photo; do
    out="$corpus/$(basename "${photo%.*}").heic"
    [ -s "$out" ] || heif-enc -t 320 -o "$out" "$photo" >/dev/null
  done
"$build/bench/preview-accuracy" "$corpus"/*.heic
