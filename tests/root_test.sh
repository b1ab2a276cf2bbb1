#!/usr/bin/env bash
# The sysop's hand as root in the door user's folder: root runs -sync,
# -remove and -export there (and a root-owned lock of an older run stands in
# the way), then the door's own user calls again. Nothing stops: every add
# is on the wall, logged, posted with a MSGID of its own, and no file in the
# folder is root's. Needs root (it plays both users).
#   root_test.sh DOOR
set -euo pipefail
door=$1
[ "$(id -u)" = 0 ] || { echo "root_test.sh: needs root: skipped"; exit 0; }
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"
user=65534
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
# The door's copy where its user may run it.
cp "$door" "$work/kvxwall"
chmod 755 "$work/kvxwall"
door=$work/kvxwall
mkdir "$work/w" "$work/w/area" "$work/w/web"
cd "$work/w"
printf '[echo]\nkind = msg\nbase = %s/w/area\naddress = 2:999/1\nbbs = Root BBS\narea = KVXWALL\n[export]\nansi = %s/w/web/wall.ans\n' \
  "$work" "$work" >kvxwall.ini
chmod 644 kvxwall.ini
chown -R "$user:$user" "$work/w"
as_user() { setpriv --reuid="$user" --regid="$user" --clear-groups "$@"; }
fail() {
  echo "$1"
  exit 1
}

add() { printf 'yw%s\rn ' "$1" | as_user "$door" -stdio -cp437 -name Door >/dev/null 2>&1; }

add "before root"
"$door" -sync >/dev/null 2>&1 || fail "root's -sync failed"
"$door" -remove 1 >/dev/null 2>&1 || fail "root's -remove failed"
"$door" -export >/dev/null 2>&1 || fail "root's -export failed"
add "after root"
# A lock root made, write bits only, as older versions did.
rm -f kvxwall.lck
install -m 0200 -o root -g root /dev/null kvxwall.lck
add "past root's lock"
as_user "$door" -sync >/dev/null 2>&1 || fail "the door user's -sync failed after root's"

for text in "before root" "after root" "past root's lock"; do
  [ "$(grep -c "^$text" kvxwall.dat)" = 1 ] || fail "\"$text\" is not on the wall once"
  [ "$(grep -c "	added	.*	$text	" kvxwall.log)" = 1 ] || fail "\"$text\" is not logged added once"
  [ "$(grep -l -a "$text" area/*.msg | wc -l)" = 1 ] || fail "\"$text\" is not posted once"
done
ids=$(cat area/*.msg | tr '\r' '\n' | grep -a -o 'MSGID: 2:999/1 [0-9a-f]*' | sort)
[ "$(uniq -d <<<"$ids")" = "" ] || fail "a MSGID was used twice: $ids"
root_files=$(find . -user 0 ! -name 'kvxwall.lck.foreign-*')
[ -z "$root_files" ] || fail "root's files in the folder: $root_files"
echo "root's commands in the door user's folder: nothing stops"
