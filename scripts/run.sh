#!/usr/bin/env bash
# Installs what building and running the program needs and is missing (no
# test or packaging tools), builds the program and starts it. Run it as
# yourself: it asks for sudo only to install packages.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh run
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DSORVANE_BUILD_TESTS=OFF \
  -DSORVANE_BUILD_BENCH=OFF
cmake --build build/release --target sorvane sorvane-scan
exec build/release/app/sorvane "$@"
