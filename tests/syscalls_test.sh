#!/usr/bin/env bash
# What an add does, seen by strace over a real call that adds an entry:
#   syscalls_test.sh DOOR writes   each data file it writes (the wall, the
#                                  shared wall's state, the files that show
#                                  the wall) goes out in one write() from a
#                                  buffer, not a field at a time, and so
#                                  does the journal the add is made from
#   syscalls_test.sh DOOR logged   its "added" line is in the log before the
#                                  wall's lock goes, so that the log's order
#                                  is the wall's
set -euo pipefail
door=$1 check=$2
# LeakSanitizer cannot run under ptrace: a sanitizer build is traced without it.
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir area web
printf '[echo]\nkind = msg\nbase = %s/area\naddress = 2:999/1\nbbs = Writes BBS\narea = KVXWALL\n[export]\nansi = %s/web/wall.ans\nhtml = %s/web/wall.html\ntext = %s/web/wall-text.txt\n' \
  "$work" "$work" "$work" "$work" >kvxwall.ini
chmod 644 kvxwall.ini
printf 'ywcounted writes\rn ' |
  strace -f -qq -y -s 4096 -e trace=write,pwrite64,fcntl,close -o trace.txt "$door" -stdio -cp437 -name 'Wri Ter' >/dev/null 2>&1
grep -q "counted writes" kvxwall.dat || { echo "the add did not land"; exit 1; }

if [ "$check" = logged ]; then
  # The add's line in the log; the wall's lock taken last before it (byte 0
  # of kvxwall.lck); the close of that descriptor, which lets the lock go.
  added=$(grep -n 'write([0-9]*<[^>]*kvxwall\.log>.*\\tadded\\t' trace.txt | head -1 | cut -d: -f1 || true)
  [ -n "$added" ] || { echo "no added line written"; exit 1; }
  took=$(head -n "$added" trace.txt | grep -n 'fcntl([0-9]*<[^>]*kvxwall\.lck>, F_OFD_SETLKW\?, {l_type=F_WRLCK, l_whence=SEEK_SET, l_start=0,' |
    tail -1 || true)
  [ -n "$took" ] || { echo "the add's line was not written under the wall's lock"; exit 1; }
  line=${took%%:*}
  fd=$(sed -n 's/.*fcntl(\([0-9]*\)<.*/\1/p' <<<"$took")
  let_go=$(tail -n +"$line" trace.txt | grep -n "close($fd<[^>]*kvxwall\.lck>)" | head -1 | cut -d: -f1 || true)
  [ -n "$let_go" ] || { echo "the wall's lock was never let go"; exit 1; }
  let_go=$((line + let_go - 1))
  [ "$added" -lt "$let_go" ] || { echo "the add was logged after the wall's lock went"; exit 1; }
  echo "logged at line $added of the trace, the lock taken at $line and let go at $let_go"
  exit 0
fi
# write(5</path/.kvxwall-tmp-0/kvxwall.dat.AbC123>, ...): the temporary
# file each data file is written as, before it is renamed over the file.
counts=$(sed -n 's/^[0-9]* *write([0-9]*<\([^>]*\.kvxwall-tmp-[0-9]*\/[^>]*\)>.*/\1/p' trace.txt | sort | uniq -c)
[ -n "$counts" ] || { echo "no data file written"; head -20 trace.txt; exit 1; }
echo "$counts"
bad=$(awk '$1 != 1' <<<"$counts")
[ -z "$bad" ] || { echo "written in more than one write(): $bad"; exit 1; }
journal=$(grep -c -E '(write|pwrite64)\([0-9]*<[^>]*/kvxwall\.jnl>' trace.txt || true)
[ "$journal" = 1 ] || { echo "the journal written in $journal write()s"; exit 1; }
for f in kvxwall.dat wall.ans wall.html wall-text.txt; do
  grep -q "/$f\." <<<"$counts" || { echo "not seen written: $f"; exit 1; }
done
echo "one write() a data file"
