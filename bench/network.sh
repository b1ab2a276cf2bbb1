#!/usr/bin/env bash
# Figures of a network of BBSes sharing one wall (tests/network_test.py):
# for 6, 12, 24 and 48 systems, a hub and cross-links set up from the
# README, three rounds of an entry added on every system, every system's
# events in the same second: the event passes after the last round until
# every wall has every entry, the messages carried over links for each
# entry, the time of a round's pass, and the hub's events against the time
# its crashmail and binkd take in them. Then a hub of 50 to 1,000 members
# modelled on its real crashmail (bench/hub_model.py).
#   bench/network.sh BUILD_DIR_WITH_KVXWALL [SYSTEMS...]
set -euo pipefail
cd "$(dirname "$0")/.."
door_dir=$1
shift
sizes=("${@:-6 12 24 48}")
echo "A network of BBSes (crashmail and binkd on loopback, events in lockstep)"
echo "  systems  passes to settle  messages carried an entry  a round's pass  the hub's events  its binkd  its crashmail  ratio"
for n in ${sizes[*]}; do
  PATH="/usr/sbin:$PATH" python3 tests/network_test.py README.md "$door_dir" --systems "$n" --lockstep --figures | head -1
done
echo
python3 bench/hub_model.py README.md "$door_dir"
