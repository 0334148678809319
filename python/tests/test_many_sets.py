"""find_cross_many: each set's cross is the program's for that file and
second, in order, whatever the threads and however the sets come; a bad set
is named by its index; progress as a bar's callable or as text; Ctrl-C
stops it. Also the callable progress of find_cross, and plot."""

import io
import textwrap
import warnings

import numpy as np
import pytest

import morvanta_pso
from conftest import TEST_DATA, arms_text, interrupt_child, run_program, summary_line

SECONDS = [0, 1767225600, -2**63]


@pytest.fixture(scope="module")
def program_runs(data_files):
    """(path, second, stdout, summary line) of the program for every file and second."""
    runs = []
    for second in SECONDS:
        for path in data_files:
            status, out, err = run_program(path, second)
            assert status == 0
            runs.append((path, second, out, err.splitlines(keepends=True)[-1].decode()))
    return runs


@pytest.mark.parametrize("threads", [1, 3, None])
def test_each_set_gets_the_programs_cross(program_runs, threads):
    # Paths and arrays by turns, in the form find_cross takes.
    sets = [path if i % 2 else morvanta_pso.read_points(path)[0]
            for i, (path, *_) in enumerate(program_runs)]
    seeds = [second for _, second, *_ in program_runs]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", morvanta_pso.CrossWarning)
        found = morvanta_pso.find_cross_many(sets, seeds, threads=threads)
    assert len(found) == len(program_runs)
    for cross, (path, second, out, summary) in zip(found, program_runs):
        assert arms_text(cross).encode() == out, (path, second)
        assert summary_line(cross) == summary, (path, second)


def test_settings_reach_every_set_as_they_reach_find_cross():
    points = morvanta_pso.read_points(TEST_DATA / "cross.dat")[0]
    settings = dict(box="auto", radius=15, inlier_distance=1.5, particles=12, iterations=40, restarts=3)
    sets = [points, points[::2], points * 2 + 10]
    found = morvanta_pso.find_cross_many(sets, [5, 6, 7], threads=2, **settings)
    alone = [morvanta_pso.find_cross(p, seed=s, **settings) for p, s in zip(sets, [5, 6, 7])]
    assert found == alone
    assert [c.seed for c in found] == [c.seed for c in alone]
    assert [c.evaluations for c in found] == [c.evaluations for c in alone]


def test_seeds_one_for_all_a_draw_each_or_a_list():
    points = morvanta_pso.read_points(TEST_DATA / "cross.dat")[0]
    sets = [points] * 3
    same = morvanta_pso.find_cross_many(sets, 9, iterations=20)
    assert same == [morvanta_pso.find_cross(points, seed=9, iterations=20)] * 3
    drawn = morvanta_pso.find_cross_many(sets, np.random.default_rng(4), iterations=20)
    rng = np.random.default_rng(4)
    assert drawn == [morvanta_pso.find_cross(points, seed=rng, iterations=20) for _ in sets]
    assert morvanta_pso.find_cross_many([], []) == []
    assert morvanta_pso.find_cross_many(sets, np.array([1, 2, 3]), iterations=20) == \
        morvanta_pso.find_cross_many(sets, [1, 2, 3], iterations=20)


GOOD = [[1.0, 2.0], [3.0, 4.0]]


