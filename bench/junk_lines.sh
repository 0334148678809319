#!/usr/bin/env bash
# Times the program on a data file of a million junk lines (every one is
# reported on stderr) around a few points, against a build of the plain
# line-by-line reader, and checks that both write the same bytes.
#
#   bench/junk_lines.sh [binary [reference-binary]]
#
# The binary defaults to build/morvanta_pso. Without a reference binary the
# first commit of the history (the straightforward getline reader) is built
# in build-reference. Run it on a quiet machine; each figure is the best of
# five runs.
set -euo pipefail
cd "$(dirname "$0")/.."

binary=${1:-build/morvanta_pso}
reference=${2:-}
if [ -z "$reference" ]; then
  rev=$(git rev-list --max-parents=0 HEAD)
  rm -rf build-reference && mkdir -p build-reference/src
  git archive "$rev" | tar -x -C build-reference/src
  cmake -S build-reference/src -B build-reference/build -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DMORVANTA_TESTS=OFF >/dev/null
  cmake --build build-reference/build >/dev/null
  reference=build-reference/build/morvanta_pso
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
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
clock_lib=$(pwd)/build/libfixed_time.so
if [ -f "$clock_lib" ]; then
  export LD_PRELOAD=$clock_lib MORVANTA_FIXED_TIME=1767225600
  compared="stdout and stderr"
else
  compared="the reports of skipped lines"
fi

best_of_five() {  # prints the shortest wall time of five runs, in milliseconds
  local best=""
  for _ in 1 2 3 4 5; do
    local start end
    start=$(date +%s%N)
    "$1" "$work/junk.dat" >"$work/out" 2>"$work/err" || true
    end=$(date +%s%N)
    local t=$(((end - start) / 1000000))
    if [ -z "$best" ] || [ "$t" -lt "$best" ]; then best=$t; fi
  done
  echo "$best"
}

skips() { grep -a '^Skipped line ' "$1"; }

t_ref=$(best_of_five "$reference")
cp "$work/out" "$work/ref.out" && cp "$work/err" "$work/ref.err"
t_bin=$(best_of_five "$binary")
same="same $compared"
if [ -n "${LD_PRELOAD:-}" ]; then
  cmp -s "$work/out" "$work/ref.out" && cmp -s "$work/err" "$work/ref.err" || same="DIFFERENT $compared"
else
  cmp -s <(skips "$work/err") <(skips "$work/ref.err") || same="DIFFERENT $compared"
fi
echo "reference $reference: $t_ref ms"
echo "binary    $binary: $t_bin ms"
echo "$same"
