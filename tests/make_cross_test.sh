#!/usr/bin/env bash
# The example generator: the bundled data files come out of the commands
# recorded for them, its points lie where the options put them, and bad
# options are refused.
#   make_cross_test.sh MAKE_CROSS SOURCE_DIR
set -euo pipefail
gen=$1
source=$2
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

# Every recorded command, run again, gives its file byte for byte.
recorded=0
while read -r line; do
  args=${line#./build/make_cross }
  args=${args%% > *}
  file=${line##* > }
  # shellcheck disable=SC2086  # the recorded options are split on blanks
  "$gen" $args >"$out/again.dat"
  cmp -s "$out/again.dat" "$source/$file" || fail "'$line' no longer makes $file"
  recorded=$((recorded + 1))
done < <(grep -E '^ +\./build/make_cross .* > examples/[a-z_]+\.dat$' "$source/examples/README.md" | sed 's/^ *//')
[ "$recorded" -ge 2 ] || fail "examples/README.md records $recorded generator commands"

# Without noise or outliers, every point lies on one of the two lines,
# within the arm's length of the centre, and both arms get points.
"$gen" --centre 50,60 --angle 0.7 --arm 15 --noise 0 --outliers 0 --count 300 --seed 3 >"$out/exact.dat"
awk -v cx=50 -v cy=60 -v a=0.7 -v arm=15 '
  function abs(v) { return v < 0 ? -v : v }
  {
    dx = $1 - cx; dy = $2 - cy
    d1 = abs(dx * sin(a) - dy * cos(a)); d2 = abs(dx * cos(a) + dy * sin(a))
    if (d1 > 2e-4 && d2 > 2e-4) { print "off both lines: " $0; bad = 1 }
    if (sqrt(dx * dx + dy * dy) > arm + 2e-4) { print "beyond the arm: " $0; bad = 1 }
    if (d1 <= 2e-4) first++; else second++
  }
  END {
    if (NR != 300) { print NR " points"; bad = 1 }
    if (first < 100 || second < 100) { print "arms hold " first " and " second; bad = 1 }
    exit bad
  }' "$out/exact.dat" || fail "points without noise are off the cross"

# Only outliers: all of them inside the searched square, spread over it.
"$gen" --outliers 1 --count 500 --seed 4 >"$out/outliers.dat"
awk '
  $1 < 0 || $1 > 300 || $2 < 0 || $2 > 300 { print "outside: " $0; bad = 1 }
  $1 < 150 && $2 < 150 { low++ }
  END { if (NR != 500 || low < 90 || low > 160) { print NR " points, " low " in one quarter"; bad = 1 } exit bad }
' "$out/outliers.dat" || fail "outliers are not spread over the square"

[ -z "$("$gen" --count 0)" ] || fail "--count 0 wrote points"

# Bad calls: status 2, a message naming the problem, no points.
while IFS='|' read -r args message; do
  set +e
  # shellcheck disable=SC2086
  "$gen" $args >"$out/bad.out" 2>"$out/bad.err"
  status=$?
  set -e
  [ "$status" -eq 2 ] || fail "make_cross $args exited $status"
  [ ! -s "$out/bad.out" ] || fail "make_cross $args wrote points"
  grep -qF -- "$message" "$out/bad.err" || fail "make_cross $args said: $(cat "$out/bad.err")"
done <<'CASES'
--bogus 1|unknown option: --bogus
--seed|missing value: --seed
--count ten|--count needs a whole number
--count -3|--count needs a whole number
--centre 1|--centre needs X,Y
--centre 1,y|--centre needs a number
--angle nan|--angle needs a number
--noise -1|--noise must not be negative
--outliers 1.5|--outliers must lie in [0, 1]
CASES
echo "make_cross: ok"
