#!/usr/bin/env bash
# Builds the libFuzzer harnesses (fuzz/) with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer in build-fuzz/, then runs each on a copy of its
# seed corpus for FUZZ_SECONDS (default 60), both at once. Fails, showing
# the input, when a harness finds a difference or a sanitizer fires. New
# corpus entries stay in the temporary copy, never in the repository.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${FUZZ_SECONDS:-60}"
harnesses=(line_parser_fuzz point_reader_fuzz)

packages=(clang libclang-rt-dev cmake ninja-build)
bash scripts/install_packages.sh "${packages[@]}"

cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ -DMORVANTA_FUZZ=ON -DMORVANTA_TESTS=OFF \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all"
cmake --build build-fuzz --target "${harnesses[@]}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pids=()
for h in "${harnesses[@]}"; do
  mkdir -p "$work/$h/corpus"
  cp fuzz/corpus/"$h"/* "$work/$h/corpus/"
  build-fuzz/"$h" -max_total_time="$seconds" -max_len=8192 -timeout=20 -print_final_stats=1 \
    -dict=fuzz/numbers.dict \
    -artifact_prefix="$work/$h/" "$work/$h/corpus" >"$work/$h/log" 2>&1 &
  pids+=($!)
done

failed=0
for i in "${!harnesses[@]}"; do
  h=${harnesses[$i]}
  if wait "${pids[$i]}"; then
    echo "$h: $(grep -E '^stat::number_of_executed_units' "$work/$h/log" | awk '{print $2}') executions, no difference found"
  else
    failed=1
    echo "$h FAILED:"
    tail -n 40 "$work/$h/log"
    for a in "$work/$h"/crash-* "$work/$h"/leak-* "$work/$h"/timeout-* "$work/$h"/oom-*; do
      [ -e "$a" ] || continue
      echo "input $(basename "$a"):"
      od -c "$a" | head -n 20
    done
  fi
done
exit "$failed"
