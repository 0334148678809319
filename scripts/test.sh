#!/usr/bin/env bash
# Builds the project and runs every test, installing what the tests need
# from Debian's packages when it is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake ninja-build g++ googletest libgtest-dev libbenchmark-dev)
packages+=(valgrind clang libclang-rt-dev)  # memcheck and the sanitizer build
# The plot, manual page and Debian package tests (cpack reads the
# libraries the program needs with dpkg-shlibdeps and file; lintian checks
# the packages; make builds the library's pkg-config consumer).
packages+=(gnuplot-nox groff-base man-db dpkg-dev file lintian make)
# The reader's test under a locale whose decimal point is a comma, made
# from the locales' sources with localedef.
packages+=(locales)
# The Python module and its tests, the library's pkg-config test.
packages+=(python3-dev pybind11-dev python3-numpy python3-pytest python3-matplotlib pkgconf)
# A batch's table as a DataFrame, and the stubs under mypy --strict.
packages+=(python3-pandas python3-mypy)
# The module through pip and python -m build, offline.
packages+=(python3-venv python3-pip python3-build python3-setuptools python3-wheel)
# morvanta_pso.dask on a LocalCluster.
packages+=(python3-distributed python3-dask)
# The cross builds for arm64 and s390x and their tests under emulation.
packages+=(g++-aarch64-linux-gnu g++-s390x-linux-gnu qemu-user)
bash scripts/install_packages.sh "${packages[@]}"

jobs=$(nproc)
# The sanitizer build and the fuzzers first, so that the last lines printed
# are the summary of the main test run and the tests that did not run.
bash scripts/sanitize.sh
bash scripts/sanitize.sh thread
bash scripts/fuzz.sh
bash scripts/cross_test.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs" --output-junit "$PWD/build/ctest-report.xml"

# Every test that did not run, by name and reason, and the count of all the
# builds' tests. Some skips are by design: the sanitizers' builds leave out
# the tests of the address space, and a case for several threads skips on
# one. Under CI the tests whose conditions this script and the tests
# themselves provide must run in the release build (MORVANTA_ALLOW_SKIPS=1
# lets such a run pass, the skips still named): a German locale (in the
# cross builds too), a file its user may not read, and as root a full disk
# in a mount namespace and the Debian packages installed and removed.
reports=(asan=build-asan/ctest-report.xml tsan=build-tsan/ctest-report.xml)
for arch in aarch64 s390x; do reports+=("$arch=build-$arch/ctest-report.xml"); done
reports+=(release=build/ctest-report.xml)
must_run=()
if [ "${CI:-}" = true ] && [ "${MORVANTA_ALLOW_SKIPS:-}" != 1 ]; then
  must_run+=(--must-run release:ParsePointLine.TheCLibrarysLocaleChangesNothing)
  must_run+=(--must-run release:OddFiles.PathsThatCannotBeOpenedFailWithThePathAlone)
  for arch in aarch64 s390x; do must_run+=(--must-run "$arch:ParsePointLine.TheCLibrarysLocaleChangesNothing"); done
  if [ "$(id -u)" -eq 0 ]; then
    must_run+=(--must-run release:OutputFailure.StandardOutputThatCannotBeWrittenIsAFailure)
    must_run+=(--must-run release:debian_package)
  fi
fi
/usr/bin/python3 scripts/skipped_tests.py "${must_run[@]}" "${reports[@]}"
