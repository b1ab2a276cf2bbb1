#!/usr/bin/env bash
# Builds the door and takes a local call on this terminal. The wall files
# live in run/ beside the checkout. Extra arguments go to the door
# (for example: -name "Your Name").
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh
need_packages "${BUILD_PACKAGES[@]}"
cmake -S . -B build/door -DKVX_TESTS=OFF -DKVX_BENCH=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/door -j "$(nproc)" >/dev/null
mkdir -p run
cd run
exec ../build/door/kvxwall -local "$@"