@pytest.mark.parametrize("sets, seeds, error, message", [
    ([GOOD, GOOD, [[1.0, np.nan]]], 1, ValueError, r"point_sets\[2\]: point 0 is not finite"),
    ([GOOD, [[1.0, 2.0, 3.0]]], 1, ValueError, r"point_sets\[1\]: points must have shape"),
    ([GOOD, [["a", "b"]]], 1, TypeError, r"point_sets\[1\]: points must be numbers"),
    ([GOOD, None], 1, TypeError, r"point_sets\[1\]: points must be"),
    ([GOOD, "no-such.dat"], 1, FileNotFoundError, r"point_sets\[1\]: Can't read datafile no-such.dat"),
    ([GOOD, "a\0b"], 1, ValueError, r"point_sets\[1\]: embedded null byte"),
    # The lowest index of those that fail, whatever finished first.
    ([GOOD] * 5 + [[[np.inf, 0.0]]] + [GOOD] * 5 + [[[np.nan, 0.0]]], 1, ValueError, r"point_sets\[5\]: "),
    # The files are read before any set is searched, but a set of points
    # before a file that fails is still the lowest.
    ([[[np.inf, 0.0]], "/no/such.dat"], 1, ValueError, r"^point_sets\[0\]: point 0 is not finite: \(inf, 0\)$"),
    ([GOOD, "/no/such.dat", [[np.nan, 0.0]]], 1, FileNotFoundError, r"^point_sets\[1\]: "),
    ([GOOD, [[0.0, np.nan]], "/no/such.dat", "/no/other.dat"], 1, ValueError, r"^point_sets\[1\]: point 0"),
    ([GOOD, GOOD], [1], ValueError, "one seed for each of the 2 point sets, not 1"),
    ([GOOD, GOOD], [1, "2"], TypeError, r"seeds\[1\]: seed must be an integer"),
    ([GOOD, GOOD], [1, 2**63], ValueError, r"seeds\[1\]: seed must fit"),
    (np.zeros((3, 2)), 1, TypeError, "point_sets must be a sequence"),
    ("examples/cross.dat", 1, TypeError, "point_sets must be a sequence"),
])
def test_a_bad_set_or_seed_is_named(sets, seeds, error, message):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", morvanta_pso.CrossWarning)
        with pytest.raises(error, match=message):
            morvanta_pso.find_cross_many(sets, seeds, threads=4)


def test_an_unreadable_file_keeps_its_kind_and_errno(tmp_path):
    with pytest.raises(IsADirectoryError) as caught:
        morvanta_pso.find_cross_many([GOOD, GOOD, tmp_path], 1)
    assert caught.value.errno == 21 and str(caught.value).startswith("point_sets[2]: ")


def test_one_warning_names_every_set_that_cannot_be_trusted():
    points = morvanta_pso.read_points(TEST_DATA / "cross.dat")[0]
    with pytest.warns(morvanta_pso.CrossWarning) as caught:
        found = morvanta_pso.find_cross_many([points, points + 400, np.empty((0, 2)), points], 3)
    assert len(caught) == 1
    assert str(caught[0].message).split("\n") == [
        f"point_sets[1]: {found[1].warnings_text}", "point_sets[2]: no points"]
    assert "points outside the box" in found[1].warnings_text


def test_progress_as_a_bar_and_as_text():
    points = morvanta_pso.read_points(TEST_DATA / "cross.dat")[0]
    heard = []
    morvanta_pso.find_cross_many([points] * 60, 1, threads=4, iterations=5,
                                 progress=lambda done, total: heard.append((done, total)))
    assert heard[-1] == (60, 60)
    assert all(total == 60 for _, total in heard)
    assert [done for done, _ in heard] == sorted(set(done for done, _ in heard))
    text = io.StringIO()
    morvanta_pso.find_cross_many([points] * 60, 1, threads=4, iterations=5, progress=text)
    assert text.getvalue() == "." * 50 + " 50 of 60 sets\n" + "." * 10 + " 60 of 60 sets\n"


def test_find_cross_tells_a_callable_each_iteration_as_the_text_does():
    points = morvanta_pso.read_points(TEST_DATA / "cross.dat")[0]
    heard = []
    cross = morvanta_pso.find_cross(points, seed=3, iterations=45, restarts=2,
                                    progress=lambda i, best: heard.append((i, best)))
    assert [i for i, _ in heard] == list(range(1, 46))
    assert heard[-1][1] <= cross.fitness
    text = io.StringIO()
    morvanta_pso.find_cross(points, seed=3, iterations=45, restarts=2, progress=text)
    # The text's best every 20 iterations, from its first, is the callable's.
    shown = [line.split("Best global fitness: ")[1] for line in text.getvalue().splitlines() if "Best" in line]
    assert shown == ["%g" % heard[k][1] for k in (0, 20, 40)]


