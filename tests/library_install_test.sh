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
cached() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }

"$cmake" --install "$build" --prefix "$prefix" >/dev/null

library=$(find "$prefix" -name libmorvanta_pso.so.1 -print -quit)
[ -n "$library" ] || fail "no libmorvanta_pso.so.1 under $prefix"
libdir=$(dirname "$library")
soname=$(objdump -p "$library" | awk '$1 == "SONAME" {print $2}')
[ "$soname" = libmorvanta_pso.so.1 ] || fail "SONAME is '$soname'"
[ -L "$libdir/libmorvanta_pso.so" ] || fail "no development link libmorvanta_pso.so"
for f in include/morvanta_pso/morvanta_pso.h include/morvanta_pso/version.h; do
  [ -f "$prefix/$f" ] || fail "no $f"
done
# Only the header's functions and classes are exported (and the standard
# library's templates they use), none of the program's parts.
exported=$(nm -D --defined-only "$library" | awk '$2 ~ /^[TDBRVW]$/ {print $3}' | c++filt |
  grep -v -E '^((typeinfo (name )?|vtable )for )?morvanta_pso::|^([a-z]+ )?std::' || true)
[ -z "$exported" ] || fail "the library exports more than its API:"$'\n'"$exported"

data=$source/examples/cross.dat
second=1767225600
want=$("$built_example" "$data" "$second")

# The build's own compiler and flags: a sanitized library needs a sanitized consumer.
cxx=$(cached CMAKE_CXX_COMPILER)
cxxflags=$(cached CMAKE_CXX_FLAGS)
"$cmake" -S "$source/examples/library" -B "$work/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$cxxflags" \
  >"$work/cmake.log" 2>&1 || { cat "$work/cmake.log" >&2; fail "the consumer does not configure"; }
"$cmake" --build "$work/cmake" >"$work/build.log" 2>&1 || { cat "$work/build.log" >&2; fail "the consumer does not build"; }
got=$("$work/cmake/find_cross" "$data" "$second")
[ "$got" = "$want" ] || fail "through CMake: '$got', the build tree: '$want'"

export PKG_CONFIG_PATH=$libdir/pkgconfig
[ "$(pkg-config --modversion morvanta_pso)" = "$(cached CMAKE_PROJECT_VERSION)" ] || fail "pkg-config version"
# shellcheck disable=SC2046,SC2086
"$cxx" $cxxflags -std=c++17 "$source/examples/library/find_cross.cc" $(pkg-config --cflags --libs morvanta_pso) \
  -o "$work/find_cross_pc" || fail "the consumer does not build through pkg-config"
got=$(LD_LIBRARY_PATH=$libdir "$work/find_cross_pc" "$data" "$second")
[ "$got" = "$want" ] || fail "through pkg-config: '$got', the build tree: '$want'"

if compgen -G "$build/python/morvanta_pso/_morvanta_pso*.so" >/dev/null; then
  python=$(cached Python3_EXECUTABLE)
  module_dir=$prefix/$(cached MORVANTA_PYTHON_INSTALL_DIR)
  got=$(PYTHONPATH=$module_dir "$python" -B -c "
import sys, morvanta_pso
assert morvanta_pso.__file__.startswith(sys.argv[1]), morvanta_pso.__file__
c = morvanta_pso.find_cross(morvanta_pso.read_points(sys.argv[2])[0], seed=int(sys.argv[3]))
print('%.17g %.17g %.17g %.17g' % (c.x, c.y, c.angle, c.fitness))" "$module_dir" "$data" "$second") ||
    fail "the installed Python module does not run"
  [ "$got" = "$want" ] || fail "the installed Python module: '$got', the build tree: '$want'"
fi
echo "library install tree, CMake and pkg-config consumers, Python module: ok"
