#!/usr/bin/env bash
# Installs what is missing, checks the C++ layout with clang-format, builds
# from scratch with warnings as errors and runs every test; then does the same
# in a build with AddressSanitizer and UndefinedBehaviorSanitizer, runs every
# fuzz target for a bounded time, and builds and tests for Windows under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test

jobs=$(nproc 2>/dev/null || echo 2)
export QT_QPA_PLATFORM=offscreen
# Tests must never touch a real desktop's trash or settings.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config" XDG_CACHE_HOME="$scratch/cache"
export XDG_RUNTIME_DIR="$scratch/runtime"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

run_suite() {
  local dir=$1; shift
  rm -rf "$dir"
  cmake -S . -B "$dir" -G Ninja -DSORVANE_WERROR=ON "$@"
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

echo "=== Code style (clang-format, as .clang-format says) ==="
find engine app cli tests bench tools fuzz -type f \( -name '*.cpp' -o -name '*.h' \) -print0 |
  sort -z | xargs -0 clang-format --dry-run --Werror

echo "=== Build and test (warnings as errors) ==="
run_suite build/ci -DCMAKE_BUILD_TYPE=RelWithDebInfo

echo "=== Build and test (AddressSanitizer + UndefinedBehaviorSanitizer) ==="
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
run_suite build/asan -DCMAKE_BUILD_TYPE=Debug -DSORVANE_SANITIZE=ON -DSORVANE_BUILD_BENCH=OFF

echo "=== Fuzz targets (libFuzzer, a bounded run of each) ==="
rm -rf build/fuzz
scripts/fuzz.sh --ci

echo "=== Windows build and test under Wine (warnings as errors) ==="
scripts/test-windows.sh
