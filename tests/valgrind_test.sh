#!/usr/bin/env bash
# A shared-wall add under valgrind's memcheck: a caller adds an entry, the
# door posts it to a *.MSG folder and then -sync runs; no read of memory
# never written, no invalid access, no leak, in either.
set -euo pipefail
door=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir area
printf '[echo]\nkind = msg\nbase = %s/area\naddress = 2:999/1\nbbs = Valgrind BBS\narea = KVXWALL\n' "$work" >kvxwall.ini
chmod 644 kvxwall.ini
# A message already in the area, as the tosser stores one: the import
# takes it, and the post numbers after it.
{
  printf 'Far Away'; head -c 28 /dev/zero; printf 'All'; head -c 33 /dev/zero; head -c 72 /dev/zero
  printf '21 Dec 26  10:00:00'; head -c 27 /dev/zero
  printf '\001MSGID: 2:999/2 00000001\rfrom the far side\r * Origin: B (2:999/2)\r'; head -c 1 /dev/zero
} >area/2.msg
check() {
  valgrind --quiet --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite "$@"
}
printf 'ywchecked by valgrind\rn ' | check "$door" -stdio -cp437 -name 'Val Grind' >/dev/null 2>valgrind.log ||
  { cat valgrind.log; echo "valgrind found errors in an add"; exit 1; }
ls area/*.msg >/dev/null 2>&1 || { echo "the add was not posted"; exit 1; }
grep -q "checked by valgrind" area/3.msg || { echo "the post lacks the entry"; exit 1; }
grep -q "from the far side" kvxwall.dat || { echo "the tossed message was not taken in"; exit 1; }
check "$door" -sync >/dev/null 2>valgrind.log || { cat valgrind.log; echo "valgrind found errors in -sync"; exit 1; }
echo "valgrind: clean"
