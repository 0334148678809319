#!/usr/bin/env bash
# Builds the program and its tests with clang's sanitizers and runs the tests
# there; any report fails. Clang, because its sanitizer runtime sits in the
# executable, so the tests can still preload their clock library into the
# program.
#
#   bash scripts/sanitize.sh           address and undefined behaviour, in
#                                      build-asan, every test
#   bash scripts/sanitize.sh thread    threads, in build-tsan, the tests
#                                      labelled threads (tests/tests.cmake)
set -euo pipefail
cd "$(dirname "$0")/.."

mode=${1:-address}
packages=(clang libclang-rt-dev cmake ninja-build googletest libgtest-dev)
# The plot, manual page and Debian package tests (cpack reads the
# libraries the program needs with dpkg-shlibdeps and file).
packages+=(gnuplot-nox groff-base man-db dpkg-dev file)
packages+=(pkgconf make)  # the library's example consumer through pkg-config
bash scripts/install_packages.sh "${packages[@]}"

case "$mode" in
  address)
    dir=build-asan
    flags="-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all" ;;
  thread)
    dir=build-tsan
    flags="-fsanitize=thread -fno-omit-frame-pointer" ;;
  *)
    echo "sanitize.sh [address|thread]" >&2
    exit 2 ;;
esac
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="$flags" \
  -DCMAKE_SHARED_LINKER_FLAGS="$flags" \
  -DMORVANTA_SANITIZED=ON

if [ "$mode" = thread ]; then
  cmake --build "$dir" -j "$(nproc)" --target threads_tests library_threads_tests
  export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
  # The threads share a batch alike on every pass: the portable one, which
  # every CPU has, stands for all of them.
  export MORVANTA_TEST_PASSES=portable
  ctest --test-dir "$dir" --output-on-failure -j "$(nproc)" --output-junit "$PWD/$dir/ctest-report.xml" -L threads
  exit 0
fi
cmake --build "$dir" -j "$(nproc)"
export ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1
ctest --test-dir "$dir" --output-on-failure -j "$(nproc)" --output-junit "$PWD/$dir/ctest-report.xml"
