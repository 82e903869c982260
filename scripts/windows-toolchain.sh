# Sourced by the Windows scripts: unpack_windows_toolchain unpacks the
# toolchain bundle (MinGW-w64, Qt and every library built for Windows) into
# build/mingw-qt6.4.2-deps, afresh, and sets `bundle` to that folder. The
# bundle lives beside the project (shared/windows-toolchain); another place
# can be named with SORVANE_WINDOWS_TOOLCHAIN.
unpack_windows_toolchain() {
  local archive_name=mingw-qt6.4.2-deps.tar.xz toolchain_dir=${SORVANE_WINDOWS_TOOLCHAIN:-}
  if [ -z "$toolchain_dir" ]; then
    for candidate in ../shared/windows-toolchain /work/shared/windows-toolchain; do
      if [ -f "$candidate/$archive_name" ]; then toolchain_dir=$candidate; break; fi
    done
  fi
  if [ -z "$toolchain_dir" ] || [ ! -f "$toolchain_dir/$archive_name" ]; then
    echo "$0: $archive_name not found; set SORVANE_WINDOWS_TOOLCHAIN to its folder" >&2
    exit 1
  fi
  bundle=$PWD/build/mingw-qt6.4.2-deps
  rm -rf "$bundle"
  mkdir -p build
  tar -xJf "$toolchain_dir/$archive_name" -C build
}
