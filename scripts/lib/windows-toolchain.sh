# shellcheck shell=bash
# Sourced by the Windows scripts: the toolchain bundle (MinGW-w64, Qt and
# every library built for Windows), unpacked into build/mingw-qt6.4.2-deps,
# the folder `bundle` names, and the Wine prefixes its programs run in.
#
# The bundle's archive lives beside the project, in shared/windows-toolchain;
# SORVANE_WINDOWS_TOOLCHAIN names another folder that holds it.

sorvane_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
bundle=$sorvane_root/build/mingw-qt6.4.2-deps

# unpack_windows_toolchain: unpacks the archive into $bundle, afresh.
unpack_windows_toolchain() {
  local archive_name=mingw-qt6.4.2-deps.tar.xz
  local toolchain_dir=${SORVANE_WINDOWS_TOOLCHAIN:-$sorvane_root/../shared/windows-toolchain}
  if [ ! -f "$toolchain_dir/$archive_name" ]; then
    echo "$0: $archive_name not found in $toolchain_dir; set SORVANE_WINDOWS_TOOLCHAIN to its folder" >&2
    exit 1
  fi
  rm -rf "$bundle"
  mkdir -p "$sorvane_root/build"
  tar -xJf "$toolchain_dir/$archive_name" -C "$sorvane_root/build"
}

# stop_wine PREFIX...: stops the Wine server of each prefix that exists, and
# with it every program still running there.
stop_wine() {
  local prefix
  for prefix in "$@"; do
    [ -d "$prefix" ] && WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
  done
}
