#!/usr/bin/env bash
# Fingerprints a corpus of damaged pictures of every format three times, the
# first time under valgrind's memcheck, and fails when
#   - any value the fingerprints depend on was read from memory that nothing
#     wrote (memcheck's own errors),
#   - a file cut short is accepted instead of becoming an error line, or
#   - three runs give different fingerprints for the files they accept.
#
# Usage: damaged_pictures.sh CORPUS_TOOL SCAN_TOOL WORK_FOLDER
set -uo pipefail
corpus_tool=$1 scan=$2 work=$3
rm -rf "$work"
mkdir -p "$work/corpus"
"$corpus_tool" "$work/corpus" || { echo "could not write the corpus"; exit 1; }
echo "corpus: $(ls "$work/corpus" | wc -l) files"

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
  # Lines come in the order files finish; compare them as sets.
  sort "$work/out_$run.txt" >"$work/out_$run.sorted"
  grep '^\[ERROR\]' "$work/err_$run.txt" | sort >"$work/errors_$run.sorted"
done
for run in 2 3; do
  if ! cmp -s "$work/out_1.sorted" "$work/out_$run.sorted"; then
    echo "run $run gave other fingerprints than run 1:"
    diff "$work/out_1.sorted" "$work/out_$run.sorted" | head -20
    failed=1
  fi
done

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
