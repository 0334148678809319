"""The robust search through the module: exact, the same on any thread count,
and finding what the default swarm misses."""

import io
import math

import numpy as np
import pytest

import morvanta_pso as mp


def cross(rng, x, y, angle, count, sigma=0.5):
    second = rng.random(count) < 0.5
    a = angle + np.where(second, math.pi / 2, 0.0)
    t = rng.uniform(-20, 20, count)
    e = sigma * rng.standard_normal(count)
    return np.column_stack((x + t * np.cos(a) - e * np.sin(a), y + t * np.sin(a) + e * np.cos(a)))


def inside(points):
    return np.ascontiguousarray(points[((points >= 0) & (points <= 300)).all(axis=1)])


def finds(c, truth):
    d = (c.angle - truth[2]) % (math.pi / 2)
    return math.hypot(c.x - truth[0], c.y - truth[1]) <= 1 and \
        min(d, math.pi / 2 - d) <= math.radians(1)


@pytest.fixture(scope="module")
def two_crosses():
    rng = np.random.default_rng(21)
    points = np.concatenate([cross(rng, 70, 220, 0.4, 700), cross(rng, 220, 80, 1.2, 500),
                             rng.uniform(0, 300, (600, 2))])
    return points, (70, 220, 0.4), (220, 80, 1.2)


@pytest.fixture(scope="module")
def corner():
    rng = np.random.default_rng(22)
    points = inside(np.concatenate([cross(rng, 1.0, 298.5, 1.34, 1400),
                                    rng.uniform(0, 300, (600, 2))]))
    return points, (1.0, 298.5, 1.34)


def test_finds_the_cross_where_the_swarm_misses_it(two_crosses, corner):
    for points, truth in (two_crosses[:2], corner):
        robust = [finds(mp.find_cross(points, seed=s, method="robust"), truth) for s in range(5)]
        swarm = [finds(mp.find_cross(points, seed=s), truth) for s in range(5)]
        assert all(robust)
        assert not all(swarm)


def test_the_same_bits_on_any_thread_count_and_the_exact_score(two_crosses):
    points = two_crosses[0]
    want = mp.find_cross(points, seed=3, threads=1, method="robust")
    for threads in (2, 4, None):
        got = mp.find_cross(points, seed=3, threads=threads, method="robust")
        assert (got.x, got.y, got.angle, got.fitness, got.evaluations) == \
            (want.x, want.y, want.angle, want.fitness, want.evaluations)
    assert mp.cross_fitness(points, want) == want.fitness
    assert -0.2 <= want.angle <= 1.6
    assert want.evaluations > 0


def test_settings_reach_it(two_crosses):
    points, first, second = two_crosses
    c = mp.find_cross(points, seed=1, method="robust", box=(150, 20, 280, 140), radius=25,
                      inlier_distance=1.5, particles=10, iterations=50, restarts=2)
    assert finds(c, second)
    assert mp.cross_fitness(points, c, radius=25, inlier_distance=1.5) == c.fitness
    found = mp.find_crosses(points, 2, seed=4, method="robust")
    assert [finds(c, t) for c, t in zip(found, (first, second))] == [True, True]


def test_progress_shows_dots_and_best_lines(corner):
    sink = io.StringIO()
    mp.find_cross(corner[0], seed=2, method="robust", progress=sink)
    text = sink.getvalue()
    assert text.count(".") >= 100
    lines = [line.lstrip(".") for line in text.splitlines() if line]
    assert lines and all(" Best global fitness: " in line for line in lines)
