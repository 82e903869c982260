#!/usr/bin/env bash
# Reading-stage benchmark: a folder of 12-megapixel JPEGs fingerprinted by
# sorvane's build_cache, against `djpeg -scale 1/8` over the same files with
# the same number of parallel processes.
#
# Usage: bench/fingerprint_bench.sh [COUNT]     (default 1000 files)
# Environment: BUILD (default build/bench, configured Release here),
#              CORPUS (default /tmp/sorvane-bench-corpus), DISTINCT (default 12).
#
# The corpus is made here with ImageMagick: DISTINCT different 4000x3000
# pictures (a plasma pattern enlarged smoothly, with Gaussian grain like a
# camera sensor's, saved at quality 90: 3 to 5 MB each, like phone photos),
# and COUNT hard links to them under different names. Every name is read and
# decoded in full by both sides; the links only save disk space.
set -euo pipefail
cd "$(dirname "$0")/.."

count=${1:-1000}
build=${BUILD:-build/bench}
corpus=${CORPUS:-/tmp/sorvane-bench-corpus}
distinct=${DISTINCT:-12}
im=$(command -v convert-im6.q16 || command -v convert)

workers=$(nproc 2>/dev/null || echo 4)
(( workers > 8 )) && workers=8

# --- build ---------------------------------------------------------------
if [ ! -x "$build/bench/fingerprint-bench" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSORVANE_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$build" -j "$workers" --target fingerprint-bench >/dev/null

# --- corpus --------------------------------------------------------------
mkdir -p "$corpus/base" "$corpus/run"
for i in $(seq 1 "$distinct"); do
  f="$corpus/base/base_$i.jpg"
  [ -s "$f" ] && continue
  echo "making $f"
  "$im" -seed "$i" -size 1000x750 plasma:fractal -resize '4000x3000!' \
        -attenuate 0.35 +noise Gaussian -quality 90 "$f"
done
find "$corpus/run" -name '*.jpg' -delete
for n in $(seq 1 "$count"); do
  ln "$corpus/base/base_$(( (n - 1) % distinct + 1 )).jpg" "$corpus/run/photo_$n.jpg"
done
cat "$corpus"/base/*.jpg > /dev/null   # both sides start with a warm page cache
echo "corpus: $count files of 4000x3000 from $distinct pictures," \
     "$(du -sh --apparent-size "$corpus/base" | cut -f1) distinct bytes; $workers parallel workers"

# --- the djpeg limit -----------------------------------------------------
start=$(date +%s.%N)
find "$corpus/run" -name '*.jpg' -print0 |
  xargs -0 -P "$workers" -n 1 djpeg -scale 1/8 -outfile /dev/null
end=$(date +%s.%N)
djpeg_fps=$(awk -v n="$count" -v a="$start" -v b="$end" 'BEGIN { print n / (b - a) }')
printf 'djpeg -scale 1/8, %d processes: %.1f files/s\n' "$workers" "$djpeg_fps"

# --- the reading stage ---------------------------------------------------
out=$("$build/bench/fingerprint-bench" "$corpus/run" | tail -2)
echo "$out"
fps=$(echo "$out" | sed -n 's/.*files_per_second \([0-9.]*\).*/\1/p')
rss=$(echo "$out" | sed -n 's/.*peak_rss_mb \([0-9.]*\).*/\1/p')
cores=$(echo "$out" | sed -n 's/.*cpu_cores \([0-9.]*\).*/\1/p')
printf 'sorvane build_cache: %.1f files/s = %.0f%% of the djpeg limit (target >= 90%%)\n' \
  "$fps" "$(awk -v a="$fps" -v b="$djpeg_fps" 'BEGIN { print 100 * a / b }')"
printf 'peak resident memory: %.1f MB (target < 200 MB for 1000 files)\n' "$rss"
printf 'CPU use: %.2f cores of %d\n' "$cores" "$workers"
