#!/usr/bin/env bash
# The Windows build: cross-builds every target with MinGW-w64 and the
# toolchain bundle (Qt and every library we link, built for Windows), with
# warnings as errors, and runs every test through ctest under Wine. The
# action log's code-page test runs once more under a second ANSI code page.
# Called by scripts/test.sh after scripts/install-deps.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc 2>/dev/null || echo 2)
rm -rf build/windows
# shellcheck source=scripts/lib/windows-toolchain.sh
. scripts/lib/windows-toolchain.sh
unpack_windows_toolchain

cmake -S . -B build/windows -G Ninja -DSORVANE_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$bundle/mingw-toolchain.cmake"
cmake --build build/windows -j "$jobs"

# Wine prefixes of this run's own, under the unpacked bundle; their servers
# are stopped however the run ends.
export WINTOOL_WINEPREFIX=$bundle/wineprefix
trap 'stop_wine "$bundle/wineprefix" "$bundle/wineprefix-1251" "$bundle/wineprefix-x11"' EXIT
export QT_QPA_PLATFORM=offscreen
# Wine takes the ANSI code page from the locale, and the encoding of names on
# disk from its character set: a locale that is not installed would leave
# names ASCII. C.UTF-8 gives code page 1252 (Western European).
env LC_ALL=C.UTF-8 SORVANE_TEST_CODE_PAGE=1252 \
  ctest --test-dir build/windows --output-on-failure -j "$jobs"

# Code page 1251 (Cyrillic), in a prefix of its own so that nothing else
# sees the change; only the code-page test, whose names are ASCII, runs
# there, since Debian's ru_RU.UTF-8 locale need not be installed.
export WINTOOL_WINEPREFIX=$bundle/wineprefix-1251
env LC_ALL=ru_RU.UTF-8 SORVANE_TEST_CODE_PAGE=1251 \
  ctest --test-dir build/windows --output-on-failure -R 'WindowsActionLog\.'
