#!/usr/bin/env bash
# The libFuzzer targets (fuzz/), built with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer in build/fuzz, and run.
#
#   scripts/fuzz.sh TARGET [SECONDS]  a campaign of one target (default 1200
#       seconds). Its corpus grows outside the repository, in
#       $SORVANE_FUZZ_CORPUS/TARGET (default ~/.cache/sorvane-fuzz), and is
#       minimised at the end; what it catches goes to .../TARGET-findings/.
#   scripts/fuzz.sh --ci [SECONDS]    every target for SECONDS (default 50)
#       each, two at a time, from the seeds and the kept inputs; the corpus
#       stays in build/fuzz. Run by scripts/test.sh.
#   scripts/fuzz.sh --list            the targets' names.
#
# A slow input (over 30 s) or one that needs more memory than the reading
# stage's budget is a finding, like a crash. An input that was caught and
# mended is kept under tests/fuzz_inputs/TARGET/, named after what it caught:
# the test suites replay it.
set -euo pipefail
cd "$(dirname "$0")/.."

TARGETS=(picture_jpeg picture_png picture_bmp picture_webp picture_tiff picture_heic picture_raw
  heif_coded_size command_line visible_text)
build=$PWD/build/fuzz
jobs=$(nproc 2>/dev/null || echo 2)
# The reading budget (READING_BUDGET_BYTES, 1152 MiB) bounds the process; no
# single allocation may exceed what one picture may hold (1024 MiB). The
# time-out leaves room for the largest picture the budget admits: a
# run-length coded BMP of 96 million pixels in 3 KB is read twice in about
# 13 s under the sanitizers (0.5 s in a release build), and twice that on a
# busy machine.
FUZZ_OPTIONS=(-timeout=30 -rss_limit_mb=1152 -malloc_limit_mb=1024 -print_final_stats=1)
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:quarantine_size_mb=64}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export ASAN_SYMBOLIZER_PATH=${ASAN_SYMBOLIZER_PATH:-/usr/lib/llvm-14/bin/llvm-symbolizer}
export QT_QPA_PLATFORM=offscreen

usage() {
  echo "usage: $0 TARGET [SECONDS] | --ci [SECONDS] | --list" >&2
  exit 2
}

build_targets() {
  mkdir -p "$build"
  # One build at a time: campaigns of two targets may start side by side.
  exec 9>"$build/.lock"
  flock 9
  if [ ! -f "$build/build.ninja" ]; then
    CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DSORVANE_WERROR=ON -DSORVANE_SANITIZE=ON -DSORVANE_FUZZ=ON -DSORVANE_BUILD_BENCH=OFF
  fi
  cmake --build "$build" -j "$jobs" --target fuzz_all
  # Seeds made anew when their maker changed; made aside and then moved in,
  # so that a campaign running beside this one never sees them half made.
  if [ ! -d "$build/seeds" ] || [ "$build/fuzz/make_fuzz_seeds" -nt "$build/seeds" ]; then
    local fresh
    fresh=$(mktemp -d "$build/seeds.XXXXXX")
    # The HEVC encoder that writes the HEIC seeds leaks in its library; the
    # seed maker is no fuzz target.
    ASAN_OPTIONS=detect_leaks=0 "$build/fuzz/make_fuzz_seeds" "$fresh"
    rm -rf "$build/seeds"
    mv "$fresh" "$build/seeds"
  fi
  flock -u 9
}

dictionary_of() {
  case $1 in
    picture_raw) echo fuzz/dictionaries/tiff.dict ;;
    picture_*) echo "fuzz/dictionaries/${1#picture_}.dict" ;;
    heif_coded_size) echo fuzz/dictionaries/heic.dict ;;
    command_line) echo fuzz/dictionaries/command_line.dict ;;
  esac
}

# run_target TARGET SECONDS CORPUS FINDINGS: libFuzzer's status; its output
# goes to standard output.
run_target() {
  local target=$1 seconds=$2 corpus=$3 findings=$4 dictionary
  local inputs=("$corpus" "$build/seeds/$target")
  [ -d "tests/fuzz_inputs/$target" ] && inputs+=("tests/fuzz_inputs/$target")
  dictionary=$(dictionary_of "$target")
  mkdir -p "$corpus" "$findings"
  "$build/fuzz/fuzz_$target" "${FUZZ_OPTIONS[@]}" -max_total_time="$seconds" \
    -artifact_prefix="$findings/" ${dictionary:+-dict="$dictionary"} "${inputs[@]}"
}

case "${1:-}" in
  --list)
    printf '%s\n' "${TARGETS[@]}"
    ;;
  --ci)
    seconds=${2:-50}
    build_targets
    logs=$build/logs
    rm -rf "$logs" "$build/corpus" "$build/findings"
    mkdir -p "$logs"
    failed=()
    # Two at a time: one a core on the CI machine.
    for ((i = 0; i < ${#TARGETS[@]}; i += 2)); do
      pids=()
      for target in "${TARGETS[@]:i:2}"; do
        run_target "$target" "$seconds" "$build/corpus/$target" "$build/findings/$target" \
          >"$logs/$target.log" 2>&1 &
        pids+=("$!:$target")
      done
      for entry in "${pids[@]}"; do
        if wait "${entry%%:*}"; then
          echo "fuzz ${entry#*:}: $(grep -E '^#[0-9]+[[:space:]]+DONE' "$logs/${entry#*:}.log" | tail -1)"
        else
          failed+=("${entry#*:}")
        fi
      done
    done
    for target in "${failed[@]}"; do
      echo "=== fuzz $target failed; its output ends:" >&2
      tail -n 60 "$logs/$target.log" >&2
      echo "=== what it caught is in $build/findings/$target/" >&2
    done
    [ ${#failed[@]} -eq 0 ]
    ;;
  "" | -*)
    usage
    ;;
  *)
    target=$1
    seconds=${2:-1200}
    printf '%s\n' "${TARGETS[@]}" | grep -qx -- "$target" || usage
    build_targets
    home=${SORVANE_FUZZ_CORPUS:-$HOME/.cache/sorvane-fuzz}
    corpus=$home/$target
    status=0
    run_target "$target" "$seconds" "$corpus" "$home/$target-findings" || status=$?
    # The grown corpus, minimised: only inputs that add coverage stay.
    minimised=$(mktemp -d "$home/$target.min.XXXXXX")
    "$build/fuzz/fuzz_$target" -merge=1 "${FUZZ_OPTIONS[@]}" "$minimised" "$corpus" >/dev/null 2>&1 &&
      rm -rf "$corpus" && mv "$minimised" "$corpus" || rm -rf "$minimised"
    echo "fuzz $target: corpus $corpus ($(find "$corpus" -type f | wc -l) inputs)"
    exit "$status"
    ;;
esac
