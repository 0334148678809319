"""Batches for pipelines: find_cross_many(errors="return") gives every set its
Cross or its SetError, in order; a batch's warning names every set it
concerns; table() makes a table of a batch."""

import os
import pickle
import shutil
import subprocess
import sys
import textwrap
import warnings

import numpy as np
import pytest

import morvanta_pso
from conftest import EXAMPLES, TEST_DATA

SECOND = 1767225600
GOOD = TEST_DATA / "cross.dat"


@pytest.fixture(scope="module")
def mixed(tmp_path_factory):
    """Good and bad sets, arrays and files, and what each must come to: the
    kind of its error, or None for a cross."""
    folder = tmp_path_factory.mktemp("mixed")
    points = morvanta_pso.read_points(GOOD)[0]
    nan = points.copy()
    nan[7, 1] = np.nan
    return [
        (points, None),
        (folder / "missing.dat", FileNotFoundError),
        (nan, ValueError),
        (EXAMPLES / "noisy.dat", None),
        (folder, IsADirectoryError),
        (np.zeros((3, 3)), ValueError),
        (os.fsencode(GOOD), None),
        ("bad\0name.dat", ValueError),
        ([["a", "b"]], TypeError),
        (np.empty((0, 2)), None),
    ]


def test_errors_return_gives_every_set_its_cross_or_its_error(mixed):
    sets = [s for s, _ in mixed]
    seeds = list(range(SECOND, SECOND + len(sets)))
    heard = []
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", morvanta_pso.CrossWarning)
        got = morvanta_pso.find_cross_many(sets, seeds, threads=3, errors="return",
                                           progress=lambda done, total: heard.append((done, total)))
    assert heard[-1] == (len(sets), len(sets))
    assert len(got) == len(sets)
    for i, ((item, kind), result) in enumerate(zip(mixed, got)):
        if kind is None:
            with warnings.catch_warnings():
                warnings.simplefilter("ignore", morvanta_pso.CrossWarning)
                alone = morvanta_pso.find_cross_many([item], seeds[i])[0]
            assert isinstance(result, morvanta_pso.Cross), i
            assert result.to_dict() == alone.to_dict(), i
            continue
        assert isinstance(result, morvanta_pso.SetError), i
        assert result.index == i and type(result.error) is kind, i
        is_path = isinstance(item, (str, bytes, os.PathLike))
        assert result.path == (os.fsdecode(item) if is_path else None), i
        # The error the set raises alone, with its place in front.
        with pytest.raises(kind) as alone:
            morvanta_pso.find_cross_many([item], seeds[i])
        assert str(alone.value) == f"point_sets[0]: {result.error}"
        assert str(result) == f"point_sets[{i}]: {result.error}"
        if isinstance(result.error, OSError):
            assert result.error.errno == alone.value.errno


def test_errors_raise_still_raises_the_lowest_set(mixed):
    # The sets the package takes to the search; of them the file fails lowest.
    sets = [s for s, _ in mixed[:5]]
    with pytest.raises(FileNotFoundError, match=r"^point_sets\[1\]: "):
        morvanta_pso.find_cross_many(sets, 1, errors="raise")
    with pytest.raises(ValueError, match='^errors must be "raise" or "return", not \'ignore\''):
        morvanta_pso.find_cross_many(sets, 1, errors="ignore")


def test_errors_return_refines_each_set_as_alone():
    points = morvanta_pso.read_points(GOOD)[0]
    sets = [points, GOOD, points + 1.0]
    got = morvanta_pso.find_cross_many(sets, SECOND, errors="return", refine=True, radius="auto")
    for item, cross in zip(sets, got):
        alone = morvanta_pso.find_cross(item if isinstance(item, np.ndarray) else morvanta_pso.read_points(item)[0],
                                        seed=SECOND, refine=True, radius="auto")
        assert cross.to_dict() == alone.to_dict()


def test_a_set_error_pickles_and_raises():
    error = morvanta_pso.SetError(4, FileNotFoundError(2, "gone"), "/data/a.dat")
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        again = pickle.loads(pickle.dumps(error, protocol))
        assert (again.index, again.path, str(again)) == (4, "/data/a.dat", str(error))
        assert type(again.error) is FileNotFoundError and again.error.errno == 2
    with pytest.raises(morvanta_pso.SetError, match=r"^point_sets\[4\]: "):
        raise error


