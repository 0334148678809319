"""What the module takes and what it refuses: points, seeds, thread counts,
progress sinks and data files, each refusal a clear Python exception."""

import errno
import math
import pickle
from pathlib import Path

import numpy as np
import pytest

import morvanta_pso
from conftest import TEST_DATA, run_program

nan, inf = float("nan"), float("inf")

BAD_POINTS = [
    (None, TypeError, "not None"),
    ([[1, 2, 3]], ValueError, r"shape \(N, 2\), not \(1, 3\)"),
    (np.zeros((4, 3)), ValueError, r"not \(4, 3\)"),
    (np.zeros(4), ValueError, r"not \(4,\)"),
    (np.zeros((2, 2, 2)), ValueError, r"not \(2, 2, 2\)"),
    (5.0, ValueError, r"not \(\)"),
    ([[1, 2], [3]], ValueError, "array of numbers"),
    ("1 2", TypeError, "numbers"),
    ([["1", "2"]], TypeError, "numbers"),
    ([[1, None]], TypeError, "object"),
    (np.array([[1.0, 2.0]], dtype=object), TypeError, "object"),
    (np.zeros((2, 2), dtype=bool), TypeError, "bool"),
    (np.zeros((2, 2), dtype=complex), TypeError, "complex"),
    ([[1, 2], [3, nan]], ValueError, r"point 1 is not finite: \(3, nan\)"),
    ([[inf, 2]], ValueError, "point 0 is not finite"),
    ([[1, -inf]], ValueError, "point 0 is not finite"),
]


@pytest.mark.parametrize("points, error, message", BAD_POINTS)
def test_bad_points_are_refused_by_both_functions(points, error, message):
    with pytest.raises(error, match=message):
        morvanta_pso.find_cross(points, seed=1)
    with pytest.raises(error, match=message):
        morvanta_pso.cross_fitness(points, 1.0, 2.0, 0.5)


@pytest.mark.parametrize("empty", [[], np.empty((0, 2)), np.empty((0, 2), dtype=np.int32)])
def test_no_points_score_negative_zero(empty):
    assert math.copysign(1.0, morvanta_pso.find_cross(empty, seed=3).fitness) == -1.0
    assert math.copysign(1.0, morvanta_pso.cross_fitness(empty, 1.0, 2.0, 0.5)) == -1.0


@pytest.mark.parametrize("arguments, error, message", [
    (dict(seed="1"), TypeError, "seed must be an integer, not str"),
    (dict(seed=1.0), TypeError, "seed must be an integer, not float"),
    (dict(seed=2**63), ValueError, "signed 64-bit"),
    (dict(seed=-2**63 - 1), ValueError, "signed 64-bit"),
    (dict(seed=2**64), ValueError, "signed 64-bit"),
    (dict(threads=-1), ValueError, "threads must be"),
    (dict(threads=2**31), ValueError, "threads must be"),
    (dict(threads=1.5), TypeError, "threads must be an integer"),
    (dict(progress="yes"), TypeError, "progress must be"),
])
def test_bad_options_are_refused(arguments, error, message):
    with pytest.raises(error, match=message):
        morvanta_pso.find_cross([[1, 2]], **arguments)


@pytest.mark.parametrize("seed", [2**63 - 1, -2**63, 0, -1])
def test_seeds_at_the_ends_of_int64_are_taken(seed):
    points = [[100, 100], [110, 100], [100, 110]]
    assert morvanta_pso.find_cross(points, seed=seed) == morvanta_pso.find_cross(points, seed=seed)


def test_options_take_what_python_calls_integers():
    points, _ = morvanta_pso.read_points(TEST_DATA / "cross.dat")
    want = morvanta_pso.find_cross(points, seed=5)
    assert morvanta_pso.find_cross(points, seed=np.int64(5), threads=np.int32(2)) == want
    assert morvanta_pso.find_cross(points, seed=5, threads=None) == want


@pytest.mark.parametrize("value", ["1", None, 1j])
def test_cross_fitness_wants_real_numbers(value):
    for arguments in [(value, 2, 0.5), (1, value, 0.5), (1, 2, value)]:
        with pytest.raises(TypeError, match="must be a real number"):
            morvanta_pso.cross_fitness([[1, 2]], *arguments)
    with pytest.raises(ValueError, match="cross is not finite"):
        morvanta_pso.cross_fitness([[1, 2]], 1, 2, nan)


def test_read_points_takes_every_kind_of_path(tmp_path):
    text = tmp_path / "points.dat"
    text.write_bytes(b"1 2\n3\t-4.5e1 junk\nx\n")
    for path in [str(text), bytes(text), Path(text)]:
        points, skipped = morvanta_pso.read_points(path)
        assert points.dtype == np.float64 and points.tolist() == [[1.0, 2.0], [3.0, -45.0]]
        assert skipped == ["x"]


@pytest.mark.parametrize("path, error, code", [
    ("/no/such/file.dat", FileNotFoundError, errno.ENOENT),
    ("", FileNotFoundError, errno.ENOENT),
    (str(TEST_DATA), IsADirectoryError, errno.EISDIR),
])
def test_unreadable_files_raise_os_errors_with_the_programs_message(path, error, code):
    with pytest.raises(error) as caught:
        morvanta_pso.read_points(path)
    assert caught.value.errno == code
    status, out, err = run_program(path, 0)
    assert status == 255 and out == b""
    assert (str(caught.value) + "\n").encode() == err


@pytest.mark.parametrize("suffix", ["\0", "\0/x.dat"])
def test_a_path_with_a_nul_raises_value_error_as_open_does(tmp_path, suffix):
    text = tmp_path / "points.dat"
    text.write_bytes(b"1 2\n")
    for path in [str(text) + suffix, bytes(text) + suffix.encode()]:
        with pytest.raises(ValueError, match="embedded null byte"):
            open(path)
        with pytest.raises(ValueError, match="embedded null byte"):
            morvanta_pso.read_points(path)


def test_a_cross_is_a_value():
    cross = morvanta_pso.find_cross(morvanta_pso.read_points(TEST_DATA / "cross.dat")[0], seed=9)
    assert eval(repr(cross), {"Cross": morvanta_pso.Cross}) == cross
    assert pickle.loads(pickle.dumps(cross)) == cross
    assert hash(morvanta_pso.Cross(cross.x, cross.y, cross.angle, cross.fitness)) == hash(cross)
    assert morvanta_pso.Cross(1, 2, 3, 4) != cross
    with pytest.raises(AttributeError):
        cross.x = 0
    assert cross.arms().shape == (5, 2) and cross.arms()[1].tolist() == [cross.x, cross.y]
