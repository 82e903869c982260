#!/usr/bin/env bash
# Installs what is missing, builds a Release in build/package with Debian's
# hardening flags and makes the Debian package there:
#   build/package/sorvane_VERSION-REVISION_ARCH.deb
# Install it with: sudo apt-get install ./build/package/sorvane_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh package

dir=build/package
# The compiler and linker flags Debian builds its own packages with.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
LDFLAGS="$(dpkg-buildflags --get LDFLAGS)"
export CXXFLAGS LDFLAGS

rm -rf "$dir"
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DSORVANE_BUILD_TESTS=OFF -DSORVANE_BUILD_BENCH=OFF
cmake --build "$dir" -j "$(nproc 2>/dev/null || echo 2)"
(cd "$dir" && cpack -G DEB)
ls -l "$dir"/sorvane_*.deb
