#!/usr/bin/env bash
# Installs the Debian 12 packages that one group of the scripts needs:
#   install-deps.sh run      building and running the program (scripts/run.sh)
#   install-deps.sh [test]   also every test (scripts/test.sh): the tests' tools,
#                            the Windows cross-build and Wine, the fuzz targets'
#                            clang, the layout check
#   install-deps.sh package  also building and checking the Debian package and
#                            the Windows installer and zip (scripts/package.sh,
#                            scripts/check-package.sh, scripts/package-windows.sh,
#                            scripts/check-windows-package.sh)
# Packages already installed are skipped; nothing is fetched when all are there.
# Run it as yourself: apt-get alone runs as root, through sudo.
set -euo pipefail
# shellcheck source=scripts/lib/apt.sh
. "$(dirname "$0")/lib/apt.sh"

RUN=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-image-formats-plugins libgl-dev
  libheif-dev libde265-dev libraw-dev libjpeg62-turbo-dev libglib2.0-dev libpng-dev libwebp-dev libtiff-dev
  # The window's font, where no desktop brought one.
  fonts-dejavu-core
)
TEST=(
  libgtest-dev xvfb xauth imagemagick valgrind libheif-examples
  # The benchmarks' bare decoders and their JPEG baseline.
  libturbojpeg0-dev libjpeg-turbo-progs
  # The Windows build: MinGW-w64 with posix threads, Qt's host tools for the
  # bundle's Qt, and Wine to run its tests.
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix qt6-base-dev-tools wine wine64 xz-utils
  # The fuzz targets: clang with libFuzzer and the sanitizers' runtime, and
  # LLVM's symbolizer for readable stacks.
  clang-14 libclang-rt-14-dev llvm-14
  # The layout check of scripts/test.sh.
  clang-format
)
PACKAGE=(
  dpkg-dev file help2man gzip
  lintian desktop-file-utils appstream
  man-db bsdextrautils bash-completion x11-utils xdotool
  # The checks read sorvane-scan's JSON reports.
  jq
  # The Windows packages' time stamps are the last commit's.
  git
  # The Windows installer is made with NSIS; its check unpacks the zip and
  # reads the Start menu shortcut (lnkinfo).
  nsis unzip liblnk-utils
)
group=${1:-test}
case "$group" in
  run) PACKAGES=("${RUN[@]}") ;;
  test) PACKAGES=("${RUN[@]}" "${TEST[@]}") ;;
  package) PACKAGES=("${RUN[@]}" "${TEST[@]}" "${PACKAGE[@]}") ;;
  *)
    echo "usage: $0 [run | test | package]" >&2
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
  echo "All the packages that '$group' needs are installed."
  exit 0
fi

echo "Installing: ${missing[*]}"
apt_update
apt_get install -y -qq --no-install-recommends "${missing[@]}"
