#!/usr/bin/env bash
# Makes docs/wall.png, the README's picture of the wall: a few callers write
# on a fresh wall, then the wall's ANSI file (made by the same renderer as a
# call's screens) is drawn by a real ANSI renderer (ansilove, with its CP437
# font); and docs/wall-web.png beside it, the wall's web page as headless
# Chromium shows it.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh
need_packages "${BUILD_PACKAGES[@]}" ansilove chromium fonts-dejavu-core
cmake -S . -B build/door -DKVX_TESTS=OFF -DKVX_BENCH=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/door -j "$(nproc)" >/dev/null
door=$PWD/build/door/kvxwall
out=$PWD/docs/wall.png
web=$PWD/docs/wall-web.png

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
# Callers on standard input: each line of keys is Yes, a colour (and level),
# the message and Enter, then No and a key on the closing screen.
printf 'ycbGreetings from the sysop!\rn ' | "$door" -stdio -name 'Sysop Sam' >/dev/null 2>&1
printf 'yrbNice board, keep it up\rn ' | "$door" -stdio -name 'Neon Jane' >/dev/null 2>&1
printf 'ynd2400 baud and proud of it\rn ' | "$door" -stdio -name 'Old Timer' >/dev/null 2>&1
printf 'yyFirst time caller, long time lurker\rn ' | "$door" -stdio -name 'Walter' >/dev/null 2>&1
# The wall's exported ANSI file, as a BBS shows it at logon.
printf '[export]\nansi = %s/wall.ans\nhtml = %s/wall.html\n' "$work" "$work" >kvxwall.ini
chmod 644 kvxwall.ini
"$door" -export 2>/dev/null
ansilove -q -c 80 -o "$out" wall.ans
echo "wrote $out"
# The web page, in a window as wide as the wall. Chromium starts as root
# only without its sandbox.
sandbox=()
[ "$(id -u)" -eq 0 ] && sandbox=(--no-sandbox)
chromium --headless "${sandbox[@]}" --disable-gpu --disable-quic --no-first-run --disable-background-networking \
  --disable-component-update --disable-sync --hide-scrollbars --user-data-dir="$work/profile" \
  --window-size=800,340 --screenshot="$web" "file://$work/wall.html" >/dev/null 2>&1
echo "wrote $web"
