#!/usr/bin/env bash
# Times whole runs of the program on W1-like crosses (70 % of the points on
# a cross with arms of 20, 30 % uniform noise) of 200k, 1M and 10M points,
# on 1, 2, 4, 8 and all the CPUs it may use (taskset picks them; the program
# takes as many threads as CPUs pay), under one fixed clock second. Of
# RUNS runs (3) it prints the one of the shortest wall time: that time, the
# speed-up over one CPU, the user and system CPU time, the CPU time over the
# one-CPU run's, the peak resident memory per point, and whether stdout and
# stderr are the bytes of the run on one CPU.
#
#   [BUSY=N] [BUSY_PIN=low|high] [CPUS="1 15"] [RUNS=3] bench/scaling.sh [build-dir [sizes...]]
#
# BUSY=N runs N busy loops beside every run, as other work on the machine
# would; unpinned by default, so that the kernel places them, or pinned one
# to a CPU from the lowest (the CPUs taskset gives the runs first) or from
# the highest. They end with the script.
#
# Needs the build's morvanta_pso, make_cross and libfixed_time.so, and GNU
# time (/usr/bin/time, Debian's package time); with the build's
# batch_fitness_perftest it also prints the time a lane-point of the
# one-core pass the program takes (the widest). Without BUSY, run it on a
# quiet machine; it prints the load before and after.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
shift || true
sizes=("${@:-200000 1000000 10000000}")
read -r -a sizes <<<"${sizes[*]}"
busy=${BUSY:-0}
pin=${BUSY_PIN:-}
runs=${RUNS:-3}
second=1767225600
work=$(mktemp -d)
all=$(nproc)
read -r -a cpu_counts <<<"${CPUS:-1 2 4 8 $all}"

loops=()
stop_loops() {
  local pid
  for pid in "${loops[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap stop_loops EXIT
for ((i = 0; i < busy; i++)); do
  case "$pin" in
    low) taskset -c $((i % all)) sh -c 'while :; do :; done' & ;;
    high) taskset -c $((all - 1 - i % all)) sh -c 'while :; do :; done' & ;;
    *) sh -c 'while :; do :; done' & ;;
  esac
  loops+=($!)
done

run() {  # run CPUS FILE: the program on the first CPUS CPUs; wall, user, system, peak to $work/time
  # The wall time to the microsecond (GNU time's is to the hundredth of a
  # second, too coarse for a run of 50 ms), the rest from GNU time.
  local start end
  start=$(date +%s%N)
  /usr/bin/time -f '%U %S %M' -o "$work/time.cpu" env MORVANTA_FIXED_TIME=$second \
    LD_PRELOAD="$build/libfixed_time.so" taskset -c "0-$(($1 - 1))" "$build/morvanta_pso" "$2"
  end=$(date +%s%N)
  echo "$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", (b - a) / 1e9 }') $(cat "$work/time.cpu")" \
    >"$work/time"
}

# best CPUS FILE: runs it $runs times; the figures of the shortest wall time to $work/best,
# its output to $work/out and $work/err
best() {
  local i
  rm -f "$work/best"
  for ((i = 0; i < runs; i++)); do
    run "$1" "$2" >"$work/run.out" 2>"$work/run.err" || true
    if [ ! -s "$work/best" ] || awk -v a="$(cut -d' ' -f1 "$work/time")" \
      -v b="$(cut -d' ' -f1 "$work/best")" 'BEGIN { exit !(a < b) }'; then
      cp "$work/time" "$work/best"
      mv "$work/run.out" "$work/out"
      mv "$work/run.err" "$work/err"
    fi
  done
}

echo "busy loops: $busy${pin:+ (pinned, $pin CPUs first)}; load before: $(cut -d' ' -f1-3 /proc/loadavg)"
# The one-core pass's time a lane-point (a point scored against one candidate)
# beside the same loops, on the first CPU: how fast a core is this minute,
# which the ratios below are read against (the hypervisor's share moves it).
if [ -x "$build/batch_fitness_perftest" ]; then
  taskset -c 0 "$build/batch_fitness_perftest" --benchmark_filter='^batched/converged_' \
    --benchmark_min_time=0.2 2>/dev/null | awk '/^batched/ && !shown {
      for (i = 1; i <= NF; i++) if ($i ~ /^ns\/point=/) { sub("ns/point=", "", $i); v = $i }
      printf "one-core pass %s: %s a lane-point\n", substr($1, 19), v; shown = 1 }'
fi
printf '%-9s %5s %8s %8s %8s %8s %8s %11s  %s\n' points cpus wall speed-up user system cpu/one \
  bytes/point output
for n in "${sizes[@]}"; do
  data="$work/w1_$n.dat"
  "$build/make_cross" --count "$n" --outliers 0.3 --noise 0.5 --arm 20 --centre 140,160 \
    --angle 0.4 --seed 11 >"$data"
  one=""
  for cpus in "${cpu_counts[@]}"; do
    [ "$cpus" -le "$all" ] || continue
    best "$cpus" "$data"
    read -r wall user system peak <"$work/best"
    if [ -z "$one" ]; then
      one="$wall $user $system"
      cp "$work/out" "$work/one.out"
      cp "$work/err" "$work/one.err"
    fi
    same=same
    cmp -s "$work/out" "$work/one.out" && cmp -s "$work/err" "$work/one.err" || same=DIFFERENT
    awk -v n="$n" -v cpus="$cpus" -v one="$one" -v wall="$wall" -v user="$user" \
      -v sys="$system" -v peak="$peak" -v same="$same" 'BEGIN {
        split(one, o, " ")
        printf "%-9s %5s %7.3fs %7.2fx %7.2fs %7.2fs %7.2fx %11.1f  %s\n", n, cpus, wall,
          o[1] / wall, user, sys, (user + sys) / (o[2] + o[3]), peak * 1024 / n, same
      }'
  done
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
