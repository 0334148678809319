"""find_cross(read_points(f)[0], seed=t) is the program's run on f at second t:
the same bytes written, the same doubles to the last bit, whatever form the
points come in."""

import struct

import numpy as np
import pytest

import morvanta_pso
from conftest import TEST_DATA, arms_text, run_find_cross, run_program, summary_line

SECONDS = [0, 1, -1, 1767225600, -3155760000, -2**63, 2**63 - 1]


def bits(value):
    return struct.pack("<d", value)


@pytest.mark.parametrize("second", SECONDS)
def test_writes_what_the_program_writes(data_files, second, capsys):
    for path in data_files:
        points, skipped = morvanta_pso.read_points(path)
        cross = morvanta_pso.find_cross(points, seed=second, progress=True)
        progress = capsys.readouterr().err
        status, out, err = run_program(path, second)
        assert status == 0
        reports = b"".join(b"Skipped line " + line.encode("utf-8", "surrogateescape") + b"\n"
                           for line in skipped)
        assert reports + (progress + summary_line(cross)).encode() == err, (path, second)
        assert arms_text(cross).encode() == out, (path, second)


@pytest.mark.parametrize("second", SECONDS)
def test_has_the_bits_of_the_library(data_files, second):
    for path in data_files:
        points, _ = morvanta_pso.read_points(path)
        cross = morvanta_pso.find_cross(points, seed=second)
        want = run_find_cross(path, second)
        got = (cross.x, cross.y, cross.angle, cross.fitness)
        assert [bits(v) for v in got] == [bits(v) for v in want], (path, second)
        assert bits(morvanta_pso.cross_fitness(points, cross.x, cross.y, cross.angle)) == bits(cross.fitness)


def forms_of(points):
    """The same points in the forms numpy turns into an (N, 2) array."""
    wide = np.zeros((len(points), 5))
    wide[:, 1:5:3] = points
    return {
        "list of pairs": points.tolist(),
        "list of tuples": [tuple(p) for p in points],
        "Fortran order": np.asfortranarray(points),
        "strided view": wide[:, 1:5:3],
        "reversed twice": points[::-1][::-1],
        "big-endian": points.astype(">f8"),
        "long double": points.astype(np.longdouble),
    }


def test_every_form_of_the_points_gives_the_same_cross():
    points, _ = morvanta_pso.read_points(TEST_DATA / "cross.dat")
    want = morvanta_pso.find_cross(points, seed=7)
    for name, form in forms_of(points).items():
        assert morvanta_pso.find_cross(form, seed=7) == want, name


@pytest.mark.parametrize("dtype", [np.float32, np.float16, np.int32, np.uint16, np.int64])
def test_other_number_types_are_taken_at_their_values(dtype):
    points, _ = morvanta_pso.read_points(TEST_DATA / "cross.dat")
    typed = (points if np.dtype(dtype).kind == "f" else np.rint(points)).astype(dtype)
    want = morvanta_pso.find_cross(typed.astype(np.float64), seed=7)
    assert morvanta_pso.find_cross(typed, seed=7) == want