def test_what_a_progress_callable_raises_ends_the_search():
    points = morvanta_pso.read_points(TEST_DATA / "cross.dat")[0]

    class Enough(Exception):
        pass

    def bar(*_):
        raise Enough

    with pytest.raises(Enough):
        morvanta_pso.find_cross(points, seed=1, progress=bar)
    with pytest.raises(Enough):
        morvanta_pso.find_cross_many([points] * 50, 1, threads=2, progress=bar)
    with pytest.raises(TypeError, match="progress must be"):
        morvanta_pso.find_cross_many([points], 1, progress=3)


INTERRUPTED = textwrap.dedent("""
    import sys
    import numpy as np
    import morvanta_pso
    rng = np.random.default_rng(1)
    sets = [rng.uniform(0, 300, (2000, 2)) for _ in range(2000)]
    print("ready", flush=True)
    try:
        morvanta_pso.find_cross_many(sets, 1, threads=2, progress=True)
        print("finished")
    except KeyboardInterrupt:
        print("interrupted")
    morvanta_pso.find_cross_many(sets[:3], 1)
    print("searched again")
""")


def test_ctrl_c_stops_many_searches_with_keyboard_interrupt():
    out, err = interrupt_child(INTERRUPTED)
    assert out == b"interrupted\nsearched again\n", err
    assert 1 + err.count(b".") < 2000, "the searches ran to their end"


def test_plot_composes_several_crosses_on_one_axes():
    matplotlib = pytest.importorskip("matplotlib")
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    points = morvanta_pso.read_points(TEST_DATA / "cross.dat")[0]
    crosses = morvanta_pso.find_crosses(points, 2, seed=5)
    figure, ax = plt.subplots()
    try:
        for cross in crosses:
            morvanta_pso.plot(ax, points, cross)
        assert len(ax.collections) == 1, "the points drawn once"
        assert len(ax.patches) == len(crosses)
        labels = [text.get_text() for text in ax.get_legend().get_texts()]
        assert len(labels) == len(set(labels)), labels
        assert labels.count("points") == 1
        assert ax.get_title().startswith(f"{len(crosses)} crosses")
    finally:
        plt.close(figure)


def test_plot_draws_the_points_the_circle_and_the_arms():
    matplotlib = pytest.importorskip("matplotlib")
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    points = morvanta_pso.read_points(TEST_DATA / "cross.dat")[0]
    cross = morvanta_pso.find_cross(points, seed=1767225600)
    figure, ax = plt.subplots()
    try:
        assert morvanta_pso.plot(ax, points, cross, radius=15) is ax
        (circle,) = ax.patches
        assert tuple(circle.center) == (cross.x, cross.y) and circle.radius == 15
        (scatter,) = ax.collections
        assert np.array_equal(scatter.get_offsets(), points)
        first, second = ax.lines
        arms = cross.arms(15)
        assert np.array_equal(np.column_stack(first.get_data()), arms[:3])
        assert np.array_equal(np.column_stack(second.get_data()), arms[3:])
        assert ax.get_title() == "centre (%g, %g), angle %g\u00b0, fitness %g" % (
            cross.x, cross.y, cross.degrees, cross.fitness)
    finally:
        plt.close(figure)
    # (x, y, angle) draws as the cross does, with its fitness scored.
    figure, ax = plt.subplots()
    try:
        morvanta_pso.plot(ax, points, (cross.x, cross.y, cross.angle))
        first, _ = ax.lines
        assert np.array_equal(np.column_stack(first.get_data()), cross.arms()[:3])
        assert ax.get_title().endswith("fitness %g" % cross.fitness)
    finally:
        plt.close(figure)
