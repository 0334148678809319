#!/usr/bin/env bash
# The installed tree holds the library (with its SONAME), its header, CMake
# package and pkg-config file, and the Python module where the build has
# one. The example consumer builds against the tree through CMake and
# through pkg-config, with the build's compiler and flags, and finds the
# very cross the build tree's finds; so does the installed Python module.
#   library_install_test.sh CMAKE BUILD_DIR SOURCE_DIR BUILT_EXAMPLE
set -euo pipefail
cmake=$1
build=$2
source=$3
built_example=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

fail() { echo "FAIL: $*" >&2; exit 1; }

"$cmake" --install "$build" --prefix "$prefix" >/dev/null

library=$(find "$prefix" -name libmorvanta_pso.so.1 -print -quit)
[ -n "$library" ] || fail "no libmorvanta_pso.so.1 under $prefix"
libdir=$(dirname "$library")
soname=$(objdump -p "$library" | awk '$1 == "SONAME" {print $2}')
[ "$soname" = libmorvanta_pso.so.1 ] || fail "SONAME is '$soname'"
[ -L "$libdir/libmorvanta_pso.so" ] || fail "no development link libmorvanta_pso.so"
for f in include/morvanta_pso/morvanta_pso.h include/morvanta_pso/types.h include/morvanta_pso/version.h; do
  [ -f "$prefix/$f" ] || fail "no $f"
done
# The installed library exports the header's API and nothing else.
bash "$source/tests/library_exports_test.sh" "$library" >/dev/null ||
  fail "the installed library exports more than its API"

# shellcheck source=tests/library_consumers.sh
. "$source/tests/library_consumers.sh"
want=$("$built_example" "$consumer_data" "$consumer_second")
check_consumers "$prefix" "$libdir" "$want"
if built_python; then
  check_python "$prefix/$(cached MORVANTA_PYTHON_INSTALL_DIR)" "$want"
fi
echo "library install tree, CMake and pkg-config consumers, Python module: ok"
