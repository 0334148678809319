#!/usr/bin/env bash
# Times whole runs of the program against the same program built from its
# plain parts (the getline reader and the one-candidate-at-a-time literal
# fitness loop), on generated crosses, under one fixed clock second, checks
# that both write the same bytes, and prints the ratios.
#
#   bench/whole_run.sh [build-dir] [seconds-since-epoch]
#
# Needs the build's morvanta_pso, morvanta_pso_reference, make_cross and
# libfixed_time.so (a Release build with the tests). Each figure is the best
# of three runs; run it on a quiet machine.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
second=${2:-1767225600}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. bench/timing.sh

# name, then make_cross options
workloads=(
  "W1   --count 200000 --outliers 0.3 --noise 0.5 --arm 20 --centre 140,160 --angle 0.4"
  "W2   --count 200000 --outliers 0   --noise 0.3 --arm 20 --centre 140,160 --angle 0.4"
  "W1L  --count 200000 --outliers 0.3 --noise 0.5 --arm 100 --centre 140,160 --angle 0.4"
  "W2L  --count 200000 --outliers 0   --noise 0.3 --arm 100 --centre 140,160 --angle 0.4"
)

# Each run under the one fixed clock second.
run_fixed() { MORVANTA_FIXED_TIME=$second LD_PRELOAD="$build/libfixed_time.so" "$@"; }

printf '%-5s %10s %10s %8s  %s\n' workload program reference ratio output
for line in "${workloads[@]}"; do
  read -r name opts <<<"$line"
  # shellcheck disable=SC2086
  "$build/make_cross" $opts --seed 11 >"$work/$name.dat"
  fast=$(best_time 3 "$work/out" "$work/err" run_fixed "$build/morvanta_pso" "$work/$name.dat")
  cp "$work/out" "$work/fast.out"
  cp "$work/err" "$work/fast.err"
  plain=$(best_time 3 "$work/out" "$work/err" run_fixed "$build/morvanta_pso_reference" "$work/$name.dat")
  same=same
  cmp -s "$work/out" "$work/fast.out" && cmp -s "$work/err" "$work/fast.err" || same=DIFFERENT
  printf '%-5s %9.3fs %9.3fs %7.1fx  %s\n' "$name" "$fast" "$plain" \
    "$(echo "$plain $fast" | awk '{print $1 / $2}')" "$same"
done
