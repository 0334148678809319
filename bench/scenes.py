#!/usr/bin/env python3
"""Synthetic scenes of crosses in families, made with numpy.

Each family is a function of a numpy Generator that returns the points (an
(N, 2) float64 array), the true cross (x, y, angle) and the true cross's
count of points. Points lie in the tool's default box, 0 to 300 on both
axes; a cross near an edge loses the points that would fall outside it.

    from scenes import FAMILIES, scene
    points, truth = scene("corner", seed=3)

`scale` multiplies every family's point count (bench/success.py --scale).
"""

import math
import zlib

import numpy as np

SIDE = 300.0
QUARTER = math.pi / 2
ANGLE_LOW, ANGLE_HIGH = -0.2, 1.6


def arm_points(rng, count, cx, cy, angle, arms=(20.0, 20.0), sigma=0.5, which=(True, True)):
    """`count` points on the arms of a cross, split by the arms' lengths."""
    lengths = np.array([a if w else 0.0 for a, w in zip(arms, which)])
    second = rng.random(count) < lengths[1] / lengths.sum()
    half = np.where(second, lengths[1], lengths[0])
    along = half * (2.0 * rng.random(count) - 1.0)
    across = sigma * rng.standard_normal(count)
    c, s = math.cos(angle), math.sin(angle)
    dx = np.where(second, -s, c)
    dy = np.where(second, c, s)
    return np.column_stack((cx + along * dx - across * dy, cy + along * dy + across * dx))


def line_points(rng, per_unit, sigma=0.5):
    """Points along one straight line across the box, `per_unit` a unit of its length."""
    px, py = rng.uniform(0, SIDE, 2)
    a = rng.uniform(0, math.pi)
    c, s = math.cos(a), math.sin(a)
    count = int(per_unit * 3 * SIDE)
    along = rng.uniform(-SIDE * 1.5, SIDE * 1.5, count)
    across = sigma * rng.standard_normal(count)
    return clip(np.column_stack((px + along * c - across * s, py + along * s + across * c)))


def uniform_points(rng, count):
    return rng.uniform(0, SIDE, (count, 2))


def clip(points):
    return points[(points >= 0).all(axis=1) & (points <= SIDE).all(axis=1)]


def random_angle(rng):
    return rng.uniform(ANGLE_LOW, ANGLE_HIGH)


def end_angle(rng):
    """An angle within 0.03 rad of either end of the range."""
    return rng.uniform(ANGLE_LOW, ANGLE_LOW + 0.03) if rng.random() < 0.5 else \
        rng.uniform(ANGLE_HIGH - 0.03, ANGLE_HIGH)


def edge_centre(rng, margin=2.0):
    along = rng.uniform(30, SIDE - 30)
    off = rng.uniform(0, margin)
    side = rng.integers(4)
    return [(off, along), (SIDE - off, along), (along, off), (along, SIDE - off)][side]


def corner_centre(rng, margin=2.0):
    x, y = rng.uniform(0, margin, 2)
    corner = rng.integers(4)
    return (x if corner & 1 else SIDE - x, y if corner & 2 else SIDE - y)


def inner_centre(rng):
    return tuple(rng.uniform(40, SIDE - 40, 2))


def make(rng, n=2000, outliers=0.3, arms=(20.0, 20.0), sigma=0.5, centre=None, angle=None,
         which=(True, True), extra=None, gap=0.0):
    centre = inner_centre(rng) if centre is None else centre
    angle = random_angle(rng) if angle is None else angle
    n_out = int(round(n * outliers))
    cross = arm_points(rng, n - n_out, centre[0], centre[1], angle, arms, sigma, which)
    if gap > 0:
        keep = np.hypot(cross[:, 0] - centre[0], cross[:, 1] - centre[1]) > gap
        cross = cross[keep]
    parts = [cross, uniform_points(rng, n_out)]
    if extra is not None:
        parts.append(extra)
    points = clip(np.concatenate(parts))
    points = points[rng.permutation(len(points))]
    return np.ascontiguousarray(points), (float(centre[0]), float(centre[1]), float(angle))


def two_crosses(rng, n=2000, distance=80.0, weaker=0.7):
    """A cross and a weaker one (`weaker` of its points), `distance` apart or more."""
    while True:
        a, b = inner_centre(rng), inner_centre(rng)
        if math.dist(a, b) >= distance:
            break
    n_cross = int(n * 0.7 / (1 + weaker))
    n_other = int(n_cross * weaker)
    other = arm_points(rng, n_other, b[0], b[1], random_angle(rng))
    rest = n - n_other
    return make(rng, rest, outliers=(n - n_cross - n_other) / rest, centre=a, extra=other)


def clutter(rng, n=2000, lines=5, density=0.35, outliers=0.3):
    """Straight lines across the box, each with `density` of an arm's points a unit."""
    per_unit = n * (1 - outliers) / 80.0
    extra = np.concatenate([line_points(rng, per_unit * density) for _ in range(lines)])
    return make(rng, n, outliers=outliers, extra=extra)


def at(**kw):
    return lambda rng, scale: make(rng, **{**kw, "n": int(kw.get("n", 2000) * scale)})


