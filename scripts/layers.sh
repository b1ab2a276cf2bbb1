#!/usr/bin/env bash
# The include graph between the door's layers: the kit (src/doorkit), the
# data layer (src/wall) and the screens (src/flow), and between the files of
# each layer. Prints each edge between layers with its count of includes;
# exits 1 when an include goes up a layer, reaches another folder by a
# relative path, or the files of one layer include each other in a circle
# (a file and its header count as one). The build runs it before it
# compiles the layers (with -q: only what is wrong is printed), and the
# tests run it too.
set -euo pipefail
quiet=${1:-}
cd "$(dirname "$0")/.."
declare -A rank=([doorkit]=0 [wall]=1 [flow]=2)
declare -A edges=()   # "from -> to" between layers: how many includes
declare -A deps=()    # a file's module (layer/name): the modules of its layer it includes
status=0
for file in src/*/*.h src/*/*.cpp; do
  from=$(basename "$(dirname "$file")")
  base=$(basename "$file")
  module="$from/${base%.*}"
  while IFS= read -r inc; do
    case "$inc" in
      */../*|../*) echo "relative include in $file: $inc"; status=1; continue ;;
      */*) to=${inc%%/*} ;;
      *) to=$from ;;
    esac
    [ -n "${rank[$to]+x}" ] || continue
    if [ "$to" = "$from" ]; then
      target="$to/$(basename "${inc%.*}")"
      [ "$target" = "$module" ] || deps[$module]+=" $target"
      continue
    fi
    edges["$from -> $to"]=$(( ${edges["$from -> $to"]:-0} + 1 ))
    if [ "${rank[$to]}" -gt "${rank[$from]}" ]; then
      echo "upward include in $file: $inc"
      status=1
    fi
  done < <(sed -n 's/^#include "\(.*\)".*/\1/p' "$file")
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
  [ $status -eq 0 ] && echo "no cycle, no upward edge: doorkit <- wall <- flow"
fi
exit $status
