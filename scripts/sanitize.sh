#!/usr/bin/env bash
# Builds the program and its tests with AddressSanitizer and
# UndefinedBehaviorSanitizer in build-asan, and runs the tests there. Clang,
# because its sanitizer runtime sits in the executable, so the tests can
# still preload their clock library into the program. Any report fails.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(clang libclang-rt-dev cmake ninja-build googletest libgtest-dev)
# The plot, manual page and Debian package tests (cpack reads the
# libraries the program needs with dpkg-shlibdeps and file).
packages+=(gnuplot-nox groff-base man-db dpkg-dev file)
bash scripts/install_packages.sh "${packages[@]}"

flags="-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="$flags" \
  -DCMAKE_SHARED_LINKER_FLAGS="$flags" \
  -DMORVANTA_SANITIZED=ON
cmake --build build-asan -j "$(nproc)"
export ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1
ctest --test-dir build-asan --output-on-failure -j "$(nproc)"
