#!/usr/bin/env bash
# Builds the unit tests with ThreadSanitizer (clang) in build-tsan and runs
# the ones that share work among threads: the thread pool, the batches
# scored in every way, the whole search on every thread count, and the
# threaded reader. Any report fails.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install_packages.sh clang libclang-rt-dev cmake ninja-build googletest libgtest-dev

flags="-fsanitize=thread -fno-omit-frame-pointer"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="$flags" \
  -DCMAKE_SHARED_LINKER_FLAGS="$flags" \
  -DMORVANTA_SANITIZED=ON
cmake --build build-tsan -j "$(nproc)" --target unit_tests
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
build-tsan/unit_tests --gtest_brief=1 \
  --gtest_filter='ThreadPool.*:EveryWay/BatchFitness.*threads*:SearchCrosses.*:*Parallel*:*Threads*'
