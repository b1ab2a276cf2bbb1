#!/usr/bin/env bash
# Builds the door in release mode and prints the benchmark report: bytes on
# the wire, line times, start-up, memory, the wall file's speed, the shared
# wall's import, and a network of BBSes sharing the wall.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh
need_packages "${BUILD_PACKAGES[@]}" libbenchmark-dev libncurses-dev crashmail binkd python3
cmake -S . -B build/bench -DKVX_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/bench -j "$(nproc)" >/dev/null
build/bench/bench/report build/bench/kvxwall build/bench/bench/trivial
echo
echo "CPU cost of the kit's hot paths (Google Benchmark)"
build/bench/bench/render_bench --benchmark_min_time=0.2
echo
bash bench/network.sh build/bench
