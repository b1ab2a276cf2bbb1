#!/usr/bin/env bash
# The include graph between the door's layers: the kit (src/doorkit), the
# data layer (src/wall) and the screens (src/flow), and between the files of
# each layer, in every subfolder. Prints each edge between layers with its
# count of includes; exits 1 when an include goes up a layer or reaches
# another folder by a relative path, when the files of one layer include
# each other in a circle (a file and its header count as one), when a file
# outside the kit includes any of its headers but doorkit/doorkit.h, when a
# kit file includes doorkit/doorkit.h (which gathers every kit file's
# operations, and would hide a call between two of them), or when a
# .cpp has no header of its own (all but main.cpp: what a file gives the
# others is declared in its header, so the circle check sees every call
# between files). Includes count however they are spaced. The build runs it
# before it compiles the layers (with -q: only what is wrong is printed),
# and the tests run it too, on planted trees as well (-C DIR: the tree in
# DIR instead of this one).
set -euo pipefail
quiet=
root="$(dirname "$0")/.."
while [ $# -gt 0 ]; do
  case "$1" in
    -q) quiet=-q ;;
    -C) root=$2; shift ;;
    *) echo "usage: layers.sh [-q] [-C DIR]" >&2; exit 2 ;;
  esac
  shift
done
cd "$root"
declare -A rank=([doorkit]=0 [wall]=1 [flow]=2)
declare -A edges=()   # "from -> to" between layers: how many includes
declare -A deps=()    # a file's module (its path below src/ without extension): the modules of its layer it includes
status=0
mapfile -t files < <(find src -type f \( -name '*.h' -o -name '*.cpp' \) | sort)
for file in "${files[@]}"; do
  rel=${file#src/}
  from=${rel%%/*}
  module=${rel%.*}
  if [ "${file##*.}" = cpp ] && [ "$file" != src/flow/main.cpp ] && [ ! -f "${file%.cpp}.h" ]; then
    echo "no header of its own for $file"
    status=1
  fi
  while IFS= read -r inc; do
    case "$inc" in
      */../*|../*|./*|*/./*) echo "relative include in $file: $inc"; status=1; continue ;;
      */*) to=${inc%%/*}; target=${inc%.*} ;;
      *) to=$from; target="$(dirname "$rel")/${inc%.*}" ;;
    esac
    [ -n "${rank[$to]+x}" ] || continue
    # The kit's own headers are its inside: the other layers see only
    # doorkit/doorkit.h.
    if [ "$to" = doorkit ] && [ "$from" != doorkit ] && [ "$inc" != doorkit/doorkit.h ]; then
      echo "include of the kit's inside in $file: $inc (only doorkit/doorkit.h)"
      status=1
    fi
    # Inside the kit, a file includes the headers of the files it calls,
    # never the one that gathers them all: so every call between two kit
    # files is an edge the circle check sees.
    if [ "$from" = doorkit ] && [ "$inc" = doorkit/doorkit.h ]; then
      echo "include of doorkit/doorkit.h inside the kit in $file: include the header of the file called"
      status=1
    fi
    if [ "$to" = "$from" ]; then
      [ "$target" = "$module" ] || deps[$module]+=" $target"
      continue
    fi
    edges["$from -> $to"]=$(( ${edges["$from -> $to"]:-0} + 1 ))
    if [ "${rank[$to]}" -gt "${rank[$from]:-0}" ]; then
      echo "upward include in $file: $inc"
      status=1
    fi
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done

# A circle between the files of one layer: a depth-first walk that meets a
# module it is still inside.
declare -A state=()  # 1: being walked, 2: done
walk() {
  local m=$1 d
  state[$m]=1
  for d in ${deps[$m]:-}; do
    if [ "${state[$d]:-0}" = 1 ]; then
      echo "include cycle in src/: $m -> $d -> ... -> $m"
      status=1
    elif [ "${state[$d]:-0}" = 0 ]; then
      walk "$d"
    fi
  done
  state[$m]=2
}
for m in "${!deps[@]}"; do [ "${state[$m]:-0}" = 0 ] && walk "$m"; done

if [ "$quiet" != -q ]; then
  for edge in "${!edges[@]}"; do echo "$edge  (${edges[$edge]} includes)"; done | sort
  [ $status -eq 0 ] && echo "no cycle, no upward edge, a header for every file: doorkit <- wall <- flow"
fi
exit $status
