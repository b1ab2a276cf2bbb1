#!/usr/bin/env bash
# Kills the door with SIGKILL at each system call of a step of the wall in
# turn (strace's fault injection), lets a plain -sync run after it (a call
# that only looks at the wall, for a wall that is not shared), and checks
# that the step happened once or not at all, with nothing left behind.
# With "errors" after the step, each file call fails in turn instead (a
# read or a flush with EIO, a write, a folder or a link with ENOSPC, a
# rename with EXDEV, an open with EACCES, then EIO): the same must hold,
# and nothing whole may be set aside as damaged or foreign.
#   kill_test.sh DOOR add msg|jam   a caller's add: on the wall, logged and
#                                   posted to the area once, or none of them
#   kill_test.sh DOOR add plain     a call adding two entries to a wall of
#                                   its own: each on the wall and logged
#                                   once or neither (killed: the second
#                                   only after the first)
#   kill_test.sh DOOR remove        the sysop's -remove of the newest
#                                   entry: gone from the wall and logged
#                                   "removed" once, or neither
#   kill_test.sh DOOR sync          -sync importing three messages and
#                                   posting an entry that waited: each
#                                   remote entry on the wall once with its
#                                   "imported" line, the waiting one posted
#                                   once
set -euo pipefail
door=$1 step=$2 kind=${3:-msg} fault=${4:-kill}
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"  # LeakSanitizer cannot run under ptrace
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

settings() {
  if [ "$kind" = plain ]; then
    printf '[export]\nansi = %s/w/web/wall.ans\n' "$work" >kvxwall.ini
    chmod 644 kvxwall.ini
    return
  fi
  local base=$work/w/area
  [ "$kind" = jam ] && base=$work/w/area/wall
  printf '[echo]\nkind = %s\nbase = %s\naddress = 2:999/1\nbbs = Kill BBS\narea = KVXWALL\n[export]\nansi = %s/w/web/wall.ans\n' \
    "$kind" "$base" "$work" >kvxwall.ini
  chmod 644 kvxwall.ini
}

# A message as the tosser leaves one it brought in from 2:999/2.
tossed() {
  local n=$1
  { printf 'Remote%d' "$n"; head -c 29 /dev/zero; printf 'All'; head -c 33 /dev/zero; head -c 72 /dev/zero
    printf '21 Dec 26  10:00:00'; head -c 27 /dev/zero
    printf '\001MSGID: 2:999/2 0000000%d\rremote entry %d\r * Origin: B (2:999/2)\r' "$n" "$n"; head -c 1 /dev/zero; } >"area/$n.msg"
}

setup() {
  local n
  rm -rf "$work/w" && mkdir -p "$work/w/area" "$work/w/web" && cd "$work/w"
  settings
  if [ "$step" = add ]; then
    printf 'n ' | "$door" -stdio -cp437 -name First >/dev/null 2>&1  # the wall and the word list made
  elif [ "$step" = remove ]; then
    printf 'ywkill me\rn ' | "$door" -stdio -cp437 -name K >/dev/null 2>&1
    "$door" -sync >/dev/null 2>&1
  else
    for n in 2 3 4; do tossed "$n"; done
    # One entry waiting to be posted: added while the area was not there.
    mv area area.x
    printf 'ywlocal waiting\rn ' | "$door" -stdio -cp437 -name Local >/dev/null 2>&1
    mv area.x area
  fi
}

