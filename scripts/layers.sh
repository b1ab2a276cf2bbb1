#!/usr/bin/env bash
# The include graph between the door's layers: the kit (src/doorkit), the
# data layer (src/wall) and the screens (src/flow). Prints each edge with
# its count of includes; exits 1 when an include goes up a layer or reaches
# another folder by a relative path. The build enforces the same (each
# layer's include root holds only itself and the layers below it).
set -euo pipefail
cd "$(dirname "$0")/.."
declare -A rank=([doorkit]=0 [wall]=1 [flow]=2)
declare -A edges=()
status=0
for file in src/*/*.h src/*/*.cpp; do
  from=$(basename "$(dirname "$file")")
  while IFS= read -r inc; do
    case "$inc" in
      */../*|../*) echo "relative include in $file: $inc"; status=1; continue ;;
      */*) to=${inc%%/*} ;;
      *) to=$from ;;
    esac
    [ -n "${rank[$to]+x}" ] || continue
    [ "$to" = "$from" ] && continue
    edges["$from -> $to"]=$(( ${edges["$from -> $to"]:-0} + 1 ))
    if [ "${rank[$to]}" -gt "${rank[$from]}" ]; then
      echo "upward include in $file: $inc"
      status=1
    fi
  done < <(sed -n 's/^#include "\(.*\)".*/\1/p' "$file")
done
for edge in "${!edges[@]}"; do echo "$edge  (${edges[$edge]} includes)"; done | sort
[ $status -eq 0 ] && echo "no cycle, no upward edge: doorkit <- wall <- flow"
exit $status
