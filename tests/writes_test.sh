#!/usr/bin/env bash
# Each data file an add writes (the wall, the shared wall's state, the
# files that show the wall) is written in one write() from a buffer, not a
# field at a time: counted by strace over a real call that adds an entry.
set -euo pipefail
door=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir area web
printf '[echo]\nkind = msg\nbase = %s/area\naddress = 2:999/1\nbbs = Writes BBS\narea = KVXWALL\n[export]\nansi = %s/web/wall.ans\nhtml = %s/web/wall.html\ntext = %s/web/wall.txt\n' \
  "$work" "$work" "$work" "$work" >kvxwall.ini
chmod 644 kvxwall.ini
printf 'ywcounted writes\rn ' | strace -f -qq -y -e trace=write -o trace.txt "$door" -stdio -cp437 -name 'Wri Ter' >/dev/null 2>&1
grep -q "counted writes" kvxwall.dat || { echo "the add did not land"; exit 1; }
# write(5</path/.kvxwall-tmp-0/kvxwall.dat.AbC123>, ...): the temporary
# file each data file is written as, before it is renamed over the file.
counts=$(sed -n 's/^[0-9]* *write([0-9]*<\([^>]*\.kvxwall-tmp-[0-9]*\/[^>]*\)>.*/\1/p' trace.txt | sort | uniq -c)
[ -n "$counts" ] || { echo "no data file written"; head -20 trace.txt; exit 1; }
echo "$counts"
bad=$(awk '$1 != 1' <<<"$counts")
[ -z "$bad" ] || { echo "written in more than one write(): $bad"; exit 1; }
for f in kvxwall.dat kvxwall.ftn wall.ans wall.html wall.txt; do
  grep -q "/$f\." <<<"$counts" || { echo "not seen written: $f"; exit 1; }
done
echo "one write() a data file"
