#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs each for FUZZ_SECONDS (default 30)
# from its seed corpus. A crash fails the run; its input is left in
# build/fuzz/crashes/ to be kept as a regression case in fuzz/corpus/.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh
need_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${FUZZ_PACKAGES[@]}"
seconds=${FUZZ_SECONDS:-30}

CC=clang CXX=clang++ cmake -S . -B build/fuzz -DKVX_FUZZ=ON -DKVX_TESTS=OFF -DKVX_BENCH=OFF -DKVX_WERROR=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
cmake --build build/fuzz -j "$(nproc)"

top=$PWD  # the targets run in folders of their own: every path is absolute
mkdir -p build/fuzz/crashes
# This run's own scratch folder: the targets make theirs inside it, and only
# it is removed at the end, whatever other runs on the machine are doing.
run=$(mktemp -d "${TMPDIR:-/tmp}/kvxwall-fuzz-run-XXXXXX")
trap 'rm -rf "$run"' EXIT
status=0
for dir in fuzz/corpus/*/; do
  name=$(basename "$dir")
  work=$top/build/fuzz/corpus-$name
  rm -rf "$work" && mkdir -p "$work"   # new inputs go here; the seeds stay as they are
  echo "== fuzz_$name for ${seconds}s"
  if ! TMPDIR=$run ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
      "$top/build/fuzz/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$top/build/fuzz/crashes/$name-" "$work" "$top/$dir" \
      >"build/fuzz/$name.log" 2>&1; then
    echo "fuzz_$name FAILED:"; tail -40 "build/fuzz/$name.log"; status=1
  else
    grep -E "stat::number_of_executed_runs|Done" "build/fuzz/$name.log" | head -2
  fi
done
exit $status
