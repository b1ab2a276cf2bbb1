#!/usr/bin/env bash
# The install and the Debian package, from a built tree: the door in bin/,
# the manual page in share/man/man1/, the handbook in share/doc/kvxwall/, and
# a package that names what the door links against.
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/usr" >/dev/null
for f in bin/kvxwall share/man/man1/kvxwall.1 share/doc/kvxwall/README.md share/doc/kvxwall/docs/bbses.md share/doc/kvxwall/docs/wall.png; do
  [ -f "$work/usr/$f" ] || { echo "not installed: $f"; exit 1; }
done
"$work/usr/bin/kvxwall" -help >"$work/help" && grep -q -- "-dropfile" "$work/help" || { echo "the installed door does not run"; exit 1; }

(cd "$work" && cpack --config "$build/CPackConfig.cmake" -B "$work/pkg" >/dev/null)
deb=$(ls "$work"/pkg/*.deb)
contents=$(dpkg-deb --contents "$deb")
grep -q "usr/bin/kvxwall" <<<"$contents" || { echo "the package holds no door"; exit 1; }
grep -q "usr/share/man/man1/kvxwall.1" <<<"$contents" || { echo "the package holds no manual"; exit 1; }
depends=$(dpkg-deb --field "$deb" Depends)
for lib in libc6 libtelnet2 libinih1; do
  echo "$depends" | grep -q "$lib" || { echo "Depends lacks $lib: $depends"; exit 1; }
done
# The C++ runtime is linked into the door (KVX_STATIC_CXX, on by default).
if grep -q "KVX_STATIC_CXX:BOOL=ON" "$build/CMakeCache.txt" && ! grep -q "KVX_SANITIZE:BOOL=ON" "$build/CMakeCache.txt"; then
  if echo "$depends" | grep -q "libstdc++6"; then echo "Depends names libstdc++6, linked in: $depends"; exit 1; fi
fi
echo "installed and packaged: $(basename "$deb") (Depends: $depends)"
