#!/usr/bin/env bash
# Runs the test command as CI may meet it on a small machine: pinned to two
# cores with two busy processes beside it, ROUNDS times in a row (default
# 10). Each round builds as needed and runs the release and the sanitizer
# suites and the fuzz targets (FUZZ_SECONDS each, default 5 here). Stops at
# the first round that fails.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${ROUNDS:-10}
export FUZZ_SECONDS=${FUZZ_SECONDS:-5}
cores=${CORES:-0,1}

busy=()
stop_busy() { kill "${busy[@]}" 2>/dev/null || true; }
trap stop_busy EXIT
for _ in 1 2; do
  taskset -c "$cores" sh -c 'while :; do :; done' &
  busy+=($!)
done

mkdir -p build
for round in $(seq 1 "$rounds"); do
  echo "== round $round of $rounds (cores $cores, two busy processes)"
  if ! taskset -c "$cores" bash scripts/test.sh >"build/busy-round-$round.log" 2>&1; then
    echo "round $round FAILED; its output:"
    tail -60 "build/busy-round-$round.log"
    exit 1
  fi
  tail -1 "build/busy-round-$round.log"
done
echo "all $rounds rounds passed"
