#!/usr/bin/env bash
# The project's own checks on its code: clang-format (.clang-format),
# clang-tidy (.clang-tidy, on every source and the headers they include:
# those of the build in $1, default build/test, which must have
# compile_commands.json, and the fuzz targets) and the layers' include
# graph, and the files' length.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/test}
mapfile -t code < <(git ls-files 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' 'bench/*.cpp' 'fuzz/*.cpp' 'fuzz/*.h')
clang-format --dry-run -Werror "${code[@]}"
# clang-tidy on every source, each with the build it is compiled in (the
# fuzz targets are configured, not built, for their compile commands), and
# the project's headers with them.
tidy() {
  xargs -P "$(nproc)" -n 4 clang-tidy -p "$1" --quiet --extra-arg=-Wno-unknown-warning-option 2>/dev/null
}
if [ ! -f build/fuzz/compile_commands.json ]; then
  CC=clang CXX=clang++ cmake -S . -B build/fuzz -DKVX_FUZZ=ON -DKVX_TESTS=OFF -DKVX_BENCH=OFF -DKVX_WERROR=ON \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
fi
{
  git ls-files 'src/*.cpp' 'tests/*.cpp' 'bench/*.cpp' | grep -v '^tests/doorkit/printf_misuse.cpp$' | tidy "$build"
  git ls-files 'fuzz/*.cpp' | tidy build/fuzz
} | { if grep -E "(warning|error):"; then exit 1; fi; }
bash scripts/layers.sh
# No file of src/ past 450 lines: one that grows past it does more than one job.
long=$(git ls-files 'src/*.cpp' 'src/*.h' | xargs wc -l | awk '$2 != "total" && $1 > 450 {print $2 " (" $1 " lines)"}')
[ -z "$long" ] || { echo "files over 450 lines: $long"; exit 1; }
echo "lint: clean"
