#!/usr/bin/env bash
# The project's own checks catch what they are there for: each fault is
# planted in a copy of the source tree, and the check must fail on it (and
# pass on the copy as it is).
#   tests/checks_test.sh layers     the include graph (scripts/layers.sh)
#   tests/checks_test.sh tidy       clang-tidy sees every header of src/
set -euo pipefail
cd "$(dirname "$0")/.."
source=$PWD
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fresh() {
  rm -rf "$work/tree"
  mkdir -p "$work/tree"
  cp -r "$source/src" "$source/scripts" "$source/.clang-tidy" "$work/tree/"
}

# `expect_fail WHAT TEXT COMMAND...`: the command fails and says TEXT.
expect_fail() {
  local what=$1 text=$2
  shift 2
  local out
  if out=$("$@" 2>&1); then
    echo "not caught: $what"
    exit 1
  fi
  grep -q -- "$text" <<<"$out" || { echo "caught, but not said ($text): $what"; echo "$out"; exit 1; }
  echo "caught: $what"
}

layers() {
  fresh
  bash "$work/tree/scripts/layers.sh" -q -C "$work/tree" || { echo "the tree as it is fails"; exit 1; }

  fresh  # two kit files that include each other
  sed -i '0,/^#include "doorkit\/screen.h"/s//#include "doorkit\/screen.h"\n#include "doorkit\/output.h"/' "$work/tree/src/doorkit/kit.h"
  expect_fail "a circle between two kit files" "include cycle" bash "$work/tree/scripts/layers.sh" -q -C "$work/tree"

  fresh  # a relative include, spaced out
  sed -i '0,/^#include/s//#  include "..\/flow\/text.h"\n#include/' "$work/tree/src/wall/words.cpp"
  expect_fail 'a spaced "#  include "../flow/text.h""' "relative include" bash "$work/tree/scripts/layers.sh" -q -C "$work/tree"

  fresh  # a file in a new subfolder that reaches up a layer
  mkdir -p "$work/tree/src/wall/extra"
  printf '#pragma once\n#include "flow/text.h"\n' >"$work/tree/src/wall/extra/reach.h"
  printf '#include "wall/extra/reach.h"\n' >"$work/tree/src/wall/extra/reach.cpp"
  expect_fail "a subfolder's file reaching up" "upward include in src/wall/extra/reach.h" \
    bash "$work/tree/scripts/layers.sh" -q -C "$work/tree"

  fresh  # a call between two kit files that goes round: the output calls the loop, which calls the output
  sed -i '0,/^#include "doorkit\/kit.h"/s//#include "doorkit\/kit.h"\n#include "doorkit\/loop.h"/' \
    "$work/tree/src/doorkit/output.cpp"
  expect_fail "od_pause called from the output" "include cycle" bash "$work/tree/scripts/layers.sh" -q -C "$work/tree"

  fresh  # a kit file hiding its calls behind the header that gathers them all
  sed -i '0,/^#include "doorkit\/control.h"/s//#include "doorkit\/doorkit.h"/' "$work/tree/src/doorkit/output.cpp"
  expect_fail "doorkit.h included inside the kit" "include of doorkit/doorkit.h inside the kit" \
    bash "$work/tree/scripts/layers.sh" -q -C "$work/tree"

  fresh  # the data layer reaching into the kit's inside
  sed -i '0,/^#include "doorkit\/doorkit.h"/s//#include "doorkit\/doorkit.h"\n#include "doorkit\/kit.h"/' \
    "$work/tree/src/wall/walllog.cpp"
  expect_fail "the data layer including doorkit/kit.h" "include of the kit's inside in src/wall/walllog.cpp" \
    bash "$work/tree/scripts/layers.sh" -q -C "$work/tree"

  fresh  # a .cpp that gives the others functions with no header
  printf 'int lonely() { return 1; }\n' >"$work/tree/src/wall/lonely.cpp"
  expect_fail "a .cpp without its header" "no header of its own for src/wall/lonely.cpp" \
    bash "$work/tree/scripts/layers.sh" -q -C "$work/tree"
}

# clang-tidy over one source that includes every header of src/, seen the
# way the build sees them: through each layer's include root (a folder of
# links, as CMake makes), so that the header filter must not depend on the
# build folder's name.
tidy_all_headers() {
  local tree=$1 roots=$1/some-build/layers tu=$1/all_headers.cpp
  for layer in doorkit wall flow; do
    mkdir -p "$roots/$layer"
    ln -sfn "$tree/src/$layer" "$roots/$layer/$layer"
  done
  (cd "$tree/src" && find . -name '*.h' | sort | sed 's|^\./\(.*\)|#include "\1"|') >"$tu"
  clang-tidy --quiet "$tu" -- -std=c++17 -I"$roots/flow" -I"$roots/wall" -I"$roots/doorkit" 2>&1
}

tidy() {
  fresh
  tidy_all_headers "$work/tree" >/dev/null || { echo "the tree as it is fails"; tidy_all_headers "$work/tree"; exit 1; }
  for header in src/doorkit/screen.h src/wall/moderate.h src/flow/text.h; do
    fresh
    printf '\ninline int planted(int x) {\n  if (x > 0)\n    return 1;\n  else\n    return 1;\n}\n' >>"$work/tree/$header"
    expect_fail "an if with two identical branches in $header" "bugprone-branch-clone" tidy_all_headers "$work/tree"
  done
}

case "${1:-}" in
  layers) layers ;;
  tidy) tidy ;;
  *) echo "usage: checks_test.sh layers|tidy" >&2; exit 2 ;;
esac
