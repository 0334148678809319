"""The settings of a search (box, radius, inlier distance, swarm, restarts),
what the result tells (inliers, warnings, the canonical angle), several
crosses, and crosses that behave like values."""

import math
import os
import pickle
import subprocess
import warnings

import numpy as np
import pytest

import morvanta_pso
from conftest import FIXED_TIME_LIB, PROGRAM, TEST_DATA

SECOND = 1767225600


def run_program(args, second=SECOND):
    env = dict(os.environ, LD_PRELOAD=FIXED_TIME_LIB, MORVANTA_FIXED_TIME=str(second))
    done = subprocess.run([PROGRAM, *args], env=env, capture_output=True, check=False)
    return done.returncode, done.stdout, done.stderr


def program_text(cross, radius=20.0):
    lines = ["%g\t%g\n" % tuple(point) for point in cross.arms(radius)]
    summary = "%g\t%g\t%g\u00b0\t%g\n" % (cross.x, cross.y, cross.degrees, cross.fitness)
    return ("".join(lines[:3]) + "\n" + "".join(lines[3:])).encode(), summary.encode()


def plain_score(points, x0, y0, angle, radius=20.0, distance=2.0):
    """The score's plain loop in Python's own doubles: the same operations in
    the same order, so the same bits; and each point's label."""
    c, s = math.cos(angle), math.sin(angle)
    outliers, total, labels = 0, 0.0, []
    for px, py in points.tolist():
        d1 = abs((px - x0) * s + (py - y0) * (-c))
        d2 = abs((px - x0) * c + (py - y0) * (-(-s)))
        dx, dy = px - x0, py - y0
        r = math.sqrt(dx * dx + dy * dy)
        if (d1 > distance and d2 > distance) or r > radius:
            outliers += 1
            labels.append(0)
        else:
            total += min(d1, d2)
            labels.append(1 if d1 <= d2 else 2)
    return -(outliers * distance + total), labels


@pytest.fixture(scope="module")
def cross_points():
    return morvanta_pso.read_points(TEST_DATA / "cross.dat")[0]


@pytest.fixture(scope="module")
def moved(tmp_path_factory, cross_points):
    """The bundled cross three times as large and far from the default box."""
    points = cross_points * 3 + np.array([400.0, -50.0])
    path = tmp_path_factory.mktemp("moved") / "moved.dat"
    path.write_text("".join("%.17g %.17g\n" % tuple(p) for p in points))
    return points, path


SETTINGS = [
    (dict(), []),
    (dict(box="auto", radius=60, inlier_distance=6), ["--box", "auto", "--radius", "60",
                                                      "--inlier-distance", "6"]),
    (dict(box=(100, 50, 200, 150)), ["--box", "100,50,200,150"]),
    (dict(radius=35, inlier_distance=1.5), ["--radius", "35", "--inlier-distance", "1.5"]),
    (dict(particles=1, iterations=1), ["--particles", "1", "--iterations", "1"]),
    (dict(particles=7, iterations=45), ["--particles", "7", "--iterations", "45"]),
    (dict(restarts=3), ["--restarts", "3"]),
]


@pytest.mark.parametrize("kwargs, args", SETTINGS)
def test_settings_write_what_the_program_writes(kwargs, args, cross_points, moved):
    points, path = (moved if kwargs.get("box") == "auto" else (cross_points, TEST_DATA / "cross.dat"))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", morvanta_pso.CrossWarning)
        cross = morvanta_pso.find_cross(points, seed=SECOND, **kwargs)
    status, out, err = run_program(["--quiet", *args, os.fspath(path)])
    want_out, want_summary = program_text(cross, kwargs.get("radius", 20.0))
    assert status == 0
    assert (out, err) == (want_out, want_summary)
    # The score and the labels are the plain loop's with those constants.
    radius, distance = kwargs.get("radius", 20.0), kwargs.get("inlier_distance", 2.0)
    fitness, labels = plain_score(points, cross.x, cross.y, cross.angle, radius, distance)
    assert math.copysign(1, fitness) == math.copysign(1, cross.fitness) and fitness == cross.fitness
    got = morvanta_pso.classify(points, cross, radius=radius, inlier_distance=distance)
    assert got.dtype == np.int8 and got.tolist() == labels
    assert cross.inliers == np.count_nonzero(got)
    assert morvanta_pso.cross_fitness(points, cross, radius=radius, inlier_distance=distance) == fitness


