#!/usr/bin/env bash
# Times whole runs of the program on W1-like crosses (70 % of the points on
# a cross with arms of 20, 30 % uniform noise) of 200k, 1M and 10M points,
# on 1, 2, 4, 8 and all the CPUs it may use (taskset picks them; the program
# takes as many threads as CPUs pay), under one fixed clock second. Prints the
# best wall time of three runs, the speed-up over one CPU, the peak resident
# memory per point, and whether stdout and stderr are the bytes of the run on
# one CPU.
#
#   bench/scaling.sh [build-dir [sizes...]]
#
# Needs the build's morvanta_pso, make_cross and libfixed_time.so, and GNU
# time (/usr/bin/time, Debian's package time). Run it on a quiet machine.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/timing.sh
build=${1:-build}
shift || true
sizes=("${@:-200000 1000000 10000000}")
read -r -a sizes <<<"${sizes[*]}"
second=1767225600
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
all=$(nproc)
cpu_counts=(1 2 4 8 "$all")

run() {  # run CPUS FILE: the program on the first CPUS CPUs, its peak memory to $work/peak
  /usr/bin/time -f %M -o "$work/peak" env MORVANTA_FIXED_TIME=$second \
    LD_PRELOAD="$build/libfixed_time.so" taskset -c "0-$(($1 - 1))" "$build/morvanta_pso" "$2"
}

printf '%-9s %5s %9s %8s %13s  %s\n' points cpus time speed-up bytes/point output
for n in "${sizes[@]}"; do
  data="$work/w1_$n.dat"
  "$build/make_cross" --count "$n" --outliers 0.3 --noise 0.5 --arm 20 --centre 140,160 \
    --angle 0.4 --seed 11 >"$data"
  one=""
  for cpus in "${cpu_counts[@]}"; do
    [ "$cpus" -le "$all" ] || continue
    t=$(best_time 3 "$work/out" "$work/err" run "$cpus" "$data")
    peak=$(tail -n 1 "$work/peak")
    if [ -z "$one" ]; then
      one=$t
      cp "$work/out" "$work/one.out"
      cp "$work/err" "$work/one.err"
    fi
    same=same
    cmp -s "$work/out" "$work/one.out" && cmp -s "$work/err" "$work/one.err" || same=DIFFERENT
    printf '%-9s %5s %8.3fs %7.2fx %13.1f  %s\n' "$n" "$cpus" "$t" \
      "$(echo "$one $t" | awk '{print $1 / $2}')" "$(echo "$peak $n" | awk '{print $1 * 1024 / $2}')" "$same"
  done
done
