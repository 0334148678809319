#!/usr/bin/env bash
# Runs morvanta_pso on a data file and draws the points with the cross it
# found over them, into a PNG. Needs gnuplot with the pngcairo terminal
# (Debian: gnuplot-nox).
#   plot_cross.sh BINARY DATAFILE OUTPUT.png
set -euo pipefail

if [ "$#" -ne 3 ]; then
  echo "usage: $0 BINARY DATAFILE OUTPUT.png" >&2
  exit 2
fi
binary=$1
data=$2
png=$3
here=$(cd "$(dirname "$0")" && pwd)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The arms go to standard output; progress and the summary to standard
# error, whose last line is the summary.
if ! "$binary" "$data" >"$work/arms" 2>"$work/log"; then
  cat "$work/log" >&2
  exit 1
fi
IFS=$'\t' read -r x y angle fitness < <(tail -n 1 "$work/log")
title="centre ($x, $y), angle $angle, fitness $fitness"

gnuplot -c "$here/plot_cross.gp" "$data" "$work/arms" "$png" "$title"
