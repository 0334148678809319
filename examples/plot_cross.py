#!/usr/bin/env python3
"""Finds the cross in a data file with the Python module morvanta_pso and
draws the points with the cross over them into a PNG: the picture that
plot_cross.sh draws with the program and gnuplot. Needs matplotlib
(Debian: python3-matplotlib).

    plot_cross.py DATAFILE OUTPUT.png [SECOND] [NAME=VALUE ...]

SECOND is the calendar second whose run of the program to repeat; without
it, the current one. NAME=VALUE pairs are find_cross's keywords, so that
data of one's own is drawn with the cross its settings find: radius=60,
inlier_distance=auto, box=auto, auto=true, refine=true, method=robust.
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


USAGE = "usage: plot_cross.py DATAFILE OUTPUT.png [SECOND] [NAME=VALUE ...]"


def value_of(text):
    """A keyword's value as written: true and false, a whole number, a
    number, or else the text itself (auto, robust)."""
    if text in ("true", "false"):
        return text == "true"
    for kind in (int, float):
        try:
            return kind(text)
        except ValueError:
            pass
    return text


def main(argv):
    if len(argv) < 3:
        print(USAGE, file=sys.stderr)
        return 2
    rest = argv[3:]
    seed = None
    if rest and "=" not in rest[0]:
        seed = int(rest.pop(0))
    keywords = {}
    for pair in rest:
        name, equals, text = pair.partition("=")
        if not equals:
            print(USAGE, file=sys.stderr)
            return 2
        keywords[name] = value_of(text)
    if keywords.get("box") not in (None, "auto"):
        keywords["box"] = tuple(float(v) for v in str(keywords["box"]).split(","))
    try:
        points, _ = morvanta_pso.read_points(argv[1])
    except OSError as error:
        print(error, file=sys.stderr)
        return 1
    try:
        cross = morvanta_pso.find_cross(points, seed=seed, **keywords)
    except (TypeError, ValueError) as error:
        print(f"plot_cross.py: {error}", file=sys.stderr)
        return 2
    plot(points, cross, argv[2])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
