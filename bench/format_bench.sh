#!/usr/bin/env bash
# Per-format reading benchmark: `sorvane-scan --fingerprints` over a folder
# of one format against the bare decode limit of that format's library
# (`decode-limit`, the same number of threads), run in turn, ROUNDS times.
#
# Usage: bench/format_bench.sh [FORMAT ...]
#   FORMAT: jpeg png png64 webp tiff heic raw (default: all but raw)
#   png64 is two 8000 x 8000 16-bit PNGs: peak memory of a huge picture.
#   raw needs RAW_DIR, a folder of camera raw files named *.raw: none can be
#   made here.
# Environment: BUILD (default build/bench, configured Release here),
#   CORPUS (default /tmp/sorvane-format-corpus), COUNT (files per format,
#   default 24), DISTINCT (different pictures per format, default 4),
#   ROUNDS (default 3).
#
# Pictures are made once with ImageMagick (heif-enc for HEIC): a plasma
# pattern made small, enlarged smoothly and given Gaussian grain like a
# sensor's, 4000 x 3000; the COUNT files of a format are hard links to the
# DISTINCT pictures under different names. Every round of each side reads
# every name; the page cache is warm. The best wall time of each side
# counts; peak memory is the maximum resident size of that run.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD:-build/bench}
corpus=${CORPUS:-/tmp/sorvane-format-corpus}
count=${COUNT:-24}
distinct=${DISTINCT:-4}
rounds=${ROUNDS:-3}
formats=("$@")
[ ${#formats[@]} -eq 0 ] && formats=(jpeg png png64 webp tiff heic)
im=$(command -v convert-im6.q16 || command -v convert)

threads=$(nproc 2>/dev/null || echo 4)
(( threads > 8 )) && threads=8

if [ ! -x "$build/cli/sorvane-scan" ] || [ ! -x "$build/bench/decode-limit" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSORVANE_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$build" -j "$threads" --target sorvane-scan decode-limit >/dev/null
scan=$build/cli/sorvane-scan
limit=$build/bench/decode-limit

# --- corpus --------------------------------------------------------------
base_picture() {  # base_picture SEED WIDTH HEIGHT DEPTH OUT
  "$im" -seed "$1" -size "$(( $2 / 4 ))x$(( $3 / 4 ))" plasma:fractal \
        -resize "$2x$3!" -attenuate 0.35 +noise Gaussian -depth "$4" "$5"
}

make_corpus() {  # make_corpus FORMAT -> prints the folder of COUNT files
  local format=$1 dir=$corpus/$1 ext n files=$count
  mkdir -p "$dir/base" "$dir/run"
  case $format in
    jpeg) ext=jpg ;; png|png64) ext=png ;; webp) ext=webp ;; tiff) ext=tiff ;;
    heic) ext=heic ;; raw) ext=raw ;;
  esac
  [ "$format" = png64 ] && files=2
  for n in $(seq 1 "$distinct"); do
    local f=$dir/base/base_$n.$ext
    [ -s "$f" ] && continue
    case $format in
      jpeg) base_picture "$n" 4000 3000 8 png:- | "$im" - -quality 90 "$f" ;;
      png) base_picture "$n" 4000 3000 8 "$f" ;;
      png64) [ "$n" -le 2 ] && base_picture "$n" 8000 8000 16 "$f" ;;
      webp) base_picture "$n" 4000 3000 8 png:- | "$im" - -quality 85 "$f" ;;
      tiff) base_picture "$n" 4000 3000 8 png:- | "$im" - -compress LZW "$f" ;;
      heic) base_picture "$n" 4000 3000 8 "$dir/base/tmp.png" &&
            heif-enc -q 60 -o "$f" "$dir/base/tmp.png" >/dev/null && rm "$dir/base/tmp.png" ;;
      raw) local src
           src=$(find "${RAW_DIR:?raw needs RAW_DIR}" -maxdepth 1 -name '*.raw' | sed -n "${n}p")
           [ -n "$src" ] && cp "$src" "$f" ;;
    esac
  done
  find "$dir/run" -type f -delete
  local bases=("$dir"/base/base_*."$ext")
  for n in $(seq 1 "$files"); do
    ln "${bases[$(( (n - 1) % ${#bases[@]} ))]}" "$dir/run/picture_$n.$ext"
  done
  cat "$dir"/base/* >/dev/null
  echo "$dir/run"
}

limit_modes() {
  case $1 in
    jpeg) echo jpeg ;; png|png64) echo png ;; webp) echo webp webp-scaled ;;
    tiff) echo tiff ;; heic) echo heic heic-luma ;; raw) echo raw ;;
  esac
}

# timed COMMAND... -> "wall_seconds peak_kb"; a command that fails ends the
# benchmark (a limit that fails fast would look fast).
times=$(mktemp)
trap 'rm -f "$times"' EXIT
timed() {
  if ! /usr/bin/time -o "$times" -f '%e %M' "$@" >/dev/null 2>&1; then
    echo "failed: ${*:1:3} ..." >&2
    return 1
  fi
  tail -1 "$times"
}

# --- measure -------------------------------------------------------------
printf '%-8s %5s  %-18s %9s %9s %7s %9s %9s\n' format files limit sorvane/s limit/s ratio \
  "rss MB" "limit MB"
for format in "${formats[@]}"; do
  dir=$(make_corpus "$format")
  files=("$dir"/*)
  n=${#files[@]}
  for mode in $(limit_modes "$format"); do
    best_s=999999 best_l=999999 rss_s=0 rss_l=0
    for _ in $(seq 1 "$rounds"); do
      t=$(timed "$scan" --fingerprints "$dir")
      read -r wall peak <<<"$t"
      if awk -v a="$wall" -v b="$best_s" 'BEGIN { exit !(a < b) }'; then
        best_s=$wall rss_s=$peak
      fi
      t=$(timed "$limit" "$mode" "$threads" "${files[@]}")
      read -r wall peak <<<"$t"
      if awk -v a="$wall" -v b="$best_l" 'BEGIN { exit !(a < b) }'; then
        best_l=$wall rss_l=$peak
      fi
    done
    awk -v f="$format" -v n="$n" -v m="$mode" -v s="$best_s" -v l="$best_l" \
        -v rs="$rss_s" -v rl="$rss_l" 'BEGIN {
      printf "%-8s %5d  %-18s %9.2f %9.2f %7.2f %9.0f %9.0f\n",
             f, n, m, n / s, n / l, l / s, rs / 1024, rl / 1024 }'
  done
done
echo "($threads threads; ratio = sorvane files/s / limit files/s; best of $rounds rounds)"
