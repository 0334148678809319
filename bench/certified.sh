#!/usr/bin/env bash
# The certified search's tables in doc/performance.md: time, cells, gap on scenes
# with a cross, clutter, two crosses and a weak cross, 500 to 1M points, on
# one thread and on all; and how often the default search (over SEEDS seeds)
# reaches the certified fitness. Say whether the machine was busy: the
# all-CPU times need the CPUs free.
#   bench/certified.sh [BUILD_DIR]   (SIZES, SCENES, SEEDS, RUNS, TIME_LIMIT, BUSY)
# BUSY=N runs N busy loops beside it, as other work on the machine would.
set -euo pipefail
build=${1:-build}
sizes=${SIZES:-500,5000,50000,500000,1000000}
scenes=${SCENES:-cross,clutter,two,weak}
seeds=${SEEDS:-20}
runs=${RUNS:-3}
limit=${TIME_LIMIT:-120}
busy=${BUSY:-0}
loops=()
stop_loops() {
  local pid
  for pid in "${loops[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap stop_loops EXIT
for ((i = 0; i < busy; i++)); do
  sh -c 'while :; do :; done' &
  loops+=($!)
done
echo "cpus: $(nproc), busy loops: $busy, load: $(cut -d' ' -f1-3 /proc/loadavg)"
"$build/certified_bench" --sizes "$sizes" --scenes "$scenes" --threads 1,0 \
  --seeds "$seeds" --runs "$runs" --time-limit "$limit"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
