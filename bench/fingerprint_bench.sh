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

# --- measure -------------------------------------------------------------
# The machine may be shared: each side runs ROUNDS times, alternating, and
# the best wall-clock rate of each counts. CPU time per file (user + system,
# children included for djpeg) is shown too, as it hardly depends on load.
rounds=${ROUNDS:-2}
best_djpeg=0 best_fps=0 best_line=""
for round in $(seq 1 "$rounds"); do
  t=$( { /usr/bin/time -f '%e %U %S' sh -c \
      "find '$corpus/run' -name '*.jpg' -print0 |
       xargs -0 -P $workers -n 1 djpeg -scale 1/8 -outfile /dev/null" ; } 2>&1 | tail -1)
  read -r wall user sys <<<"$t"
  djpeg_fps=$(awk -v n="$count" -v w="$wall" 'BEGIN { print n / w }')
  djpeg_cpu=$(awk -v n="$count" -v u="$user" -v s="$sys" 'BEGIN { print 1000 * (u + s) / n }')
  printf 'round %d: djpeg -scale 1/8, %d processes: %.1f files/s, %.1f CPU ms/file\n' \
    "$round" "$workers" "$djpeg_fps" "$djpeg_cpu"
  best_djpeg=$(awk -v a="$best_djpeg" -v b="$djpeg_fps" 'BEGIN { print (b > a) ? b : a }')

  line=$("$build/bench/fingerprint-bench" "$corpus/run" | tail -1)
  fps=$(echo "$line" | sed -n 's/.*files_per_second \([0-9.]*\).*/\1/p')
  cpu_ms=$(echo "$line" | sed -n 's/.*cpu_ms_per_file \([0-9.]*\).*/\1/p')
  printf 'round %d: sorvane build_cache, %d workers: %.1f files/s, %.1f CPU ms/file\n' \
    "$round" "$workers" "$fps" "$cpu_ms"
  if awk -v a="$best_fps" -v b="$fps" 'BEGIN { exit !(b > a) }'; then
    best_fps=$fps best_line=$line
  fi
done

rss=$(echo "$best_line" | sed -n 's/.*peak_rss_mb \([0-9.]*\).*/\1/p')
cores=$(echo "$best_line" | sed -n 's/.*cpu_cores \([0-9.]*\).*/\1/p')
echo "---"
printf 'djpeg limit: %.1f files/s; sorvane: %.1f files/s = %.0f%% of it (target >= 90%%)\n' \
  "$best_djpeg" "$best_fps" "$(awk -v a="$best_fps" -v b="$best_djpeg" 'BEGIN { print 100 * a / b }')"
printf 'peak resident memory: %.1f MB for %d files (target < 200 MB for 1000)\n' "$rss" "$count"
printf 'CPU use while reading: %.2f cores of %d\n' "$cores" "$workers"
