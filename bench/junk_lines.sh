#!/usr/bin/env bash
# Times the program on a data file of a million junk lines (every one is
# reported on stderr) around a few points, against the program built from
# its plain parts (the line-by-line getline reader), and checks that both
# write the same bytes.
#
#   bench/junk_lines.sh [build-dir [reference-binary]]
#
# Runs the build's morvanta_pso (build-dir defaults to build) against its
# morvanta_pso_reference, or the reference binary given. Run it on a quiet
# machine; each figure is the best of five runs.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
binary=$build/morvanta_pso
reference=${2:-$build/morvanta_pso_reference}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. bench/timing.sh

awk 'BEGIN {
  split("|x|1|1,2|# comment 1 2|1e999 1|-|1e 2", junk, "|");
  for (i = 0; i < 1000000; i++) {
    print junk[i % 8 + 1];
    if (i % 20000 == 0) print 100 + i / 20000, 120 + (i / 20000) % 7;
  }
}' >"$work/junk.dat"
echo "data: $(wc -l <"$work/junk.dat") lines, $(wc -c <"$work/junk.dat") bytes"

# The same clock second for every run, through the tests' clock library when
# it is built, so that the two binaries' whole outputs can be compared.
clock_lib=$build/libfixed_time.so
if [ -f "$clock_lib" ]; then
  run() { MORVANTA_FIXED_TIME=1767225600 LD_PRELOAD=$clock_lib "$@"; }
  compared="stdout and stderr"
else
  run() { "$@"; }
  compared="the reports of skipped lines"
fi

skips() { grep -a '^Skipped line ' "$1"; }

t_ref=$(best_time 5 "$work/ref.out" "$work/ref.err" run "$reference" "$work/junk.dat")
t_bin=$(best_time 5 "$work/out" "$work/err" run "$binary" "$work/junk.dat")
same="same $compared"
if [ -f "$clock_lib" ]; then
  cmp -s "$work/out" "$work/ref.out" && cmp -s "$work/err" "$work/ref.err" || same="DIFFERENT $compared"
else
  cmp -s <(skips "$work/err") <(skips "$work/ref.err") || same="DIFFERENT $compared"
fi
echo "reference $reference: $t_ref s"
echo "binary    $binary: $t_bin s"
echo "$same"