def test_restarts_take_the_best_of_their_seeds(cross_points):
    alone = [morvanta_pso.find_cross(cross_points, seed=SECOND + i) for i in range(4)]
    best = morvanta_pso.find_cross(cross_points, seed=SECOND, restarts=4)
    first_best = max(range(4), key=lambda i: (alone[i].fitness, -i))
    assert best == alone[first_best] and best.seed == SECOND + first_best
    assert best.evaluations == sum(c.evaluations for c in alone)


BAD = [
    (dict(box=(0, 0, 0, 300)), ValueError, "box"),
    (dict(box=(0, 10, 300, 5)), ValueError, "box"),
    (dict(box=(0, 0, 300)), ValueError, "box"),
    (dict(box=(0, 0, 300, math.inf)), ValueError, "box"),
    (dict(box="everywhere"), ValueError, "box"),
    (dict(box=5), TypeError, "box"),
    (dict(radius=0), ValueError, "radius"),
    (dict(radius=-1), ValueError, "radius"),
    (dict(radius=math.nan), ValueError, "radius"),
    (dict(radius="20"), TypeError, "radius"),
    (dict(inlier_distance=0), ValueError, "inlier_distance"),
    (dict(inlier_distance=math.inf), ValueError, "inlier_distance"),
    (dict(particles=0), ValueError, "particles"),
    (dict(particles=2.5), TypeError, "particles"),
    (dict(iterations=-1), ValueError, "iterations"),
    (dict(restarts=0), ValueError, "restarts"),
    (dict(min_inlier_share=1.5), ValueError, "min_inlier_share"),
    # The library's reasons, told with the argument's name and value.
    (dict(inlier_distance=-1), ValueError, "^inlier_distance must be a positive finite number, not -1.0$"),
    (dict(min_inlier_share=math.nan), ValueError, "^min_inlier_share must be from 0 to 1, not nan$"),
    (dict(box=(0, math.nan, 300, 300)), ValueError, r"^box must be finite, not \(0.0, nan, 300.0, 300.0\)$"),
    (dict(box=(0, 0, 300, -1)), ValueError, "^box's ymax must be above its ymin"),
    (dict(particles=2**40), ValueError, f"^particles must be from 1 to 1000000, not {2**40}$"),
    (dict(iterations=2**31), ValueError, f"^iterations must be at most {2**31 - 1}, not {2**31}$"),
    (dict(restarts=-2**70), ValueError, "^restarts must be from 1 to"),
    (dict(method="fast"), ValueError, "^method must be \"swarm\", \"robust\" or \"certified\", not 'fast'$"),
    (dict(method=2), TypeError, "method"),
    (dict(gap=-1), ValueError, "^gap must be"),
    (dict(gap=math.inf), ValueError, "^gap must be"),
    (dict(time_limit=0), ValueError, "^time_limit must be None or a positive"),
    (dict(time_limit=-1), ValueError, "^time_limit must be None or a positive"),
    (dict(time_limit="1"), TypeError, "time_limit"),
]


@pytest.mark.parametrize("kwargs, error, name", BAD)
def test_bad_settings_name_the_argument(kwargs, error, name):
    with pytest.raises(error, match=name):
        morvanta_pso.find_cross([[1, 2]], seed=1, **kwargs)


@pytest.mark.parametrize("kwargs, message", [
    (dict(radius=0), "^radius must be a positive finite number, not 0.0$"),
    (dict(inlier_distance=math.nan), "^inlier_distance must be a positive finite number, not nan$"),
])
def test_a_score_checks_its_settings_as_a_search_does(kwargs, message):
    for score in (morvanta_pso.cross_fitness, morvanta_pso.classify):
        with pytest.raises(ValueError, match=message):
            score([[1, 2]], (1, 2, 0.5), **kwargs)


