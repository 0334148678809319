#!/usr/bin/env bash
# cpack builds the Debian packages of every component, under /usr, with
# their names, files and dependencies: the program (morvanta-pso), the
# shared library (libmorvanta-pso1), its development files
# (libmorvanta-pso-dev) and, where the build has it, the Python module
# (python3-morvanta-pso), the library in the multiarch directory, each with
# its copyright, changelog and examples under /usr/share/doc, and lintian
# finds no error in them. As root, each is then installed, used and removed.
#   package_test.sh CPACK BUILD_DIR
set -euo pipefail
cpack=$1
build=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
out=$work/debs

fail() { echo "FAIL: $*" >&2; exit 1; }
cmake=$(dirname "$cpack")/cmake
source=$(sed -n 's/^morvanta_pso_SOURCE_DIR:STATIC=//p' "$build/CMakeCache.txt")
# shellcheck source=tests/library_consumers.sh
. "$source/tests/library_consumers.sh"

(cd "$build" && "$cpack" -G DEB -B "$out" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log" >&2; fail "cpack failed"; }

version=$(cached CMAKE_PROJECT_VERSION)
# The package's version: the release's and its Debian revision.
debversion=$version-1
libdir=/usr/$(cached CMAKE_INSTALL_LIBDIR)
[ "$libdir" = "/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)" ] || fail "the library goes into $libdir"
arch=$(dpkg --print-architecture)
packages=(morvanta-pso libmorvanta-pso1 libmorvanta-pso-dev)
if built_python; then packages+=(python3-morvanta-pso); fi
debs=("$out"/*.deb)
[ "${#debs[@]}" -eq "${#packages[@]}" ] || fail "expected ${#packages[@]} packages, got: ${debs[*]}"

python_dir=/usr/$(cached MORVANTA_PYTHON_INSTALL_DIR)/morvanta_pso
deb_of() { echo "$out/$1_${debversion}_$arch.deb"; }

# check_package NAME FILE... -- DEPENDENCY...: the package holds the files
# and depends on the packages named.
check_package() {
  local name=$1 deb contents depends
  shift
  deb=$(deb_of "$name")
  [ -f "$deb" ] || fail "no package $deb"
  [ "$(dpkg-deb -f "$deb" Package)" = "$name" ] || fail "$deb is named $(dpkg-deb -f "$deb" Package)"
  [ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || fail "$name: wrong architecture"
  [ "$(dpkg-deb -f "$deb" Version)" = "$debversion" ] || fail "$name: version $(dpkg-deb -f "$deb" Version)"
  contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
  # Every package has its copyright and the changelog of this version.
  for doc in copyright changelog.Debian.gz; do
    grep -qx "./usr/share/doc/$name/$doc" <<<"$contents" || fail "$name lacks /usr/share/doc/$name/$doc"
  done
  dpkg-deb --fsys-tarfile "$deb" | tar -xOf - "./usr/share/doc/$name/changelog.Debian.gz" | gzip -dc |
    head -n 1 | grep -q "^morvanta-pso ($debversion) " || fail "$name: the changelog does not begin with $debversion"
  while [ "$1" != -- ]; do
    grep -qx ".$1" <<<"$contents" || fail "$name lacks $1; it holds:"$'\n'"$contents"
    shift
  done
  shift
  depends=$(dpkg-deb -f "$deb" Depends)
  for dependency in "$@"; do
    grep -qF "$dependency" <<<"$depends" || fail "$name: Depends lacks $dependency: $depends"
  done
}

examples=/usr/share/doc/morvanta-pso/examples
check_package morvanta-pso /usr/bin/morvanta_pso /usr/share/man/man1/morvanta_pso.1.gz \
  $examples/cross.dat $examples/noisy.dat $examples/plot_cross.sh $examples/plot_cross.gp $examples/make_cross.cc \
  -- libc6 libstdc++6
check_package libmorvanta-pso1 "$libdir/libmorvanta_pso.so.$version" "$libdir/libmorvanta_pso.so.1" -- libc6 libstdc++6
grep -qx "libmorvanta_pso 1 libmorvanta-pso1 (>= $version)" <<<"$(dpkg-deb -I "$(deb_of libmorvanta-pso1)" shlibs)" ||
  fail "libmorvanta-pso1 has no fitting shlibs file"
grep -qx "activate-noawait ldconfig" <<<"$(dpkg-deb -I "$(deb_of libmorvanta-pso1)" triggers)" ||
  fail "libmorvanta-pso1 has no ldconfig trigger"
examples=/usr/share/doc/libmorvanta-pso-dev/examples
check_package libmorvanta-pso-dev /usr/include/morvanta_pso/morvanta_pso.h "$libdir/libmorvanta_pso.so" \
  "$libdir/cmake/morvanta_pso/morvanta_psoConfig.cmake" "$libdir/pkgconfig/morvanta_pso.pc" \
  $examples/find_cross.cc $examples/CMakeLists.txt $examples/Makefile \
  -- "libmorvanta-pso1 (= $debversion)"
if built_python; then
  check_package python3-morvanta-pso "$python_dir/__init__.py" "$python_dir/__init__.pyi" "$python_dir/py.typed" \
    "$python_dir/dask.py" "$python_dir/_plotting.py" /usr/share/doc/python3-morvanta-pso/examples/plot_cross.py \
    -- "python3 (>= " python3-numpy libc6 libstdc++6
  grep -q "$python_dir/_morvanta_pso.*\.so$" <<<"$(dpkg-deb -c "$(deb_of python3-morvanta-pso)")" ||
    fail "python3-morvanta-pso lacks the extension"
fi
# lintian, where it is installed, finds no error.
if command -v lintian >/dev/null; then
  lintian --fail-on error "${debs[@]}" >"$work/lintian.log" 2>&1 ||
    { cat "$work/lintian.log" >&2; fail "lintian finds errors"; }
fi
echo "debian packages ${packages[*]}: ok"

# Installing and removing changes the machine: only as root, with none of
# the packages installed before, and one such test at a time on the machine.
# Where it cannot, the test ends as skipped (status 77), the packages'
# contents checked.
if [ "$(id -u)" -ne 0 ]; then
  echo "not root: the packages are not installed"
  exit 77
fi
exec 9>/tmp/morvanta_pso-package-test.lock
flock 9
for name in "${packages[@]}"; do
  if dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q 'install ok installed'; then
    echo "$name is installed on this machine already: the packages are not installed and removed"
    exit 77
  fi
done
installed=()
remove_all() { if [ "${#installed[@]}" -gt 0 ]; then dpkg --purge "${installed[@]}" >/dev/null 2>&1 || true; fi; }
trap 'remove_all; rm -rf "$work"' EXIT
# install NAME...: installs the packages from their files; dpkg refuses
# where a dependency is missing (scripts/test.sh installs them all).
install() {
  local debs=() name
  for name in "$@"; do debs+=("$(deb_of "$name")"); done
  dpkg -i "${debs[@]}" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "cannot install $*"; }
  installed+=("$@")
}
# remove NAME...: removes them again, and nothing of theirs is left.
remove() {
  local name
  dpkg --purge "$@" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "cannot remove $*"; }
  installed=()
  for name in "$@"; do
    ! dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q 'install ok installed' || fail "$name is still installed"
  done
}

install morvanta-pso
set +e
usage=$(/usr/bin/morvanta_pso 2>&1)
status=$?
set -e
[ "$status" -eq 255 ] && [ "$usage" = "morvanta_pso <datafile.dat>" ] || fail "the installed program said: $usage"
remove morvanta-pso
[ ! -e /usr/bin/morvanta_pso ] || fail "/usr/bin/morvanta_pso is left"

want=$("$build/find_cross_example" "$consumer_data" "$consumer_second")
install libmorvanta-pso-dev libmorvanta-pso1
check_consumers /usr "$libdir" "$want"
remove libmorvanta-pso-dev libmorvanta-pso1
[ ! -e /usr/include/morvanta_pso ] && [ ! -e "$libdir/libmorvanta_pso.so.1" ] || fail "library files are left"

if built_python; then
  install python3-morvanta-pso
  check_python "$(dirname "$python_dir")" "$want"
  # An import as root leaves bytecode, as a user's would.
  (cd "$work" && "$(cached Python3_EXECUTABLE)" -c "import morvanta_pso")
  remove python3-morvanta-pso
  [ ! -e "$python_dir" ] || fail "$python_dir is left"
fi
echo "debian packages installed, used and removed: ok"
