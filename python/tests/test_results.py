"""What a result carries: the settings it was found with, which the functions
given it take unless told otherwise; the refinement and the settings from
the data, to the program's bits; its warnings, record and pickles."""

import json
import math
import os
import pickle
import subprocess
import warnings

import numpy as np
import pytest

import morvanta_pso
from conftest import EXAMPLES, PROGRAM, TEST_DATA

SECOND = 1767225600
CROSS_DAT = TEST_DATA / "cross.dat"
NOISY_DAT = EXAMPLES / "noisy.dat"


def program_record(path, args, seed=SECOND):
    """The program's JSON record of `path` searched with `args`."""
    done = subprocess.run([PROGRAM, "--format", "json", "--seed", str(seed), *args, os.fspath(path)],
                          capture_output=True, text=True, check=False)
    assert done.returncode in (0, 3), done.stderr
    return json.loads(done.stdout)


@pytest.fixture(scope="module")
def points():
    return morvanta_pso.read_points(CROSS_DAT)[0]


def quietly(search, *args, **kwargs):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", morvanta_pso.CrossWarning)
        return search(*args, **kwargs)


# The keywords and the program's options of the same search.
AGREEING = [
    (CROSS_DAT, dict(refine=True), ["--refine"]),
    (NOISY_DAT, dict(refine=True), ["--refine"]),
    (CROSS_DAT, dict(auto=True), ["--auto"]),
    (NOISY_DAT, dict(auto=True, refine=True), ["--auto", "--refine"]),
    (CROSS_DAT, dict(radius="auto"), ["--radius", "auto"]),
    (NOISY_DAT, dict(inlier_distance="auto", method="robust", refine=True),
     ["--inlier-distance", "auto", "--method", "robust", "--refine"]),
    (CROSS_DAT, dict(radius=55, inlier_distance=3, refine=True),
     ["--radius", "55", "--inlier-distance", "3", "--refine"]),
]


@pytest.mark.parametrize("path, kwargs, args", AGREEING)
def test_refine_and_auto_give_the_programs_bits(path, kwargs, args):
    record = program_record(path, args)
    found = quietly(morvanta_pso.find_cross, morvanta_pso.read_points(path)[0], seed=SECOND, **kwargs)
    many = quietly(morvanta_pso.find_cross_many, [path], SECOND, **kwargs)[0]
    for cross in (found, many):
        mine = cross.to_dict()
        for name in ["x", "y", "angle", "degrees", "fitness", "inliers", "points", "status", "seed",
                     "evaluations", "radius", "inlier_distance"]:
            assert mine[name] == record[name], name
        if "sigma" in record:
            assert cross.refined
            for name in ["sigma", "x_error", "y_error", "angle_error"]:
                assert mine[name] == record[name], name
            assert cross.covariance.ravel().tolist() == record["covariance"]
        else:
            assert not cross.refined


def test_a_refined_cross_keeps_the_methods(points):
    plain = morvanta_pso.find_cross(points, seed=SECOND)
    refined = morvanta_pso.find_cross(points, seed=SECOND, refine=True)
    assert plain.refined is False and plain.searched is None
    assert refined.refined is True
    assert tuple(refined.searched) == tuple(plain)
    assert refined.searched.radius == refined.radius and refined.searched.searched is None
    assert refined.sigma > 0 and refined.x_error > 0 and refined.y_error > 0 and refined.angle_error > 0
    cov = refined.covariance
    assert cov.shape == (3, 3) and np.array_equal(cov, cov.T)
    assert np.array_equal(np.sqrt(np.diag(cov)), [refined.x_error, refined.y_error, refined.angle_error])
    # Each access a new array: writing one leaves the cross as it was.
    cov[0, 0] = 99.0
    assert refined.covariance[0, 0] != 99.0


# A search with other settings, each function given its result, and what
# it must take: the result's own settings unless a keyword says otherwise.
@pytest.fixture(scope="module")
def found_with_others(points):
    return {
        "radius 55, distance 3": morvanta_pso.find_cross(points, seed=SECOND, radius=55, inlier_distance=3),
        "auto": morvanta_pso.find_cross(points, seed=SECOND, auto=True),
        "refined, radius 30": morvanta_pso.find_cross(points, seed=SECOND, radius=30, inlier_distance=3,
                                                      refine=True),
    }