def test_bad_settings_fail_before_any_set_is_read_or_searched(tmp_path):
    heard = []
    with pytest.raises(ValueError, match="^gap"):
        morvanta_pso.find_cross_many([[[1.0, 2.0]], tmp_path / "no-such.dat"], 1,
                                     progress=lambda *a: heard.append(a), gap=-1)
    assert heard == []


def test_every_method_the_library_names_is_taken(cross_points):
    names = morvanta_pso._morvanta_pso._method_names()
    assert names[0] == "swarm"
    for name in names:
        cross = morvanta_pso.find_cross(cross_points, seed=1, method=name, iterations=20)
        assert cross.fitness == morvanta_pso.cross_fitness(cross_points, cross), name
        assert cross.status == ("proven" if name == "certified" else "finished"), name


def shifted_csv(points):
    return np.vstack([points + 400.0])


@pytest.mark.parametrize("case, make, kwargs, warns", [
    ("empty", lambda p: np.empty((0, 2)), {}, "no points"),
    ("shifted", lambda p: p + 400.0, {}, "outside the box"),
    ("scaled", lambda p: p * 3, {}, "outside the box"),
    ("few inliers", lambda p: p, dict(inlier_distance=0.01, radius=3), "inliers, fewer than 10 %"),
    ("few inliers, a share of its own", lambda p: p, dict(inlier_distance=0.01, radius=3, min_inlier_share=0.25),
     "inliers, fewer than 25 %"),
    ("a good cross", lambda p: p, {}, None),
    ("shifted, box from the points", lambda p: p + 400.0, dict(box="auto"), None),
])
def test_results_that_cannot_be_trusted_warn(case, make, kwargs, warns, cross_points):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        morvanta_pso.find_cross(make(cross_points), seed=3, **kwargs)
    ours = [w for w in caught if issubclass(w.category, morvanta_pso.CrossWarning)]
    if warns is None:
        assert ours == [], case
    else:
        assert len(ours) == 1 and warns in str(ours[0].message), (case, [str(w.message) for w in ours])
        assert issubclass(morvanta_pso.CrossWarning, UserWarning)


def test_a_header_line_is_no_point_and_warns(tmp_path, cross_points):
    path = tmp_path / "with_header.csv"
    path.write_text("x,y\n" + "".join("%r,%r\n" % tuple(p) for p in cross_points))
    points, skipped = morvanta_pso.read_points(path)
    assert len(points) == 0 and skipped[0] == "x,y"
    with pytest.warns(morvanta_pso.CrossWarning, match="no points"):
        morvanta_pso.find_cross(points, seed=1)


def test_a_cross_behaves_like_a_value(cross_points):
    cross = morvanta_pso.find_cross(cross_points, seed=SECOND)
    x, y, angle, fitness = cross
    assert (x, y, angle, fitness) == (cross.x, cross.y, cross.angle, cross.fitness)
    assert cross._asdict() == dict(x=x, y=y, angle=angle, fitness=fitness)
    assert cross._fields == ("x", "y", "angle", "fitness") and len(cross) == 4 and cross[2] == angle
    assert morvanta_pso.cross_fitness(cross_points, cross) == fitness
    assert morvanta_pso.cross_fitness(cross_points, (x, y, angle)) == fitness
    again = pickle.loads(pickle.dumps(cross))
    assert again == cross and again.inliers == cross.inliers and again.seed == cross.seed
    assert -45 <= cross.canonical_degrees < 45
    assert math.isclose(math.remainder(cross.angle - cross.canonical_angle, math.pi / 2), 0,
                        abs_tol=1e-12)


