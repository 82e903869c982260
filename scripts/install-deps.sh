#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing need;
# with --packaging also those that building and checking the Debian package
# (scripts/package.sh, scripts/check-package.sh) and the Windows installer and
# zip (scripts/package-windows.sh, scripts/check-windows-package.sh) need.
# Packages already installed are skipped; nothing is fetched when all are there.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev qt6-image-formats-plugins libgl-dev
  libheif-dev libraw-dev libjpeg62-turbo-dev libturbojpeg0-dev libjpeg-turbo-progs
  libglib2.0-dev libpng-dev libwebp-dev libtiff-dev
  libgtest-dev xvfb xauth imagemagick fonts-dejavu-core valgrind libheif-examples
  # The Windows build: MinGW-w64 with posix threads, Qt's host tools for the
  # bundle's Qt, and Wine to run its tests.
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix qt6-base-dev-tools wine wine64 xz-utils
  # The fuzz targets: clang with libFuzzer and the sanitizers' runtime, and
  # LLVM's symbolizer for readable stacks.
  clang-14 libclang-rt-14-dev llvm-14
  # The layout check of scripts/test.sh.
  clang-format
)
PACKAGING=(
  dpkg-dev file help2man gzip
  lintian desktop-file-utils appstream
  man-db bsdextrautils bash-completion x11-utils xdotool
  # The Windows installer is made with NSIS; its check unpacks the zip and
  # reads the Start menu shortcut (lnkinfo).
  nsis unzip liblnk-utils
)
case "${1:-}" in
  "") ;;
  --packaging) PACKAGES+=("${PACKAGING[@]}") ;;
  *)
    echo "usage: $0 [--packaging]" >&2
    exit 2
    ;;
esac

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "All build and test packages are installed."
  exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
