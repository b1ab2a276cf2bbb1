#!/usr/bin/env bash
# Figures of a network of BBSes sharing one wall (tests/network_test.py):
# for 6, 12, 24 and 48 systems, a hub and cross-links set up from the
# README, three rounds of an entry added on every system, every system's
# events in the same second and then one system after another: the event
# passes after the last round until every wall has every entry, the
# messages carried over links for each entry, the time of a round's pass,
# and the hub's events against the time its crashmail and binkd take in
# them. Then 48 systems with event lines killed at random points, and a hub
# of 50 to 1,000 members modelled on its real crashmail (bench/hub_model.py).
#   bench/network.sh BUILD_DIR_WITH_KVXWALL [SYSTEMS...]
set -euo pipefail
cd "$(dirname "$0")/.."
door_dir=$1
shift
sizes=("${@:-6 12 24 48}")
export PATH="/usr/sbin:$PATH"
for mode in --lockstep --sequential; do
  if [ "$mode" = --lockstep ]; then
    echo "A network of BBSes (crashmail and binkd on loopback, events in lockstep)"
  else
    echo "The same, events one system after another"
  fi
  echo "  systems  passes to settle  messages carried an entry  a round's pass  the hub's events  its binkd  its crashmail  ratio"
  for n in ${sizes[*]}; do
    python3 tests/network_test.py README.md "$door_dir" --systems "$n" --figures \
      $([ "$mode" = --lockstep ] && echo --lockstep) | head -1
  done
  echo
done
echo "48 systems, five rounds, 60 event lines killed at random points"
for mode in --lockstep ""; do
  python3 tests/network_test.py README.md "$door_dir" --systems 48 --rounds 5 --kills 60 $mode | grep -v '^  system'
done
echo
python3 bench/hub_model.py README.md "$door_dir"