# How many messages of the area hold `text`. A JAM base's are those its
# index lists (a post killed half way leaves bytes no reader sees): each
# index entry's header gives where its text is.
posts() {
  if [ "$kind" = plain ]; then
    echo 0
  elif [ "$kind" = jam ]; then
    local entries k at from length found=0
    [ -f area/wall.jdx ] || { echo 0; return; }
    entries=$(($(stat -c %s area/wall.jdx) / 8))
    for ((k = 0; k < entries; k++)); do
      at=$(od -An -t u4 -j $((k * 8 + 4)) -N 4 area/wall.jdx | tr -d ' ')
      [ "$at" != 4294967295 ] || continue
      from=$(od -An -t u4 -j $((at + 60)) -N 4 area/wall.jhr | tr -d ' ')
      length=$(od -An -t u4 -j $((at + 64)) -N 4 area/wall.jhr | tr -d ' ')
      if tail -c +$((from + 1)) area/wall.jdt | head -c "$length" | grep -a -q "$1"; then found=$((found + 1)); fi
    done
    echo "$found"
  else
    { grep -l -a "$1" area/*.msg 2>/dev/null || true; } | wc -l
  fi
}

fail() {
  echo "$1"
  failures=$((failures + 1))
}

# What every kill must leave: whole files and nothing half done.
leftovers() {
  local tag=$1
  [ "$(grep -c '' kvxwall.dat)" = 44 ] || fail "$tag: the wall is not whole"
  [ ! -s kvxwall.jnl ] || fail "$tag: a change is left unfinished"
  if [ -d kvxwall.out ]; then
    ! ls kvxwall.out | grep -q -v '\.sent$' || fail "$tag: the spool still holds $(ls kvxwall.out | tr '\n' ' ')"
  fi
  [ -z "$(ls -A .kvxwall-tmp-* 2>/dev/null)" ] || fail "$tag: temporary files left"
  ! ls -a area | grep -q '^\.kvxwall-.*\.tmp$' || fail "$tag: a post's temporary file is left in the area"
  if [ -f web/wall.ans ] && ! grep -q SAUCE00 web/wall.ans; then fail "$tag: the export is not whole"; fi
  ! ls -a . kvxwall.out 2>/dev/null | grep -q -e '\.foreign-' -e '\.bad$' || fail "$tag: a whole file was set aside"
}

check_add() {
  local tag=$1 w l p w1 l1
  w=$(grep -c "^kill me" kvxwall.dat || true)
  l=$(grep -c "	added	.*	kill me	" kvxwall.log || true)
  p=$(posts "kill me")
  [ "$w" -le 1 ] || fail "$tag: on the wall $w times"
  [ "$l" = "$w" ] || fail "$tag: on the wall $w times, logged $l times"
  if [ "$kind" = plain ]; then
    w1=$(grep -c "^first one" kvxwall.dat || true)
    l1=$(grep -c "	added	.*	first one	" kvxwall.log || true)
    [ "$w1" -le 1 ] && [ "$l1" = "$w1" ] || fail "$tag: the first entry on the wall $w1 times, logged $l1 times"
    # A kill ends the call: the second is never made without the first (a
    # failed call refuses the first, and the caller may go on to the second).
    [ "$fault" != kill ] || [ "$w" = 0 ] || [ "$w1" = 1 ] || fail "$tag: the second entry on the wall without the first"
  else
    [ "$p" = "$w" ] || fail "$tag: on the wall $w times, posted $p times"
  fi
  leftovers "$tag"
}

check_remove() {
  local tag=$1 w l
  w=$(grep -c "^kill me" kvxwall.dat || true)
  l=$(grep -c "	removed	.*	kill me	" kvxwall.log || true)
  [ $((w + l)) = 1 ] || fail "$tag: on the wall $w times, logged removed $l times"
  leftovers "$tag"
}

check_sync() {
  local tag=$1 n c l p
  for n in 2 3 4; do
    c=$(grep -c "^remote entry $n" kvxwall.dat || true)
    l=$(grep -c "	imported	.*	remote entry $n	" kvxwall.log || true)
    [ "$c" = 1 ] || fail "$tag: remote entry $n on the wall $c times"
    [ "$l" = 1 ] || fail "$tag: remote entry $n logged $l times"
  done
  p=$(posts "local waiting")
  [ "$p" = 1 ] || fail "$tag: the waiting entry posted $p times"
  if [ -f kvxwall.ids ]; then
    c=$(tr -d '\r' <kvxwall.ids | grep -c -v '^[0-9]* 2:999/2 0000000[234]$' || true)
    [ "$c" = 0 ] || fail "$tag: kvxwall.ids holds $c lines it should not"
  fi
  leftovers "$tag"
}

run_step() {
  if [ "$step" = add ] && [ "$kind" = plain ]; then
    printf 'ywfirst one\rywkill me\rn ' | "$@" "$door" -stdio -cp437 -name K >/dev/null 2>&1 || true
  elif [ "$step" = add ]; then
    printf 'ywkill me\rn ' | "$@" "$door" -stdio -cp437 -name K >/dev/null 2>&1 || true
  elif [ "$step" = remove ]; then
    "$@" "$door" -remove 11 >/dev/null 2>&1 || true
  else
    "$@" "$door" -sync >/dev/null 2>&1 || true
  fi
}

# The run after a kill: the sysop's -sync, or for a wall that is not shared
# a call that only looks at the wall and the sysop's -export.
after() {
  if [ "$kind" = plain ]; then
    printf 'n ' | "$door" -stdio -cp437 -name Next >/dev/null 2>&1 || true
    "$door" -export >/dev/null 2>&1 || true  # the sysop's command: the journal emptied
  else
    "$door" -sync >/dev/null 2>&1 || true
  fi
}

# The system calls of the step, counted by name on a run that is not killed.
setup
run_step strace -f -qq -c -o "$work/count.txt"
after
"check_$step" "not killed"
calls=$(awk 'NR > 2 && $NF != "total" && $4 ~ /^[0-9]+$/ {print $NF, $4}' "$work/count.txt")
[ -n "$calls" ] || { echo "strace counted nothing"; exit 1; }

# The errors a file call is failed with, or none for a call that is not one.
errors_of() {
  case $1 in
    read | pread64 | readv | fsync | fdatasync | getdents64) echo EIO ;;
    write | pwrite64 | writev | mkdir | mkdirat | link | linkat | ftruncate) echo ENOSPC EIO ;;
    rename | renameat | renameat2) echo EXDEV ENOSPC ;;
    open | openat) echo EACCES EIO ;;
    unlink | unlinkat) echo EIO ;;
    *) ;;
  esac
}

points=0
while read -r name count; do
  if [ "$fault" = kill ]; then
    faults=(signal=SIGKILL)
  else
    read -r -a faults <<<"$(errors_of "$name" | sed 's/[A-Z]*/error=&/g')"
  fi
  for f in "${faults[@]}"; do
    for ((n = 1; n <= count; n++)); do
      setup
      run_step strace -f -qq -o /dev/null -e "inject=$name:$f:when=$n"
      # A failed call is refused or made: a change the faulty run left to be
      # finished is one whose wall it wrote (an add said made that the wall
      # does not hold is a fault the -sync after would hide).
      if [ "$fault" != kill ] && [ "$step" = add ] && [ "$kind" != plain ] && [ -s kvxwall.jnl ] && ! grep -q "^kill me" kvxwall.dat; then
        fail "$f at $name #$n: a change left to finish, but the wall does not hold it"
      fi
      after
      "check_$step" "$f at $name #$n"
      points=$((points + 1))
    done
  done
done <<<"$calls"
echo "$step ($kind): $fault at $points system calls, $failures failures"
[ "$failures" = 0 ]
