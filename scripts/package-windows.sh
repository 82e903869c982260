#!/usr/bin/env bash
# Makes the Windows installer and the portable zip with CPack from the
# cross-built tree in build/windows:
#   build/windows-package/Sorvane-VERSION-win64.exe   (NSIS installer)
#   build/windows-package/Sorvane-VERSION-win64.zip   (the same files)
# What goes into them: cmake/windows_install.cmake.
#
# CI runs it after scripts/test-windows.sh, whose build it packages as it is
# (only what changed since is rebuilt). Alone, on a machine without that
# build, it unpacks the toolchain bundle and builds the two programs first.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh package

build=build/windows
out=build/windows-package
jobs=$(nproc 2>/dev/null || echo 2)

if [ ! -f "$build/CMakeCache.txt" ]; then
  # shellcheck source=scripts/lib/windows-toolchain.sh
  . scripts/lib/windows-toolchain.sh
  unpack_windows_toolchain
  # The same build type as CI's, so that both make the same packages.
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="$bundle/mingw-toolchain.cmake" \
    -DSORVANE_BUILD_TESTS=OFF -DSORVANE_BUILD_BENCH=OFF
fi
# Only the two programs: the tests and tools in a CI build are not shipped.
cmake --build "$build" -j "$jobs" --target sorvane sorvane-scan

# CPack installs the files once for each package, and strip stamps every
# program and DLL it strips with the time: one time for all, the last
# commit's, makes the installer's files and the zip's the same, and the same
# again in another build of this commit.
SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || date +%s)}
export SOURCE_DATE_EPOCH

rm -rf "$out"
cpack --config "$build/CPackConfig.cmake" -B "$out" -G "NSIS;ZIP"
# CPack's staging folders are not needed once the two files are made.
rm -rf "$out/_CPack_Packages"
ls -l "$out"/Sorvane-*-win64.exe "$out"/Sorvane-*-win64.zip
