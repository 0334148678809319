#!/usr/bin/env bash
# Builds the program alone (Release, in build/), which is quick, and runs
# it on the bundled example, installing the compiler, CMake and Ninja from
# Debian's packages when they are missing. Installing wants the whole build
# (the README's Installing section).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install_packages.sh cmake ninja-build g++

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build --target morvanta_pso
./build/morvanta_pso examples/cross.dat
