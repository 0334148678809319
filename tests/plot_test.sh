#!/usr/bin/env bash
# The example plot script runs the program and gnuplot and leaves a PNG.
#   plot_test.sh BINARY SOURCE_DIR
set -euo pipefail
binary=$1
source=$2
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

command -v gnuplot >/dev/null || fail "gnuplot is missing (scripts/test.sh installs gnuplot-nox)"
bash "$source/examples/plot_cross.sh" "$binary" "$source/examples/cross.dat" "$out/cross.png"
[ -s "$out/cross.png" ] || fail "no PNG written"
[ "$(head -c 8 "$out/cross.png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "not a PNG"

# A failing run of the program is reported, and no picture is left.
set +e
err=$(bash "$source/examples/plot_cross.sh" "$binary" "$out/no-such.dat" "$out/none.png" 2>&1)
status=$?
set -e
[ "$status" -ne 0 ] || fail "plot script succeeded on a missing data file"
grep -q "Can't read datafile $out/no-such.dat" <<<"$err" || fail "plot script said: $err"
[ ! -e "$out/none.png" ] || fail "a PNG was left after a failed run"
# Options reach the program: a certified search's line follows the summary,
# and the title is still the summary's; a bad option is the program's to
# report.
bash "$source/examples/plot_cross.sh" "$binary" "$source/examples/cross.dat" "$out/proof.png" \
  --method certified --gap 1e-3 --refine || fail "plot script with options failed"
[ -s "$out/proof.png" ] || fail "no PNG written with options"
set +e
err=$(bash "$source/examples/plot_cross.sh" "$binary" "$source/examples/cross.dat" "$out/bad.png" --radius -1 2>&1)
status=$?
set -e
[ "$status" -ne 0 ] || fail "plot script took a bad option"
grep -q -- "--radius: must be above 0" <<<"$err" || fail "plot script said: $err"
echo "plot: ok"
