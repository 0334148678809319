"""Finds a cross, two perpendicular straight lines through a centre, in 2-D points.

The search is the one of the morvanta_pso program: a particle swarm of 30
particles over 200 iterations, over centres from 0 to 300 and angles from
-0.2 to 1.6 radians, scoring each candidate cross against every point. A
point within 20 of the centre and within 2 of a line costs its distance to
the nearer line; any other point costs 2; the fitness is minus the total
cost, so 0 is perfect and greater is better.

For the same points and seed, find_cross gives the program's cross to the
last bit. The seed is the calendar second the program would read from its
clock: a run of the program started at second t finds find_cross(points,
seed=t).

    >>> import morvanta_pso
    >>> points, skipped = morvanta_pso.read_points("examples/cross.dat")
    >>> cross = morvanta_pso.find_cross(points, seed=1767225600)
    >>> round(cross.x, 2), round(cross.y, 2), round(cross.degrees, 2)
    (140.05, 94.98, 28.42)

Functions: find_cross, cross_fitness, read_points. The result: Cross.
"""

import operator
import os
import sys
from numbers import Real

import numpy as np

from . import _morvanta_pso
from ._morvanta_pso import Cross, __version__

__all__ = ["Cross", "find_cross", "cross_fitness", "read_points", "__version__"]


def _as_points(points):
    """The points as an (N, 2) numpy array of numbers, copied only where numpy must."""
    if points is None:
        raise TypeError("points must be an (N, 2) array of numbers, not None")
    try:
        array = np.asarray(points)
    except ValueError as error:  # nested sequences of uneven lengths
        raise ValueError(f"points must be an (N, 2) array of numbers: {error}") from None
    if array.dtype.kind not in "iuf":
        raise TypeError(f"points must be numbers (integers or floats), not an array of {array.dtype}")
    if array.ndim == 1 and array.size == 0:
        array = array.reshape(0, 2)
    if array.ndim != 2 or array.shape[1] != 2:
        raise ValueError(f"points must have shape (N, 2), not {array.shape}")
    return array


def _as_int(value, name):
    try:
        return operator.index(value)
    except TypeError:
        raise TypeError(f"{name} must be an integer, not {type(value).__name__}") from None


def _as_real(value, name):
    if not isinstance(value, Real):
        raise TypeError(f"{name} must be a real number, not {type(value).__name__}")
    return float(value)


def _progress_sink(progress):
    if progress is True:
        return sys.stderr
    if progress is False or progress is None:
        return None
    if callable(getattr(progress, "write", None)):
        return progress
    raise TypeError("progress must be True, False or a file-like object with a write() method")


def find_cross(points, seed=None, threads=None, progress=False):
    """Searches for the cross that fits the points best.

    Parameters
    ----------
    points : array_like, shape (N, 2)
        The x and y of each point: anything numpy turns into an (N, 2) array
        of integers or floats (a list of pairs, an array of any such dtype,
        a strided view). It is copied once, converted to float64 on the
        way. No points at all is allowed: every cross then scores -0.0.
    seed : int, optional
        The calendar second (since 1970-01-01 UTC, negative before it) that
        a run of the program would read from its clock: any signed 64-bit
        integer. None takes the current second, as the program does. The
        same points and seed always give the same cross.
    threads : int, optional
        How many threads score the candidates; None or 0 takes as many as
        pay. The result does not depend on it.
    progress : bool or file-like, optional
        True writes the program's progress (a dot per iteration and the best
        fitness every 20) to sys.stderr; a file-like object gets it instead.

    Returns
    -------
    Cross
        The best cross found, with its fitness.

    Raises
    ------
    TypeError, ValueError
        When the points are not an (N, 2) array of finite numbers, or a
        seed or thread count is not a fitting integer.
    KeyboardInterrupt
        On Ctrl-C, which stops the search within a few tens of milliseconds.

    The search runs without the GIL: other threads go on meanwhile, and
    searches in several threads run at once, each with the result it gives
    alone.
    """
    array = _as_points(points)
    if seed is None:
        seed = _morvanta_pso._current_second()
    seed = _as_int(seed, "seed")
    if not -(2**63) <= seed < 2**63:
        raise OverflowError(f"seed must fit in a signed 64-bit integer, not {seed}")
    threads = 0 if threads is None else _as_int(threads, "threads")
    if not 0 <= threads < 2**31:
        raise ValueError(f"threads must be None, 0 (as many as pay) or a positive count, not {threads}")
    return _morvanta_pso._find_cross(array, seed, threads, _progress_sink(progress))


def cross_fitness(points, x, y, angle):
    """The fitness of one given cross against the points, as the search scores it.

    Parameters
    ----------
    points : array_like, shape (N, 2)
        As for find_cross.
    x, y : float
        The centre.
    angle : float
        The angle of the first line in radians, from the x-axis towards the
        y-axis.

    Returns
    -------
    float
        Minus the total cost: 0 is perfect, greater is better; -0.0 for no
        points. For a cross that find_cross returned, its fitness.
    """
    array = _as_points(points)
    return _morvanta_pso._cross_fitness(
        array, _as_real(x, "x"), _as_real(y, "y"), _as_real(angle, "angle"))


def read_points(path):
    """Reads a data file as the program reads it.

    One point per line: x, then y, in the usual C syntax; anything after the
    second number is ignored. A line that does not begin with two numbers
    is skipped.

    Parameters
    ----------
    path : str, bytes or os.PathLike

    Returns
    -------
    points : numpy.ndarray of float64, shape (N, 2)
        The points in file order.
    skipped : list of str
        The skipped lines in file order, without their line ends. Bytes that
        are not UTF-8 come as surrogates: line.encode("utf-8",
        "surrogateescape") gives them back.

    Raises
    ------
    OSError
        The subclass for the cause (FileNotFoundError, IsADirectoryError,
        PermissionError, ...), with the program's message: "Can't read
        datafile <path>", followed by ": <reason>" when the file opened but
        reading it failed.
    ValueError
        For a path with a NUL character, as open() raises it.
    """
    name = os.fsencode(path)
    if b"\0" in name:
        raise ValueError("embedded null byte")
    return _morvanta_pso._read_points(name)