# A cross find_cross(cross.dat, seed=1767225600) gave, as 1.1 pickled it (15
# items), as 1.0 did (11 items, without the certified search's report) and
# as its four numbers alone.
PICKLED_1_1 = (b'\x80\x02cmorvanta_pso\nCross\nq\x00)\x81q\x01(G@a\xda"n\xd8\xe7\xd2G@X\xf8\x9fO\x83l\xbbG?\xf9'
               b'\x99\x99\x99\x99\x99\x9aG\xc0\x85,\x8f\x8dA\xcflG?\x9d\xe7\x91U[ \x80KsM\x90\x01K\x00K\x00J'
               b'\x00\xb9UiMW\x16G\x00\x00\x00\x00\x00\x00\x00\x00K\x00K\x00\x89tq\x02b.')
PICKLED_1_0 = (b'\x80\x02cmorvanta_pso\nCross\nq\x00)\x81q\x01(G@a\xda"n\xd8\xe7\xd2G@X\xf8\x9fO\x83l\xbbG?\xf9'
               b'\x99\x99\x99\x99\x99\x9aG\xc0\x85,\x8f\x8dA\xcflG?\x9d\xe7\x91U[ \x80KsM\x90\x01K\x00K\x00J'
               b'\x00\xb9UiMW\x16tq\x02b.')
PICKLED_FOUR = (b'\x80\x02cmorvanta_pso\nCross\nq\x00)\x81q\x01(G@a\xda"n\xd8\xe7\xd2G@X\xf8\x9fO\x83l\xbbG?\xf9'
                b'\x99\x99\x99\x99\x99\x9aG\xc0\x85,\x8f\x8dA\xcfltq\x02b.')


@pytest.mark.parametrize("stored, report", [
    (PICKLED_1_1, True), (PICKLED_1_0, True), (PICKLED_FOUR, False),
])
def test_crosses_pickled_by_earlier_versions_load(stored, report, cross_points):
    want = morvanta_pso.find_cross(cross_points, seed=SECOND)
    got = pickle.loads(stored)
    assert got == want and got.canonical_angle == want.canonical_angle
    assert (got.inliers, got.evaluations, got.seed) == ((want.inliers, want.evaluations, want.seed) if report
                                                        else (0, 0, 0))
    assert (got.upper_bound, got.cells, got.point_visits, got.timed_out) == (0.0, 0, 0, False)
    assert got.status == "finished"


# What was pickled before a cross told its status ended at its time limit
# where it timed out.
TIMED_1_1 = (1.0, 2.0, 0.5, -3.0, 0.5, 7, 9, 0, 0, 4, 100, -1.0, 12, 345, True)


@pytest.mark.parametrize("state, status", [
    (TIMED_1_1, "time_limit"),
    (TIMED_1_1[:14] + (False,), "finished"),
    (dict(x=1.0, y=2.0, angle=0.5, fitness=-3.0, timed_out=True), "time_limit"),
    (dict(x=1.0, y=2.0, angle=0.5, fitness=-3.0), "finished"),
    (dict(x=1.0, y=2.0, angle=0.5, fitness=-3.0, status="memory_limit"), "memory_limit"),
    (dict(x=1.0, y=2.0, angle=0.5, fitness=-3.0, status="resolution_limit"), "resolution_limit"),
])
def test_a_pickled_cross_without_a_status_takes_it_from_timed_out(state, status):
    made = morvanta_pso.Cross.__new__(morvanta_pso.Cross)
    made.__setstate__(state)
    assert made.status == status and made == morvanta_pso.Cross(1.0, 2.0, 0.5, -3.0)


def test_a_pickled_status_the_module_does_not_know_is_refused():
    made = morvanta_pso.Cross.__new__(morvanta_pso.Cross)
    with pytest.raises(ValueError, match="status must be"):
        made.__setstate__(dict(x=1.0, y=2.0, angle=0.5, fitness=-3.0, status="done"))


REPORT = ["x", "y", "angle", "fitness", "canonical_angle", "inliers", "evaluations", "seed", "upper_bound",
          "cells", "point_visits", "timed_out", "status", "_points", "_points_outside_box", "_warnings"]