def test_a_batchs_warning_names_every_set_and_passes_over_errors(tmp_path):
    points = morvanta_pso.read_points(GOOD)[0]
    sets = [np.empty((0, 2)), points, tmp_path / "missing.dat", points + 400, np.empty((0, 2))]
    with pytest.warns(morvanta_pso.CrossWarning) as caught:
        got = morvanta_pso.find_cross_many(sets, 1, errors="return")
    assert len(caught) == 1
    assert str(caught[0].message).split("\n") == [
        "point_sets[0]: no points", f"point_sets[3]: {got[3].warnings_text}", "point_sets[4]: no points"]


def test_a_table_of_a_batch(mixed):
    sets = [s for s, _ in mixed]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", morvanta_pso.CrossWarning)
        got = morvanta_pso.find_cross_many(sets, SECOND, errors="return", refine=True)
    rows = morvanta_pso.table(got)
    assert rows.shape == (len(sets),)
    for row, result in zip(rows, got):
        if isinstance(result, morvanta_pso.Cross):
            record = result.to_dict()
            for name in ["x", "y", "angle", "degrees", "fitness", "inliers", "points", "status", "seed",
                         "evaluations", "radius", "inlier_distance", "method", "refined", "sigma",
                         "x_error", "y_error", "angle_error"]:
                assert row[name] == record[name], name
            assert row["warnings"] == ",".join(record["warnings"]) and row["error"] is None
        else:
            assert np.isnan(row["x"]) and row["inliers"] == -1 and row["status"] is None
            assert row["error"] == str(result.error) and row["path"] == result.path
    names = [f"set{i}" for i in range(len(sets))]
    assert morvanta_pso.table(got, names)["path"].tolist() == names
    with pytest.raises(ValueError, match="one path for each of the 10 results, not 2"):
        morvanta_pso.table(got, names[:2])
    with pytest.raises(TypeError, match=r"results\[0\] must be a Cross or a SetError, not tuple"):
        morvanta_pso.table([(1.0, 2.0, 3.0)])
    assert morvanta_pso.table([]).shape == (0,)


def test_a_table_as_a_data_frame():
    pandas = pytest.importorskip("pandas", reason="table(as_frame=True) needs pandas (python3-pandas)")
    points = morvanta_pso.read_points(GOOD)[0]
    got = morvanta_pso.find_cross_many([points, np.array([[np.inf, 0.0]])], 1, errors="return")
    frame = morvanta_pso.table(got, ["good", "bad"], as_frame=True)
    assert isinstance(frame, pandas.DataFrame)
    assert frame["path"].tolist() == ["good", "bad"]
    assert frame.loc[0, "x"] == got[0].x and frame.loc[1, "error"] == str(got[1].error)


USER_SCRIPT = """\
    import numpy as np
    import morvanta_pso
    import morvanta_pso.dask

    points = np.zeros((3, 2))
    cross = morvanta_pso.find_cross(points, seed=1, radius="auto", refine=True)
    fitness: float = morvanta_pso.cross_fitness(points, cross)
    mask = cross.inliers_of(points)
    searched = cross.searched
    if searched is not None:
        print(searched.fitness, cross.covariance[0, 0], cross.warnings, cross.to_dict()["box"])
    found = morvanta_pso.find_cross_many([points, "a.dat"], 1, errors="return")
    for got in found:
        if isinstance(got, morvanta_pso.SetError):
            print(got.index, got.path, got.error)
        else:
            print(got.x, got.method, got.box)
    crosses: list[morvanta_pso.Cross] = morvanta_pso.find_cross_many([points], 1)
    rows = morvanta_pso.table(found, ["x.dat", "a.dat"])
    print(fitness, mask.sum(), rows["x"], crosses)
"""


def test_a_users_script_type_checks_strictly(tmp_path):
    pytest.importorskip("mypy", reason="the stubs are checked with mypy (python3-mypy)")
    script = tmp_path / "user.py"
    script.write_text(textwrap.dedent(USER_SCRIPT))
    # A copy of the package's sources and stubs under test, wherever it lies:
    # mypy refuses a site-packages in MYPYPATH, even behind a link.
    found = tmp_path / "found"
    shutil.copytree(os.path.dirname(morvanta_pso.__file__), found / "morvanta_pso",
                    ignore=shutil.ignore_patterns("*.so", "__pycache__"))
    done = subprocess.run([sys.executable, "-m", "mypy", "--strict", "--no-incremental",
                           "--cache-dir", os.devnull, str(script)],
                          env=dict(os.environ, MYPYPATH=str(found)), capture_output=True, text=True,
                          cwd=tmp_path, check=False)
    assert done.returncode == 0, done.stdout + done.stderr
