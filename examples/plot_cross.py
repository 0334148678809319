#!/usr/bin/env python3
"""Finds the cross in a data file with the Python module morvanta_pso and
draws the points with the cross over them into a PNG: the picture that
plot_cross.sh draws with the program and gnuplot. Needs matplotlib
(Debian: python3-matplotlib).

    plot_cross.py DATAFILE OUTPUT.png [SECOND]

SECOND is the calendar second whose run of the program to repeat; without
it, the current one.
"""

import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

import morvanta_pso  # noqa: E402


def plot(points, cross, output):
    figure, axes = plt.subplots(figsize=(8, 8), dpi=100, layout="constrained")
    morvanta_pso.plot(axes, points, cross)
    figure.savefig(output)
    plt.close(figure)


def main(argv):
    if len(argv) not in (3, 4):
        print("usage: plot_cross.py DATAFILE OUTPUT.png [SECOND]", file=sys.stderr)
        return 2
    try:
        points, _ = morvanta_pso.read_points(argv[1])
    except OSError as error:
        print(error, file=sys.stderr)
        return 1
    seed = int(argv[3]) if len(argv) == 4 else None
    plot(points, morvanta_pso.find_cross(points, seed=seed), argv[2])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
