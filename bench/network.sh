#!/usr/bin/env bash
# Figures of a network of BBSes sharing one wall (tests/network_test.py):
# for 6, 12 and 24 systems, a hub and cross-links set up from the README,
# three rounds of an entry added on every system, every system's events in
# the same second: the event passes after the last round until every wall
# has every entry, the messages carried over links for each entry, and the
# time of a round's pass.
#   bench/network.sh BUILD_DIR_WITH_KVXWALL [SYSTEMS...]
set -euo pipefail
cd "$(dirname "$0")/.."
door_dir=$1
shift
sizes=("${@:-6 12 24}")
echo "A network of BBSes (crashmail and binkd on loopback, events in lockstep)"
echo "  systems  passes to settle  messages carried an entry  a round's pass"
for n in ${sizes[*]}; do
  PATH="/usr/sbin:$PATH" python3 tests/network_test.py README.md "$door_dir" --systems "$n" --lockstep --figures | head -1
done
