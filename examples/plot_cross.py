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
    # The radius (20) beyond which a point counts as an outlier, around the centre.
    axes.add_patch(plt.Circle((cross.x, cross.y), 20, fill=False, linestyle="--",
                              color="#909090", label="radius 20"))
    axes.scatter(points[:, 0], points[:, 1], s=6, color="#4a7ab0", label="points")
    # The arms last, thin, so that the points show on both sides of them.
    arms = cross.arms()
    axes.plot(arms[:3, 0], arms[:3, 1], color="#d62728", linewidth=1.5, label="cross found")
    axes.plot(arms[3:, 0], arms[3:, 1], color="#d62728", linewidth=1.5)
    # Equal units on both axes, so that the arms meet at a right angle on the page.
    axes.set_aspect("equal", adjustable="datalim")
    axes.grid(color="#e0e0e0")
    axes.set_axisbelow(True)
    axes.set_title("centre (%g, %g), angle %g\u00b0, fitness %g"
                   % (cross.x, cross.y, cross.degrees, cross.fitness))
    axes.legend(loc="upper center", bbox_to_anchor=(0.5, -0.06), ncol=3, frameon=False)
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