TAKERS = [
    ("cross_fitness", lambda pts, c, **kw: morvanta_pso.cross_fitness(pts, c, **kw)),
    ("classify", lambda pts, c, **kw: morvanta_pso.classify(pts, c, **kw).tolist()),
    ("arms", lambda pts, c, **kw: c.arms(kw.get("radius")).tolist()),
    ("inliers_of", lambda pts, c, **kw: c.inliers_of(pts).tolist() if isinstance(c, morvanta_pso.Cross) and not kw
     else morvanta_pso.classify(pts, c, **kw).astype(bool).tolist()),
]


@pytest.mark.parametrize("name, take", TAKERS)
@pytest.mark.parametrize("which", ["radius 55, distance 3", "auto", "refined, radius 30"])
def test_a_function_given_a_result_takes_its_settings(name, take, which, points, found_with_others):
    cross = found_with_others[which]
    assert cross.radius != 20.0
    own = take(points, cross)
    assert own == take(points, cross, radius=cross.radius, inlier_distance=cross.inlier_distance)
    # A keyword given wins, and a tuple or a cross made by hand takes the defaults.
    defaults = take(points, cross, radius=20.0, inlier_distance=2.0)
    # Where the settings found move no point across a line's reach, the labels stay.
    if name in ("cross_fitness", "arms") or which == "radius 55, distance 3":
        assert defaults != own
    by_hand = morvanta_pso.Cross(cross.x, cross.y, cross.angle, 0.0)
    assert take(points, by_hand) == defaults
    if name != "arms":
        assert take(points, (cross.x, cross.y, cross.angle)) == defaults


@pytest.mark.parametrize("which", ["radius 55, distance 3", "auto", "refined, radius 30"])
def test_a_results_score_and_inliers_are_its_own(which, points, found_with_others):
    cross = found_with_others[which]
    assert morvanta_pso.cross_fitness(points, cross) == cross.fitness
    assert int(cross.inliers_of(points).sum()) == cross.inliers
    if cross.refined:
        assert morvanta_pso.cross_fitness(points, cross.searched) == cross.searched.fitness


def test_plot_draws_with_the_results_radius(points, found_with_others):
    matplotlib = pytest.importorskip("matplotlib")
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    cross = found_with_others["radius 55, distance 3"]
    for radius, want in [(None, 55.0), (15, 15.0)]:
        figure, ax = plt.subplots()
        try:
            morvanta_pso.plot(ax, points, cross, radius=radius)
            assert ax.patches[0].radius == want
            assert np.array_equal(np.column_stack(ax.lines[0].get_data()), cross.arms(want)[:3])
        finally:
            plt.close(figure)


def test_a_result_tells_what_it_was_found_with(points):
    swarm = morvanta_pso.find_cross(points, seed=SECOND)
    assert (swarm.box, swarm.radius, swarm.inlier_distance, swarm.method, swarm.seed) == (
        (0.0, 0.0, 300.0, 300.0), 20.0, 2.0, "swarm", SECOND)
    boxed = morvanta_pso.find_cross(points, seed=SECOND, box="auto", method="robust", restarts=2)
    low, high = points.min(axis=0), points.max(axis=0)
    assert boxed.box == (low[0], low[1], high[0], high[1]) and boxed.method == "robust"
    assert boxed.seed in (SECOND, SECOND + 1)
    by_hand = morvanta_pso.Cross(1.0, 2.0, 0.5, -3.0)
    assert (by_hand.box, by_hand.radius, by_hand.inlier_distance, by_hand.method, by_hand.refined) == (
        (0.0, 0.0, 300.0, 300.0), 20.0, 2.0, "swarm", False)


@pytest.mark.parametrize("points, kwargs, names", [
    (np.empty((0, 2)), {}, ("no_points",)),
    # No inlier is fewer than any share too; the text tells the first.
    ("moved", {}, ("points_outside_box", "no_inliers", "few_inliers")),
    ("thin", dict(min_inlier_share=0.9), ("few_inliers",)),
    ("cross", {}, ()),
])
def test_warnings_by_name_and_text(points, kwargs, names):
    base = morvanta_pso.read_points(CROSS_DAT)[0]
    points = {"moved": base + 400, "thin": base, "cross": base}.get(points, points) \
        if isinstance(points, str) else points
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        cross = morvanta_pso.find_cross(points, seed=SECOND, **kwargs)
    assert cross.warnings == names
    if names:
        assert [str(w.message) for w in caught] == [cross.warnings_text]
        assert cross.warnings_text == cross._warnings_text(cross.min_inlier_share)
    else:
        assert cross.warnings_text == "" and not caught
    if "min_inlier_share" in kwargs:
        assert "fewer than 90 %" in cross.warnings_text


