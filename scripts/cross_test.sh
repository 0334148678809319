#!/usr/bin/env bash
# Builds the program and its tests for arm64 (aarch64) and for s390x, a
# big-endian machine, with Debian's cross compilers in build-<arch>, and runs
# the tests there under qemu-user: the unit tests and the whole-program runs
# against the same recorded bytes as on x86-64. GoogleTest is built for each
# target from Debian's sources in /usr/src/googletest. The tests that cannot
# run, or take minutes, under emulation stay out (tests/tests.cmake).
#
#   bash scripts/cross_test.sh [ARCH...]      (default: aarch64 s390x)
set -euo pipefail
cd "$(dirname "$0")/.."

arches=("$@")
[ "${#arches[@]}" -gt 0 ] || arches=(aarch64 s390x)

packages=(cmake ninja-build googletest qemu-user)
for arch in "${arches[@]}"; do packages+=("g++-$arch-linux-gnu"); done
bash scripts/install_packages.sh "${packages[@]}"

jobs=$(nproc)
for arch in "${arches[@]}"; do
  build=build-$arch
  toolchain=$PWD/cmake/toolchains/$arch-linux-gnu.cmake
  gtest=$PWD/$build/googletest
  if [ ! -f "$gtest/install/lib/cmake/GTest/GTestConfig.cmake" ]; then
    # Unoptimised: it builds in a third of the time, and the tests hardly
    # spend any of theirs in it.
    cmake -S /usr/src/googletest -B "$gtest" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
      -DCMAKE_BUILD_TYPE= -DBUILD_GMOCK=OFF -DCMAKE_INSTALL_PREFIX="$gtest/install" >/dev/null
    cmake --build "$gtest" -j "$jobs" >/dev/null
    cmake --install "$gtest" >/dev/null
  fi
  cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DGTest_DIR="$gtest/install/lib/cmake/GTest" >/dev/null
  cmake --build "$build" -j "$jobs"
  echo "== $arch, under $(qemu-"$arch" --version | head -n 1)"
  # What the emulator cannot show or takes too long for (tests/tests.cmake).
  ctest --test-dir "$build" --output-on-failure -j "$jobs" -LE 'threads|host|bulk' \
    --output-junit "$PWD/$build/ctest-report.xml"

done
