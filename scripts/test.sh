#!/usr/bin/env bash
# Builds everything (warnings are errors), checks the code's format, its
# clang-tidy findings and its layers, and runs every test: once as built, once under
# AddressSanitizer and UndefinedBehaviorSanitizer, then each fuzz target for
# a bounded time under the same sanitizers.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh
need_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${FUZZ_PACKAGES[@]}"
jobs=$(nproc)
passed=0

# Runs ctest on a build folder and counts its tests (ctest fails the script
# on any failure).
run_tests() {
  local log
  log=$(mktemp)
  ctest --test-dir "$1" --output-on-failure -j "$jobs" | tee "$log"
  passed=$((passed + $(sed -n 's/.*tests passed, 0 tests failed out of \([0-9]*\).*/\1/p' "$log")))
  rm -f "$log"
}

cmake -S . -B build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVX_WERROR=ON -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
cmake --build build/test -j "$jobs"
bash scripts/lint.sh build/test
run_tests build/test

cmake -S . -B build/sanitize -DCMAKE_BUILD_TYPE=Debug -DKVX_SANITIZE=ON -DKVX_BENCH=OFF -DKVX_WERROR=ON
cmake --build build/sanitize -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_tests build/sanitize

bash scripts/fuzz.sh
passed=$((passed + $(ls -d fuzz/corpus/*/ | wc -l)))
echo
echo "tests: $passed passed, 0 failed"
