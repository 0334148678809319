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
# The Python module and its tests, the library's pkg-config test.
packages+=(python3-dev pybind11-dev python3-numpy python3-pytest python3-matplotlib pkgconf)
# The module through pip and python -m build, offline.
packages+=(python3-venv python3-pip python3-build python3-setuptools python3-wheel)
# morvanta_pso.dask on a LocalCluster.
packages+=(python3-distributed python3-dask)
# The cross builds for arm64 and s390x and their tests under emulation.
packages+=(g++-aarch64-linux-gnu g++-s390x-linux-gnu qemu-user)
bash scripts/install_packages.sh "${packages[@]}"

jobs=$(nproc)
# The sanitizer build and the fuzzers first, so that the last lines printed
# are the summary of the main test run.
bash scripts/sanitize.sh
bash scripts/sanitize.sh thread
bash scripts/fuzz.sh
bash scripts/cross_test.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"