@pytest.fixture(scope="module")
def timed_proof():
    """A certified search stopped at its time limit: a report of no default field."""
    points = np.vstack([_cross_scene(3000, 4), np.random.default_rng(5).uniform(0, 300, (60000, 2))])
    with pytest.warns(morvanta_pso.CrossWarning, match="not proven: stopped at its time limit with fitness"):
        return morvanta_pso.find_cross(points, method="certified", gap=0, time_limit=0.02, seed=6)


class Moved(morvanta_pso.Cross):
    """A subclass pickles as itself."""


@pytest.mark.parametrize("protocol", range(pickle.HIGHEST_PROTOCOL + 1))
def test_a_cross_pickles_on_every_protocol(protocol, timed_proof):
    again = pickle.loads(pickle.dumps(timed_proof, protocol))
    assert type(again) is morvanta_pso.Cross
    assert [getattr(again, n) for n in REPORT] == [getattr(timed_proof, n) for n in REPORT]
    assert again.status == "time_limit" and again.timed_out
    moved = pickle.loads(pickle.dumps(Moved(1.0, 2.0, 0.5, -3.0), protocol))
    assert type(moved) is Moved and moved == morvanta_pso.Cross(1.0, 2.0, 0.5, -3.0)


def test_a_cross_never_initialised_is_one_of_zeros():
    """Cross.__new__ alone, as a pickle's loading begins, holds no memory of
    what went before it."""
    for _ in range(3):
        made = morvanta_pso.Cross.__new__(morvanta_pso.Cross)
        assert [getattr(made, n) for n in REPORT] == [0.0] * 5 + [0] * 6 + [False, "finished", 0, 0, 0]
        morvanta_pso.Cross(1e300, -1e300, 3.0, 4.0)
    with pytest.raises(TypeError, match="Cross or a subclass"):
        morvanta_pso.Cross.__new__(int)


def test_a_cross_pickles_by_name_and_keeps_its_report():
    proof = morvanta_pso.find_cross(_cross_scene(500, 1), method="certified", seed=4)
    state = proof.__getstate__()
    assert isinstance(state, dict) and state["upper_bound"] == proof.upper_bound
    again = pickle.loads(pickle.dumps(proof, protocol=pickle.HIGHEST_PROTOCOL))
    assert [getattr(again, n) for n in REPORT] == [getattr(proof, n) for n in REPORT]
    # A field a later version adds is passed over; one it lacks keeps its default.
    fewer = {k: v for k, v in state.items() if k != "cells"}
    made = morvanta_pso.Cross.__new__(morvanta_pso.Cross)
    made.__setstate__({**fewer, "a_later_field": 1})
    assert made == proof and made.cells == 0 and made.upper_bound == proof.upper_bound


@pytest.mark.parametrize("angle, canonical", [
    (0.0, 0.0), (math.pi / 4, -math.pi / 4), (-math.pi / 4, -math.pi / 4), (1.6, 1.6 - math.pi / 2),
    (-0.2, -0.2), (math.pi / 2, 0.0), (0.7, 0.7), (1.0, 1.0 - math.pi / 2), (-1.0, -1.0 + math.pi / 2),
])
def test_the_canonical_angle_folds_into_a_quarter_turn(angle, canonical):
    got = morvanta_pso.Cross(1, 2, angle, 0).canonical_angle
    assert -math.pi / 4 <= got < math.pi / 4
    assert math.isclose(got, canonical, abs_tol=1e-15)


def test_a_generator_seeds_with_one_draw(cross_points):
    drawn = int(np.random.default_rng(42).integers(-2**63, 2**63, dtype=np.int64))
    got = morvanta_pso.find_cross(cross_points, seed=np.random.default_rng(42))
    assert got == morvanta_pso.find_cross(cross_points, seed=drawn) and got.seed == drawn


def two_crosses():
    rng = np.random.default_rng(5)
    points = []
    for (x0, y0, angle, n) in [(80, 90, 0.3, 300), (220, 200, 1.0, 200)]:
        t = rng.uniform(-20, 20, n)
        arm = rng.integers(0, 2, n)
        a = angle + arm * math.pi / 2
        points.append(np.column_stack([x0 + t * np.cos(a), y0 + t * np.sin(a)])
                      + rng.normal(0, 0.2, (n, 2)))
    return np.vstack(points)


