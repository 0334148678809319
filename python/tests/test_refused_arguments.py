"""Arguments of the wrong kind are refused with a TypeError or ValueError
that names them, before anything is searched or submitted: bools where a
number is meant, bytes as a box, arms of no length, the Dask helper's own
arguments."""

import math

import numpy as np
import pytest

import morvanta_pso
import morvanta_pso.dask

POINTS = [[100.0, 100.0], [110.0, 100.0], [100.0, 110.0]]
CROSS = morvanta_pso.Cross(100.0, 100.0, 0.5, 0.0)


def find(**kwargs):
    return lambda: morvanta_pso.find_cross(POINTS, **{"seed": 1, **kwargs})


def dask_files(**kwargs):
    # The arguments are checked before the client is asked for anything.
    return lambda: morvanta_pso.dask.find_crosses_in_files(None, ["a.dat"], 1, **kwargs)


REFUSED = [
    # True is an int to Python, but no count, length or seed.
    ("particles", find(particles=True), TypeError, "^particles must be an integer, not bool$"),
    ("iterations", find(iterations=False), TypeError, "^iterations must be an integer, not bool$"),
    ("restarts", find(restarts=True), TypeError, "^restarts must be an integer"),
    ("numpy's bool", find(particles=np.True_), TypeError, "^particles must be an integer, not bool"),
    ("radius", find(radius=True), TypeError, "^radius must be a real number, not bool$"),
    ("inlier_distance", find(inlier_distance=np.True_), TypeError, "^inlier_distance must be a real number"),
    ("gap", find(gap=True), TypeError, "^gap must be a real number"),
    ("seed", find(seed=True), TypeError, "^seed must be an integer, not bool$"),
    ("threads", find(threads=True), TypeError, "^threads must be an integer, not bool$"),
    ("a box's corner", find(box=(0, 0, True, 300)), TypeError, "^box must be a real number, not bool$"),
    ("k", lambda: morvanta_pso.find_crosses(POINTS, True, seed=1), TypeError, "^k must be an integer, not bool$"),
    ("seeds", lambda: morvanta_pso.find_cross_many([POINTS], True), TypeError, "seed must be an integer, not bool"),
    ("a seed of many", lambda: morvanta_pso.find_cross_many([POINTS], [False]), TypeError,
     r"^seeds\[0\]: seed must be an integer, not bool$"),
    ("a score's radius", lambda: morvanta_pso.cross_fitness(POINTS, CROSS, radius=True), TypeError, "^radius"),
    ("a cross's x", lambda: morvanta_pso.classify(POINTS, (True, 1.0, 0.5)), TypeError, "^x must be a real number"),
    # Bytes hold numbers, but no corners.
    ("bytes as a box", find(box=b"\0\0\x01\x01"), TypeError, "^box must be .* not bytes$"),
    ("a bytearray as a box", find(box=bytearray(4)), TypeError, "^box must be .* not bytearray$"),
    # memory_limit: None or a positive count of bytes.
    ("no memory", find(memory_limit=0), ValueError,
     "^memory_limit must be None or a positive whole number of bytes, not 0$"),
    ("less memory than none", find(memory_limit=-1), ValueError, "^memory_limit must be None or a positive"),
    ("more memory than 64 bits", find(memory_limit=2**64), ValueError, "^memory_limit must be None or a positive"),
    ("memory in part", find(memory_limit=1.5), TypeError, "^memory_limit must be an integer, not float$"),
    ("memory as a bool", find(memory_limit=True), TypeError, "^memory_limit must be an integer, not bool$"),
    # The arms reach a positive, finite length.
    ("arms of a negative length", lambda: CROSS.arms(-1), ValueError,
     "^radius must be a positive finite number, not -1.0$"),
    ("arms of no length", lambda: CROSS.arms(0.0), ValueError, "^radius must be a positive finite number"),
    ("arms of a NaN length", lambda: CROSS.arms(math.nan), ValueError, "^radius must be a positive finite number"),
    ("arms without end", lambda: CROSS.arms(radius=math.inf), ValueError, "^radius must be a positive finite"),
    ("arms of a bool's length", lambda: CROSS.arms(True), TypeError, "^radius must be a real number, not bool$"),
    ("arms of a string's length", lambda: CROSS.arms("20"), TypeError, "^radius must be a real number, not str$"),
    # The Dask helper's own arguments, on the client, not on a worker.
    ("files_per_task as text", dask_files(files_per_task="4"), TypeError,
     "^files_per_task must be an integer, not str$"),
    ("no files a task", dask_files(files_per_task=0), ValueError, "^files_per_task must be from 1 to"),
    ("files_per_task as a bool", dask_files(files_per_task=True), TypeError, "^files_per_task must be an integer"),
    ("a task's threads below 0", dask_files(threads=-1), ValueError, "^threads must be None, 0"),
    ("a task's threads as text", dask_files(threads="2"), TypeError, "^threads must be an integer, not str$"),
    ("a task's bad setting", dask_files(memory_limit=0), ValueError, "^memory_limit must be None"),
]


@pytest.mark.parametrize("case, call, error, message", REFUSED, ids=[case for case, *_ in REFUSED])
def test_arguments_of_the_wrong_kind_are_refused_by_name(case, call, error, message):
    with pytest.raises(error, match=message):
        call()


@pytest.mark.filterwarnings("ignore::morvanta_pso.CrossWarning")
def test_what_is_refused_as_a_bool_is_taken_as_an_int():
    """The refusals are of bools alone: 1 particle, 1 iteration and numpy's
    integers still search."""
    want = morvanta_pso.find_cross(POINTS, seed=1, particles=1, iterations=1)
    assert morvanta_pso.find_cross(POINTS, seed=np.int64(1), particles=np.int8(1), iterations=1) == want
    assert morvanta_pso.find_cross(POINTS, seed=1, particles=1, iterations=1, memory_limit=2**64 - 1) == want
    assert CROSS.arms(np.float32(5)).tolist() == CROSS.arms(5.0).tolist()
