# Sourced by the install and package tests: builds the example consumer of
# examples/library against an installed library through CMake and through
# pkg-config, with the build's compiler and flags (a sanitized library needs
# a sanitized consumer), runs the installed Python module, and checks that
# each finds the cross `want`.
# Needs: fail, build (the build tree), source, work (a scratch directory).

cached() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }

consumer_data=$source/examples/cross.dat
consumer_second=1767225600

# check_consumers PREFIX LIBDIR WANT
check_consumers() {
  local prefix=$1 libdir=$2 want=$3 cxx cxxflags got
  cxx=$(cached CMAKE_CXX_COMPILER)
  cxxflags=$(cached CMAKE_CXX_FLAGS)
  rm -rf "$work/consumer"
  "${cmake:-cmake}" -S "$source/examples/library" -B "$work/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$cxxflags" \
    >"$work/consumer.log" 2>&1 || { cat "$work/consumer.log" >&2; fail "the consumer does not configure"; }
  "${cmake:-cmake}" --build "$work/consumer" >"$work/consumer.log" 2>&1 ||
    { cat "$work/consumer.log" >&2; fail "the consumer does not build"; }
  got=$("$work/consumer/find_cross" "$consumer_data" "$consumer_second")
  [ "$got" = "$want" ] || fail "through CMake: '$got', the build tree: '$want'"

  [ "$(PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config --modversion morvanta_pso)" = "$(cached CMAKE_PROJECT_VERSION)" ] ||
    fail "pkg-config gives another version"
  # The example's Makefile, in a copy of its sources alone (a program built
  # there before would pass for this one); the program finds the library
  # through its RUNPATH, or in a system directory without one.
  rm -rf "$work/pc"
  mkdir "$work/pc"
  cp "$source/examples/library/Makefile" "$source/examples/library/find_cross.cc" "$work/pc"
  PKG_CONFIG_PATH="$libdir/pkgconfig" make -s -C "$work/pc" CXX="$cxx" CXXFLAGS="$cxxflags" LDFLAGS="$cxxflags" \
    >"$work/consumer.log" 2>&1 || { cat "$work/consumer.log" >&2; fail "the consumer does not build through pkg-config"; }
  runpath=$(readelf -d "$work/pc/build/find_cross" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
  case $libdir in
    /usr/lib/*) [ -z "$runpath" ] || fail "a RUNPATH '$runpath' to the system's $libdir" ;;
    *) [ "$runpath" = "$(realpath "$libdir")" ] || fail "the RUNPATH is '$runpath', not $libdir" ;;
  esac
  got=$(env -u LD_LIBRARY_PATH "$work/pc/build/find_cross" "$consumer_data" "$consumer_second")
  [ "$got" = "$want" ] || fail "through pkg-config: '$got', the build tree: '$want'"
}

# check_python MODULE_DIR WANT: the module imported from MODULE_DIR finds `want`.
check_python() {
  local module_dir=$1 want=$2 got
  got=$(cd "$work" && PYTHONPATH=$module_dir "$(cached Python3_EXECUTABLE)" -B -c "
import sys, morvanta_pso
assert morvanta_pso.__file__.startswith(sys.argv[1]), morvanta_pso.__file__
c = morvanta_pso.find_cross(morvanta_pso.read_points(sys.argv[2])[0], seed=int(sys.argv[3]))
print('%.17g %.17g %.17g %.17g' % (c.x, c.y, c.angle, c.fitness))" "$module_dir" "$consumer_data" "$consumer_second") ||
    fail "the Python module in $module_dir does not run"
  [ "$got" = "$want" ] || fail "the Python module in $module_dir: '$got', the build tree: '$want'"
}

# Whether the build made the Python module.
built_python() { compgen -G "$build/python/morvanta_pso/_morvanta_pso*.so" >/dev/null; }
