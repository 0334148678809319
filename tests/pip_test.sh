#!/usr/bin/env bash
# The Python module the way pip installs it, offline: in a fresh venv that
# sees Debian's packages, pip install --no-build-isolation . builds and
# installs it with its metadata, and it finds the program's crosses; python
# -m build --wheel --no-isolation makes a wheel that installs into another
# such venv and passes the module's tests there. Uninstalling leaves each
# venv as it was.
#   pip_test.sh PYTHON SOURCE_DIR
# The module's tests read the program and the data from the environment
# that CTest gives them (python/CMakeLists.txt).
set -euo pipefail
python=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

# No index, no cache, no user site, and the venv's module alone on the path.
export PIP_NO_INDEX=1 PIP_NO_CACHE_DIR=1 PIP_DISABLE_PIP_VERSION_CHECK=1 PYTHONNOUSERSITE=1
unset PYTHONPATH PYTHONDONTWRITEBYTECODE
: "${CMAKE_BUILD_PARALLEL_LEVEL:=$(($(nproc) < 4 ? $(nproc) : 4))}"
export CMAKE_BUILD_PARALLEL_LEVEL
version=$(sed -n 's/^project(morvanta_pso VERSION \([0-9.]*\).*/\1/p' "$source/CMakeLists.txt")

# A copy of the sources, so that the build's files stay out of the tree.
mkdir "$work/src"
tar -C "$source" --exclude='./build*' --exclude=./.git --exclude='*.egg-info' -cf - . | tar -C "$work/src" -xf -

# run LOG COMMAND...: runs the command, showing its output only on failure.
run() {
  local log=$1
  shift
  "$@" >"$log" 2>&1 || { cat "$log" >&2; fail "$* failed"; }
}

# new_venv DIR: a venv of $python that sees Debian's packages; its listing
# goes to DIR.before.
new_venv() {
  run "$work/venv.log" "$python" -m venv --system-site-packages "$1"
  (cd "$1" && find . | sort) >"$1.before"
}

# installed VENV: the venv has the module, its metadata and version, and
# imports it from its own site-packages.
installed() {
  local venv=$1 got
  grep -qE "^morvanta[-_]pso +$version\$" <<<"$("$venv/bin/python" -m pip list 2>/dev/null)" ||
    fail "pip list in $venv has no morvanta_pso $version"
  got=$(cd "$work" && "$venv/bin/python" -c "
import importlib.metadata, sys, morvanta_pso
assert morvanta_pso.__file__.startswith(sys.prefix), morvanta_pso.__file__
print(importlib.metadata.version('morvanta_pso'), morvanta_pso.__version__)") || fail "cannot import morvanta_pso in $venv"
  [ "$got" = "$version $version" ] || fail "$venv: the version is '$got', not $version"
}

# module_tests VENV TEST...: the module's tests pass in the venv.
module_tests() {
  local venv=$1
  shift
  (cd "$work" && "$venv/bin/python" -m pytest -q -p no:cacheprovider "$@") >"$work/pytest.log" 2>&1 ||
    { cat "$work/pytest.log" >&2; fail "the module's tests fail in $venv"; }
}

# uninstalled VENV: pip uninstalls the module, and the venv is as it was.
uninstalled() {
  local venv=$1
  run "$work/uninstall.log" "$venv/bin/python" -m pip uninstall -y morvanta_pso
  (cd "$venv" && find . | sort) >"$venv.after"
  diff "$venv.before" "$venv.after" >&2 || fail "uninstalling left $venv changed"
}

# The copy's tests, whose bytecode stays in the copy.
tests=$work/src/python/tests

new_venv "$work/venv"
(cd "$work/src" && run "$work/pip.log" "$work/venv/bin/python" -m pip install --no-build-isolation .)
installed "$work/venv"
module_tests "$work/venv" "$tests/test_program_agreement.py"
uninstalled "$work/venv"
echo "pip install --no-build-isolation .: ok"

# The same build tree again: only what changed is compiled.
(cd "$work/src" && run "$work/build.log" "$python" -m build --wheel --no-isolation --outdir "$work/dist")
wheels=("$work"/dist/morvanta_pso-"$version"-*.whl)
[ "${#wheels[@]}" -eq 1 ] && [ -f "${wheels[0]}" ] || fail "no wheel of $version: $(ls "$work/dist")"
new_venv "$work/wheel-venv"
run "$work/pip.log" "$work/wheel-venv/bin/python" -m pip install "${wheels[0]}"
installed "$work/wheel-venv"
module_tests "$work/wheel-venv" "$tests"
uninstalled "$work/wheel-venv"
echo "python -m build --wheel --no-isolation, the wheel installed, tested and uninstalled: ok"
