#!/usr/bin/env bash
# Runs morvanta_pso on a data file and draws the points with the cross it
# found over them, into a PNG. Needs gnuplot with the pngcairo terminal
# (Debian: gnuplot-nox). OPTIONS go to the program as they are, so that
# data of one's own is drawn with the cross its settings find
# (--box auto --radius 60, --auto, --method robust, ...).
#   plot_cross.sh BINARY DATAFILE OUTPUT.png [OPTIONS...]
set -euo pipefail

if [ "$#" -lt 3 ]; then
  echo "usage: $0 BINARY DATAFILE OUTPUT.png [OPTIONS...]" >&2
  exit 2
fi
binary=$1
data=$2
png=$3
shift 3
here=$(cd "$(dirname "$0")" && pwd)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The arms go to standard output; progress and the summary to standard
# error: the summary is its last line of four tab-separated fields (lines
# of a certificate, a refinement or settings found may follow it).
if ! "$binary" --quiet "$@" -- "$data" >"$work/arms" 2>"$work/log"; then
  cat "$work/log" >&2
  exit 1
fi
IFS=$'\t' read -r x y angle fitness < <(awk -F'\t' 'NF == 4 { line = $0 } END { print line }' "$work/log")
title="centre ($x, $y), angle $angle, fitness $fitness"

gnuplot -c "$here/plot_cross.gp" "$data" "$work/arms" "$png" "$title"