def test_the_record_holds_every_field_in_plain_values(points):
    cross = morvanta_pso.find_cross(points, seed=SECOND, refine=True, min_inlier_share=0.2)
    record = cross.to_dict()
    assert json.loads(json.dumps(record))["covariance"] == cross.covariance.tolist()
    fields = [name for name in dir(morvanta_pso.Cross)
              if not name.startswith("_") and not callable(getattr(cross, name))]
    for name in fields:
        if name in ("canonical_degrees",):
            continue
        value = getattr(cross, name)
        if name == "covariance":
            assert record[name] == tuple(map(tuple, value.tolist()))
        elif name == "searched":
            assert record[name] == value._asdict()
        else:
            assert record[name] == value, name
    assert record["points"] == 400 and record["min_inlier_share"] == 0.2
    # _asdict keeps its four numbers.
    assert cross._asdict() == dict(x=cross.x, y=cross.y, angle=cross.angle, fitness=cross.fitness)


@pytest.mark.parametrize("protocol", range(pickle.HIGHEST_PROTOCOL + 1))
def test_pickles_keep_the_settings_and_the_refinement(protocol, points):
    crosses = [
        quietly(morvanta_pso.find_cross, points, seed=SECOND, auto=True, refine=True, min_inlier_share=0.95),
        morvanta_pso.find_cross(points, seed=SECOND, method="robust", radius=30, inlier_distance=2.5),
        morvanta_pso.Cross(1.0, 2.0, 0.5, -3.0),
    ]
    for cross in crosses:
        again = pickle.loads(pickle.dumps(cross, protocol))
        assert again.to_dict() == cross.to_dict()
        assert morvanta_pso.cross_fitness(points, again) == morvanta_pso.cross_fitness(points, cross)


def test_a_pickle_from_before_the_settings_loads_with_the_defaults(points):
    cross = morvanta_pso.find_cross(points, seed=SECOND, radius=30, refine=True)
    new = {"box", "radius", "inlier_distance", "method", "min_inlier_share", "refined", "searched", "sigma",
           "x_error", "y_error", "angle_error", "covariance"}
    old = {k: v for k, v in cross.__getstate__().items() if k not in new}
    made = morvanta_pso.Cross.__new__(morvanta_pso.Cross)
    made.__setstate__(old)
    assert tuple(made) == tuple(cross) and made.inliers == cross.inliers
    assert (made.radius, made.inlier_distance, made.method, made.refined, made.searched) == (
        20.0, 2.0, "swarm", False, None)
    with pytest.raises(ValueError, match="method"):
        morvanta_pso.Cross.__new__(morvanta_pso.Cross).__setstate__({**old, "method": "simplex"})


@pytest.mark.parametrize("kwargs, error, match", [
    (dict(radius="wide"), TypeError, 'radius must be a real number or "auto"'),
    (dict(inlier_distance="Auto"), TypeError, 'inlier_distance must be a real number or "auto"'),
    (dict(refine=1), TypeError, "refine must be True or False"),
    (dict(auto="yes"), TypeError, "auto must be True or False"),
    (dict(auto=True, radius=55), ValueError, "auto=True takes the radius"),
    (dict(auto=True, box=(0, 0, 10, 10)), ValueError, "auto=True takes the box"),
    (dict(auto=True, inlier_distance=np.array([2.0, 2.0])), ValueError, "auto=True takes the inlier_distance"),
])
def test_refused_estimates_and_flags(kwargs, error, match, points):
    for search in (lambda: morvanta_pso.find_cross(points, seed=1, **kwargs),
                   lambda: morvanta_pso.find_crosses(points, 2, seed=1, **kwargs),
                   lambda: morvanta_pso.find_cross_many([points], 1, **kwargs)):
        with pytest.raises(error, match=match):
            search()


def test_several_crosses_refined_and_estimated(points):
    two = np.concatenate([points, points + [150.0, 150.0]])
    for kwargs in (dict(refine=True), dict(radius="auto")):
        found = quietly(morvanta_pso.find_crosses, two, 2, seed=SECOND, **kwargs)
        assert len(found) == 2
        for cross in found:
            assert cross.refined == bool(kwargs.get("refine"))
        assert morvanta_pso.cross_fitness(two, found[0]) == found[0].fitness
    assert not math.isnan(found[1].radius)