def test_several_crosses_are_found_one_after_another():
    points = two_crosses()
    found = morvanta_pso.find_crosses(points, 5, seed=11, restarts=3)
    centres = sorted((round(c.x), round(c.y)) for c in found[:2])
    assert [(abs(x - 80) < 2 and abs(y - 90) < 2) or (abs(x - 220) < 2 and abs(y - 200) < 2)
            for x, y in centres] == [True, True], found
    assert 2 <= len(found) <= 5
    # Each search runs on the points the crosses before it leave: the first
    # is the search of all the points, the second that of its outliers.
    assert found[0] == morvanta_pso.find_cross(points, seed=11, restarts=3)
    rest = points[morvanta_pso.classify(points, found[0]) == 0]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", morvanta_pso.CrossWarning)
        assert found[1] == morvanta_pso.find_cross(rest, seed=14, restarts=3)
    assert morvanta_pso.find_crosses(np.empty((0, 2)), 3, seed=1) == []


def _cross_scene(n, seed):
    rng = np.random.default_rng(seed)
    k = n * 6 // 10
    t = rng.uniform(-20, 20, k)
    e = rng.normal(0, 0.5, k)
    a = np.where(rng.uniform(0, 1, k) < 0.5, 0.45, 0.45 + math.pi / 2)
    cross = np.column_stack([140 + t * np.cos(a) - e * np.sin(a), 110 + t * np.sin(a) + e * np.cos(a)])
    return np.vstack([cross, rng.uniform(0, 300, (n - k, 2))])


def test_certified_search_proves_its_cross_and_beats_every_swarm_seed():
    points = _cross_scene(2000, 3)
    proof = morvanta_pso.find_cross(points, method="certified", threads=2)
    assert proof.fitness == morvanta_pso.cross_fitness(points, proof.x, proof.y, proof.angle)
    assert proof.upper_bound >= proof.fitness
    assert proof.upper_bound - proof.fitness <= 1e-6 * abs(proof.fitness)
    assert proof.cells > 0 and proof.point_visits > 0 and not proof.timed_out
    assert proof.status == "proven"
    assert proof == morvanta_pso.find_cross(points, method="certified", threads=1)
    for seed in range(1, 6):
        assert morvanta_pso.find_cross(points, seed=seed).fitness <= proof.upper_bound


def test_certified_search_with_a_gap_a_time_limit_and_several_crosses():
    points = _cross_scene(3000, 4)
    loose = morvanta_pso.find_cross(points, method="certified", gap=1e-2)
    assert loose.upper_bound - loose.fitness <= 1e-2 * abs(loose.fitness)
    rng = np.random.default_rng(5)
    clutter = np.vstack([points, rng.uniform(0, 300, (60000, 2))])
    timed = morvanta_pso.find_cross(clutter, method="certified", gap=0, time_limit=0.02)
    assert timed.timed_out and timed.upper_bound > timed.fitness and timed.status == "time_limit"
    # The memory limit stops it as the time limit does, and reaches every set
    # of many (the time limit only guards against a limit not heard).
    with pytest.warns(morvanta_pso.CrossWarning, match="not proven: stopped at its memory limit with fitness"):
        held = morvanta_pso.find_cross(clutter, method="certified", gap=0, memory_limit=100_000, time_limit=10)
    assert held.status == "memory_limit" and not held.timed_out and held.upper_bound > held.fitness
    with pytest.warns(morvanta_pso.CrossWarning, match=r"^point_sets\[0\]: .*not proven: stopped at its memory"):
        many = morvanta_pso.find_cross_many([clutter, clutter], 0, method="certified", gap=0,
                                            memory_limit=100_000, time_limit=10)
    assert [c.status for c in many] == ["memory_limit"] * 2
    crosses = morvanta_pso.find_crosses(points, 2, method="certified")
    assert 1 <= len(crosses) <= 2
    assert abs(crosses[0].x - 140) < 1 and abs(crosses[0].y - 110) < 1