def edge(**kw):
    return lambda rng, scale: make(rng, centre=edge_centre(rng), n=int(kw.pop("n", 2000) * scale),
                                   **kw)


def corner(angle_at_end=False, **kw):
    def family(rng, scale):
        c = corner_centre(rng)
        return make(rng, centre=c, angle=end_angle(rng) if angle_at_end else None,
                    n=int(kw.get("n", 2000) * scale), **{k: v for k, v in kw.items() if k != "n"})
    return family


FAMILIES = {
    "base": at(),
    "arm10": at(arms=(10.0, 10.0)),
    "arm30": at(arms=(30.0, 30.0)),
    "arms10_30": at(arms=(10.0, 30.0)),
    "noise0.1": at(sigma=0.1),
    "noise1": at(sigma=1.0),
    "noise2": at(sigma=2.0),
    "out0": at(outliers=0.0),
    "out60": at(outliers=0.6),
    "out80": at(outliers=0.8),
    "out90": at(outliers=0.9),
    "n500": at(n=500),
    "n500_out80": at(n=500, outliers=0.8),
    "n5000": at(n=5000),
    "n50000": at(n=50000),
    "angle_low": lambda rng, s: make(rng, n=int(2000 * s), angle=rng.uniform(-0.2, -0.17)),
    "angle_high": lambda rng, s: make(rng, n=int(2000 * s), angle=rng.uniform(1.57, 1.6)),
    "angle0": lambda rng, s: make(rng, n=int(2000 * s), angle=rng.uniform(-0.005, 0.005)),
    "angle_pi4": lambda rng, s: make(rng, n=int(2000 * s),
                                     angle=math.pi / 4 + rng.uniform(-0.005, 0.005)),
    "edge": edge(),
    "edge_noise1": edge(sigma=1.0),
    "edge_angle_end": lambda rng, s: make(rng, n=int(2000 * s), centre=edge_centre(rng),
                                          angle=end_angle(rng)),
    "corner": corner(),
    "corner_angle_end": corner(angle_at_end=True),
    "corner_out60": corner(outliers=0.6),
    "one_arm": at(which=(True, False)),
    "gap_centre": at(gap=4.0),
    "two_crosses": lambda rng, s: two_crosses(rng, int(2000 * s)),
    "two_crosses_close": lambda rng, s: two_crosses(rng, int(2000 * s), distance=40.0,
                                                    weaker=0.8),
    "clutter5": lambda rng, s: clutter(rng, int(2000 * s)),
    "clutter10": lambda rng, s: clutter(rng, int(2000 * s), lines=10, density=0.5),
    "clutter5_out60": lambda rng, s: clutter(rng, int(2000 * s), outliers=0.6),
    "few_noisy": at(sigma=2.0, outliers=0.9),
    "noise2_out80": at(sigma=2.0, outliers=0.8),
    "arm10_out80": at(arms=(10.0, 10.0), outliers=0.8),
    "arm10_noise1": at(arms=(10.0, 10.0), sigma=1.0),
}


# The noise beyond FAMILIES' range, for the table of settings from the data
# (bench/success.py --table settings): a tenth of the default inlier distance
# to twice it.
NOISE_SWEEP = {
    "noise0.2": at(sigma=0.2),
    "noise3": at(sigma=3.0),
    "noise4": at(sigma=4.0),
}


def scene(family, seed, scale=1.0):
    """The scene `seed` of `family`: (points, (x, y, angle))."""
    rng = np.random.default_rng([zlib.crc32(family.encode()), seed])
    return FAMILIES.get(family, NOISE_SWEEP.get(family))(rng, scale)


def stroke_points(rng, count, cx, cy, angle, width, arm=40.0):
    """`count` points filling a cross drawn with strokes `width` thick and `arm` long from the
    centre, each stroke by its area: a plus sign in ink, not two lines."""
    second = rng.random(count) < 0.5
    along = arm * (2.0 * rng.random(count) - 1.0)
    across = width * (rng.random(count) - 0.5)
    c, s = math.cos(angle), math.sin(angle)
    dx = np.where(second, -s, c)
    dy = np.where(second, c, s)
    return np.column_stack((cx + along * dx - across * dy, cy + along * dy + across * dx))


def strokes(rng, width, n=2000, outliers=0.3):
    """A thick-stroke cross among uniform outliers: (points, truth), the truth the strokes' middle."""
    centre, angle = inner_centre(rng), random_angle(rng)
    n_out = int(round(n * outliers))
    points = clip(np.concatenate([stroke_points(rng, n - n_out, *centre, angle, width),
                                  uniform_points(rng, n_out)]))
    points = points[rng.permutation(len(points))]
    return np.ascontiguousarray(points), (float(centre[0]), float(centre[1]), float(angle))


def stroke_scene(width, seed):
    rng = np.random.default_rng([zlib.crc32(b"strokes"), int(width * 1000), seed])
    return strokes(rng, width)


def success(found, truth, centre_tolerance=1.0, angle_tolerance=math.radians(1.0)):
    """Centre within the tolerance and angle within it, modulo a quarter turn."""
    x, y, angle = found
    tx, ty, ta = truth
    d = (angle - ta) % QUARTER
    return math.hypot(x - tx, y - ty) <= centre_tolerance and \
        min(d, QUARTER - d) <= angle_tolerance
