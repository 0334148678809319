#!/usr/bin/env bash
# The certified search's table in the README: time, cells and gap on scenes
# with a cross, clutter, two crosses and a weak cross, 500 to 1M points, on
# one thread and on all; and how often the default search (over SEEDS seeds)
# reaches the certified fitness. Say whether the machine was busy: the
# all-CPU times need the CPUs free.
#   bench/certified.sh [BUILD_DIR]   (SIZES, SCENES, SEEDS, RUNS, TIME_LIMIT)
set -euo pipefail
build=${1:-build}
sizes=${SIZES:-500,5000,50000,500000,1000000}
scenes=${SCENES:-cross,clutter,two,weak}
seeds=${SEEDS:-20}
runs=${RUNS:-3}
limit=${TIME_LIMIT:-120}
echo "cpus: $(nproc), load: $(cut -d' ' -f1-3 /proc/loadavg)"
"$build/certified_bench" --sizes "$sizes" --scenes "$scenes" --threads 1,0 \
  --seeds "$seeds" --runs "$runs" --time-limit "$limit"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
