#!/usr/bin/env bash
# cpack builds a Debian package that holds the program and its manual page
# under /usr, with the package's name and its library dependencies.
#   package_test.sh CPACK BUILD_DIR
set -euo pipefail
cpack=$1
build=$2
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$build" && "$cpack" -G DEB -B "$out" >"$out/cpack.log") || { cat "$out/cpack.log" >&2; fail "cpack failed"; }
debs=("$out"/*.deb)
if [ "${#debs[@]}" -ne 1 ] || [ ! -f "${debs[0]}" ]; then fail "expected one .deb in $out"; fi
deb=${debs[0]}

contents=$(dpkg-deb -c "$deb" | awk '{print $NF}')
for f in ./usr/bin/morvanta_pso ./usr/share/man/man1/morvanta_pso.1; do
  grep -qx "$f" <<<"$contents" || fail "package lacks $f; it holds:"$'\n'"$contents"
done

[ "$(dpkg-deb -f "$deb" Package)" = morvanta-pso ] || fail "package name is $(dpkg-deb -f "$deb" Package)"
[ "$(dpkg-deb -f "$deb" Architecture)" = "$(dpkg --print-architecture)" ] || fail "wrong architecture"
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 libstdc++6; do
  grep -q "$lib" <<<"$depends" || fail "Depends lacks $lib: $depends"
done
echo "debian package $(basename "$deb"): ok"
