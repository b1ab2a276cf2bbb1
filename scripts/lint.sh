#!/usr/bin/env bash
# The project's own checks on its code: clang-format (.clang-format),
# clang-tidy (.clang-tidy, on the sources of the build in $1, default
# build/test, which must have compile_commands.json) and the layers'
# include graph.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/test}
mapfile -t code < <(git ls-files 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' 'bench/*.cpp' 'fuzz/*.cpp' 'fuzz/*.h')
clang-format --dry-run -Werror "${code[@]}"
mapfile -t sources < <(git ls-files 'src/*.cpp')
printf '%s\n' "${sources[@]}" |
  xargs -P "$(nproc)" -n 4 clang-tidy -p "$build" --quiet --extra-arg=-Wno-unknown-warning-option 2>/dev/null |
  { if grep -E "(warning|error):"; then exit 1; fi; }
bash scripts/layers.sh
echo "lint: clean"
