#!/usr/bin/env bash
# Fingerprints damaged pictures three times, the first time under valgrind's
# memcheck: a corpus of every format the reading stage knows (intact files,
# copies cut short, copies with bytes changed), every input that the picture
# fuzz targets once caught (tests/fuzz_inputs/picture_*), and the fuzz
# targets' first corpora (make_fuzz_seeds). It fails when
#   - any value the fingerprints depend on was read from memory that nothing
#     wrote (memcheck's own errors),
#   - a file cut short is accepted instead of becoming an error line,
#   - a file gives neither a fingerprint nor an error line, or
#   - the three runs give different fingerprints or different error lines:
#     one file, one answer.
#
# Usage: damaged_pictures.sh CORPUS_TOOL SEEDS_TOOL FUZZ_INPUTS SCAN_TOOL WORK_FOLDER
set -uo pipefail
corpus_tool=$1 seeds_tool=$2 fuzz_inputs=$3 scan=$4 work=$5
rm -rf "$work"
mkdir -p "$work/corpus" "$work/seeds"
"$corpus_tool" "$work/corpus" || { echo "could not write the corpus"; exit 1; }
"$seeds_tool" "$work/seeds" >/dev/null || { echo "could not write the fuzz seeds"; exit 1; }

# The extension that each picture fuzz target gives its files, which the scan
# also picks pictures by.
extension_of_target() {
  case $1 in
    picture_jpeg) echo jpg ;;
    picture_*) echo "${1#picture_}" ;;
  esac
}
# Copies the files of every picture_* folder under $1 into corpus/$2/, each
# named for its folder and with that target's extension.
gather() {
  local target name
  for folder in "$1"/picture_*/; do
    target=$(basename "$folder")
    mkdir -p "$work/corpus/$2/$target"
    for file in "$folder"*; do
      [ -f "$file" ] || continue
      name=$(basename "$file")
      cp "$file" "$work/corpus/$2/$target/${name%.*}.$(extension_of_target "$target")"
    done
  done
}
gather "$fuzz_inputs" kept
gather "$work/seeds" seeds
files=$(find "$work/corpus" -type f | wc -l)
echo "corpus: $files files ($(find "$work/corpus/kept" -type f | wc -l) kept inputs," \
     "$(find "$work/corpus/seeds" -type f | wc -l) fuzz seeds)"

failed=0
for run in 1 2 3; do
  checker=()
  if [ "$run" -eq 1 ]; then
    checker=(valgrind --quiet --error-exitcode=99 --track-origins=no
             --log-file="$work/memcheck_$run.txt")
  fi
  "${checker[@]}" "$scan" --fingerprints "$work/corpus" >"$work/out_$run.txt" 2>"$work/err_$run.txt"
  rc=$?
  if [ "$rc" -eq 99 ]; then
    echo "run $run: memcheck found errors:"
    grep -m 40 -E '^==[0-9]+== ' "$work/memcheck_$run.txt"
    failed=1
  elif [ "$rc" -ne 0 ]; then
    echo "run $run: the scan exited with $rc"
    cat "$work/err_$run.txt"
    failed=1
  fi
  # Lines come in the order files finish; compare them as sets, without the
  # modification time.
  sed 's/,"mod_date":[^,}]*//' "$work/out_$run.txt" | sort >"$work/out_$run.sorted"
  grep '^\[ERROR\]' "$work/err_$run.txt" | sort >"$work/errors_$run.sorted"
done
for run in 2 3; do
  for kind in out errors; do
    if ! cmp -s "$work/${kind}_1.sorted" "$work/${kind}_$run.sorted"; then
      echo "run $run gave other $kind than run 1:"
      diff "$work/${kind}_1.sorted" "$work/${kind}_$run.sorted" | head -20
      failed=1
    fi
  done
done

# Every file gets its line: a fingerprint or an error.
answered=$(( $(grep -c '"path"' "$work/out_1.sorted") + $(wc -l <"$work/errors_1.sorted") ))
if [ "$answered" -ne "$files" ]; then
  echo "$files files, but $answered fingerprints and error lines"
  failed=1
fi

# Per format: intact files are read, cut ones are errors.
printf '%-14s %-8s %s\n' format intact "cut files accepted"
for intact in "$work"/corpus/intact.*; do
  format=${intact##*/intact.}
  state=ok
  grep -qF "\"$intact\"" "$work/out_1.sorted" || state=REFUSED
  accepted=$(grep -oE "cut_[0-9]+\.$(printf '%s' "$format" | sed 's/\./\\./g')\"" \
             "$work/out_1.sorted" | tr -d '"' | tr '\n' ' ')
  printf '%-14s %-8s %s\n' "$format" "$state" "${accepted:-none}"
  if [ "$state" != ok ] || [ -n "$accepted" ]; then failed=1; fi
done
echo "error lines: $(wc -l <"$work/errors_1.sorted")"
[ "$failed" -eq 0 ] && echo "PASS" || echo "FAIL"
exit "$failed"
