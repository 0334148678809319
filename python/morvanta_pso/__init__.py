"""Finds a cross, two perpendicular straight lines through a centre, in 2-D points.

The search is the one of the morvanta_pso program: by default a particle
swarm of 30 particles over 200 iterations, over centres from 0 to 300 and
angles from -0.2 to 1.6 radians, scoring each candidate cross against every
point. A point within the radius (20) of the centre and within the inlier
distance (2) of a line costs its distance to the nearer line; any other
point costs the inlier distance; the fitness is minus the total cost, so 0
is perfect and greater is better. Every one of those numbers is a setting.

For the same points and seed, find_cross gives the program's cross to the
last bit. The seed is the calendar second the program would read from its
clock: a run of the program started at second t finds find_cross(points,
seed=t).

    >>> import morvanta_pso
    >>> points, skipped = morvanta_pso.read_points("examples/cross.dat")
    >>> cross = morvanta_pso.find_cross(points, seed=1767225600)
    >>> round(cross.x, 2), round(cross.y, 2), round(cross.degrees, 2)
    (140.05, 94.98, 28.42)

Functions: find_cross, find_crosses, find_cross_many (many sets at once),
cross_fitness, classify, read_points, plot (with matplotlib), table (of a
batch's results). Many files on a Dask cluster: morvanta_pso.dask.
The result: Cross, which carries the settings it was found with (the
functions that score, classify or draw it take them) and, with refine=True,
its refinement. A result that cannot be trusted (no points, points outside
the box, no or few inliers, a certified search not proven) is told by a
CrossWarning; a set of a batch that failed, with errors="return", by a
SetError in its place.
"""

import math
import operator
import os
import sys
import warnings
from numbers import Real

import numpy as np

from . import _morvanta_pso
from ._morvanta_pso import Cross, __version__

__all__ = ["Cross", "CrossWarning", "SetError", "find_cross", "find_crosses", "find_cross_many",
           "cross_fitness", "classify", "read_points", "plot", "table", "__version__"]


class CrossWarning(UserWarning):
    """A cross found where it cannot be trusted: there were no points, some lay
    outside the box searched, too few of them (none, or fewer than
    min_inlier_share) are inliers of the cross, or a certified search stopped
    at its time or memory limit before its gap."""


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


def _is_bool(value):
    # bool is an int to Python, and numpy's is an integer to operator.index,
    # but True is no count.
    return isinstance(value, (bool, np.bool_))


def _as_int(value, name):
    if _is_bool(value):
        raise TypeError(f"{name} must be an integer, not {type(value).__name__}")
    try:
        return operator.index(value)
    except TypeError:
        raise TypeError(f"{name} must be an integer, not {type(value).__name__}") from None


def _as_real(value, name):
    if not isinstance(value, Real) or _is_bool(value):
        raise TypeError(f"{name} must be a real number, not {type(value).__name__}")
    return float(value)


def _as_seed(seed):
    """The seed as a signed 64-bit integer: the current second for None, one
    draw for a numpy Generator."""
    if seed is None:
        return _morvanta_pso._current_second()
    if isinstance(seed, np.random.Generator):
        return int(seed.integers(-2**63, 2**63, dtype=np.int64))
    seed = _as_int(seed, "seed")
    if not -(2**63) <= seed < 2**63:
        raise ValueError(f"seed must fit in a signed 64-bit integer, not {seed}")
    return seed


def _as_threads(threads):
    threads = 0 if threads is None else _as_int(threads, "threads")
    if not 0 <= threads < 2**31:
        raise ValueError(f"threads must be None, 0 (as many as pay) or a positive count, not {threads}")
    return threads


def _as_count(value, name, least, most):
    value = _as_int(value, name)
    if not least <= value <= most:
        raise ValueError(f"{name} must be from {least} to {most}, not {value}")
    return value


def _as_box(box):
    """(box, from the points) for the extension: None for the default box,
    "auto" for the points' own."""
    if box is None:
        return None, False
    if isinstance(box, str):
        if box == "auto":
            return None, True
        raise ValueError(f'box must be (xmin, ymin, xmax, ymax) or "auto", not {box!r}')
    if isinstance(box, (bytes, bytearray, memoryview)):
        # Their items are numbers, but bytes are no corners.
        raise TypeError(f'box must be (xmin, ymin, xmax, ymax) or "auto", not {type(box).__name__}')
    try:
        corners = tuple(box)
    except TypeError:
        raise TypeError(f'box must be (xmin, ymin, xmax, ymax) or "auto", not {type(box).__name__}') from None
    if len(corners) != 4:
        raise ValueError(f"box must have 4 numbers (xmin, ymin, xmax, ymax), not {len(corners)}")
    return tuple(_as_real(v, "box") for v in corners), False


def _as_flag(value, name):
    if not _is_bool(value):
        raise TypeError(f"{name} must be True or False, not {type(value).__name__}")
    return bool(value)


def _as_estimated(value, name, default):
    """(the value, whether it comes from the points) of a setting that may be
    "auto"; the default stands in for an estimate, which the search makes."""
    if isinstance(value, str):
        if value == "auto":
            return default, True
        raise TypeError(f'{name} must be a real number or "auto", not {value!r}')
    return _as_real(value, name), False


def _settings(box=None, radius=20.0, inlier_distance=2.0, particles=30, iterations=200, restarts=1,
              min_inlier_share=0.1, method="swarm", gap=1e-6, time_limit=None, memory_limit=None,
              refine=False, auto=False):
    """The settings of a search by name, of their types, for the extension,
    which checks their ranges (ValueError names the argument)."""
    if _as_flag(auto, "auto"):
        # Everything the data can tell; a value given beside it would be lost.
        for name, value, default in (("box", box, None), ("radius", radius, 20.0),
                                     ("inlier_distance", inlier_distance, 2.0)):
            if not (value is default or (isinstance(value, str) and value == "auto")
                    or (isinstance(value, Real) and not _is_bool(value) and value == default)):
                raise ValueError(f'auto=True takes the {name} from the points: give {name}={value!r} '
                                 f'or auto=True, not both')
        box, radius, inlier_distance = "auto", "auto", "auto"
    corners, from_points = _as_box(box)
    radius, radius_from_points = _as_estimated(radius, "radius", 20.0)
    inlier_distance, distance_from_points = _as_estimated(inlier_distance, "inlier_distance", 2.0)
    if not isinstance(method, str):
        raise TypeError(f"method must be a string, not {type(method).__name__}")
    return {"box": corners, "box_from_points": from_points, "radius": radius,
            "inlier_distance": inlier_distance,
            "particles": _as_int(particles, "particles"), "iterations": _as_int(iterations, "iterations"),
            "restarts": _as_int(restarts, "restarts"),
            "min_inlier_share": _as_real(min_inlier_share, "min_inlier_share"), "method": method,
            "gap": _as_real(gap, "gap"),
            "time_limit": None if time_limit is None else _as_real(time_limit, "time_limit"),
            "memory_limit": None if memory_limit is None else _as_int(memory_limit, "memory_limit"),
            "refine": _as_flag(refine, "refine"), "radius_from_points": radius_from_points,
            "inlier_distance_from_points": distance_from_points}


def _score_settings(radius, inlier_distance):
    """The two settings a score reads, by name, for the extension, which checks their ranges."""
    return {"radius": _as_real(radius, "radius"), "inlier_distance": _as_real(inlier_distance, "inlier_distance")}


def _warn(cross):
    if cross._warnings:
        warnings.warn(CrossWarning(cross.warnings_text), stacklevel=3)


def _progress_sink(progress):
    """sys.stderr for True, None for none, else the file-like object or the callable."""
    if progress is True:
        return sys.stderr
    if progress is False or progress is None:
        return None
    if callable(getattr(progress, "write", None)) or callable(progress):
        return progress
    raise TypeError("progress must be True, False, a file-like object with a write() method or a callable")


def find_cross(points, seed=None, threads=None, progress=False, *, box=None, radius=20.0,
               inlier_distance=2.0, particles=30, iterations=200, restarts=1,
               min_inlier_share=0.1, method="swarm", gap=1e-6, time_limit=None,
               memory_limit=None, refine=False, auto=False):
    """Searches for the cross that fits the points best.

    Parameters
    ----------
    points : array_like, shape (N, 2)
        The x and y of each point: anything numpy turns into an (N, 2) array
        of integers or floats (a list of pairs, an array of any such dtype,
        a strided view). A C-ordered float64 array is read in place; anything
        else is converted to one once. No points at all is allowed: every
        cross then scores -0.0.
    seed : int or numpy.random.Generator, optional
        The calendar second (since 1970-01-01 UTC, negative before it) that
        a run of the program would read from its clock: any signed 64-bit
        integer. None takes the current second, as the program does; a
        Generator gives one draw. The same points, settings and seed always
        give the same cross.
    threads : int, optional
        How many threads score the candidates; None or 0 takes as many as
        pay, and more than pay are taken as what pays. The result does not
        depend on it.
    progress : bool, file-like or callable, optional
        True writes the program's progress (a dot per iteration and the best
        fitness every 20; method="robust": a dot per iteration of its swarms
        and the best fitness after its proposals, each swarm and each
        polished cross) to sys.stderr; a file-like object gets it instead.
        A callable is called as progress(iteration, best_fitness) once for
        each iteration (from 1 to iterations; method="robust": each
        iteration of its swarms and each polish step; "certified": each
        round of cells it concludes), in order, from the calling thread, a
        few at a time as the search goes on: a bar's update (what it raises
        ends the search, whatever the method). With restarts, the first
        search's.
    box : (xmin, ymin, xmax, ymax) or "auto", optional
        The centres searched (default (0, 0, 300, 300)); "auto" takes the
        bounding box of the points, grown by the radius on both sides of an
        axis where it has no width.
    radius, inlier_distance : float or "auto"
        A point farther than radius from the centre or farther than
        inlier_distance from both lines is an outlier and costs
        inlier_distance. The radius is also the length of the drawn arms.
        "auto" estimates it from the data: a first guess from the points'
        extent and spacing, then searched and estimated again from the
        cross found (the distance from its inliers' spread across its
        lines, the radius from their extent along them) until it stands
        still. The Cross's radius and inlier_distance tell the values taken.
    particles, iterations : int
        The swarm's size and how long it moves.
    restarts : int
        The best of this many searches, seeded seed, seed + 1, ...; the
        first of equal fitnesses wins.
    min_inlier_share : float
        A cross with fewer inliers than this share of the points warns.
    method : "swarm", "robust" or "certified"
        The program's particle swarm (the default, the program's bits); a
        search that finds the score's best cross more often in about the
        same time; or one that proves it, to within `gap`.
    gap : float
        method="certified": stop once the best cross is within this share of
        the proven bound.
    time_limit : float, optional
        method="certified": stop after this many seconds with the best cross
        and gap so far.
    memory_limit : int, optional
        method="certified": stop once its cells take this many bytes, with
        the best cross and gap so far; None takes the search's own budget.
    refine : bool
        After the method: both lines fitted again by least squares to the
        cross's inliers, kept perpendicular, the inliers taken again until
        they stand still. The Cross then holds the refined cross (refined
        True), the method's as `searched`, sigma, x_error, y_error,
        angle_error and covariance.
    auto : bool
        box="auto", radius="auto" and inlier_distance="auto" at once; any
        other value of those given with it is refused.

    Returns
    -------
    Cross
        The best cross found, with its fitness, inliers, canonical_angle,
        evaluations, the seed of the search that found it, its status: how
        the search ended ("finished", "proven", "time_limit",
        "memory_limit" or "resolution_limit"), and the settings it was
        found with (box, radius, inlier_distance, method), which
        cross_fitness, classify, plot and arms() then take.

    Warns
    -----
    CrossWarning
        When there are no points, points lie outside the box, the cross
        has no inlier or fewer than min_inlier_share, or method="certified"
        stopped at a limit before its gap (not proven).

    Raises
    ------
    TypeError, ValueError
        When the points are not an (N, 2) array of finite numbers, or a
        setting is not of its type or out of its range; the message names
        the argument.
    KeyboardInterrupt
        On Ctrl-C, which stops the search within a few tens of milliseconds.

    The search runs without the GIL: other threads go on meanwhile, and
    searches in several threads run at once, each with the result it gives
    alone.
    """
    array = _as_points(points)
    seed = _as_seed(seed)
    threads = _as_threads(threads)
    settings = _settings(box, radius, inlier_distance, particles, iterations, restarts,
                         min_inlier_share, method, gap, time_limit, memory_limit, refine, auto)
    cross = _morvanta_pso._find_cross(array, seed, threads, _progress_sink(progress), settings)
    _warn(cross)
    return cross


def find_crosses(points, k, seed=None, threads=None, progress=False, *, box=None, radius=20.0,
                 inlier_distance=2.0, particles=30, iterations=200, restarts=1,
                 min_inlier_share=0.1, method="swarm", gap=1e-6, time_limit=None,
                 memory_limit=None, refine=False, auto=False):
    """Up to k crosses, one after another.

    Each is searched among the points that the crosses before it leave as
    outliers (as classify tells), the i-th (from 0) seeded seed + i *
    restarts; the search stops early when it finds a cross with no inlier,
    which is not returned. The arguments are those of find_cross; a
    CrossWarning tells of a first cross that cannot be trusted.

    Returns
    -------
    list of Cross
    """
    array = _as_points(points)
    k = _as_count(k, "k", 1, 2**63 - 1)
    seed = _as_seed(seed)
    threads = _as_threads(threads)
    settings = _settings(box, radius, inlier_distance, particles, iterations, restarts,
                         min_inlier_share, method, gap, time_limit, memory_limit, refine, auto)
    found = _morvanta_pso._find_crosses(array, k, seed, threads, _progress_sink(progress), settings)
    if found:
        _warn(found[0])
    return found


def _as_set(item, i):
    """A data file's path as bytes, or the points as an (N, 2) array."""
    if isinstance(item, (str, bytes, os.PathLike)):
        name = os.fsencode(item)
        if b"\0" in name:
            raise ValueError(f"point_sets[{i}]: embedded null byte")
        return name
    try:
        return _as_points(item)
    except (TypeError, ValueError) as error:
        raise type(error)(f"point_sets[{i}]: {error}") from None


def _as_seeds(seeds, count):
    """One seed a set: the same for all from an int (or None, the current
    second), a draw a set from a Generator, or one each from a sequence."""
    if seeds is None or isinstance(seeds, (int, np.integer)):
        return [_as_seed(seeds)] * count
    if isinstance(seeds, np.random.Generator):
        return [_as_seed(seeds) for _ in range(count)]
    try:
        seeds = list(seeds)
    except TypeError:
        raise TypeError(f"seeds must be an integer or a sequence of integers, not {type(seeds).__name__}") from None
    if len(seeds) != count:
        raise ValueError(f"seeds must have one seed for each of the {count} point sets, not {len(seeds)}")
    chosen = []
    for i, seed in enumerate(seeds):
        try:
            chosen.append(_as_seed(_as_int(seed, "seed")))
        except (TypeError, ValueError) as error:
            raise type(error)(f"seeds[{i}]: {error}") from None
    return chosen


def find_cross_many(point_sets, seeds=None, threads=None, progress=False, *, box=None, radius=20.0,
                    inlier_distance=2.0, particles=30, iterations=200, restarts=1,
                    min_inlier_share=0.1, method="swarm", gap=1e-6, time_limit=None,
                    memory_limit=None, refine=False, auto=False, errors="raise"):
    """The cross of each of many sets of points, searched several at once.

    Each set's cross is, to the last bit, find_cross(points, seed) of that
    set with the same settings, whatever the threads; the results are in
    the order of the sets. The searches run on the library's threads,
    without the GIL, one set a thread where the sets outnumber the threads.

    Parameters
    ----------
    point_sets : sequence of array_like or paths
        Each an (N, 2) array of points as find_cross takes them, or the path
        (str, bytes or os.PathLike) of a data file, read as read_points reads
        it (its skipped lines are left out).
    seeds : int, sequence of int or numpy.random.Generator, optional
        One seed for each set, in order; or one int for every set, as the
        program run on each file within the same second would be seeded;
        None the current second for every set; a Generator one draw for each
        set, in order.
    threads : int, optional
        The threads in all; None or 0 takes one for each CPU the process may
        use. The results do not depend on it.
    progress : bool, file-like or callable, optional
        A callable is called as progress(done, total) with the sets done so
        far and the sets in all, from the calling thread as the sets finish:
        a bar's update (what it raises ends the search). True writes a dot
        a set to sys.stderr, and every 50 sets and at the end the count; a
        file-like object gets it instead.
    box, radius, inlier_distance, particles, iterations, restarts, min_inlier_share, method, gap,
    time_limit, memory_limit, refine, auto
        As for find_cross, the same for every set ("auto" estimates for each
        set its own).
    errors : "raise" or "return"
        "raise": the first set that fails raises, as below. "return": every
        set gets its Cross or, where it failed, a SetError holding its
        index, its path for a file, and the error it would raise alone; the
        searches go on after a failure.

    Returns
    -------
    list of Cross (and, with errors="return", SetError)

    Warns
    -----
    CrossWarning
        Once a call, a line for each set whose cross cannot be trusted,
        naming it: "point_sets[i]: " and why; each Cross tells its own
        warnings.

    Raises
    ------
    TypeError, ValueError
        For a bad setting, or a set that is not an (N, 2) array of finite
        numbers; the message of a set's error begins "point_sets[i]: ".
    OSError
        For a file that cannot be read, of its subclass, the message
        beginning "point_sets[i]: ".
    KeyboardInterrupt
        On Ctrl-C, which stops every search, and every read of a file that
        keeps it waiting (a FIFO with no writer), within a few tens of
        milliseconds.

    Where several sets fail, the one of the lowest index is told.
    """
    if isinstance(point_sets, (str, bytes, os.PathLike, np.ndarray)):
        raise TypeError("point_sets must be a sequence of sets of points or of paths, "
                        f"not one {type(point_sets).__name__}")
    if errors not in ("raise", "return"):
        raise ValueError(f'errors must be "raise" or "return", not {errors!r}')
    keep_going = errors == "return"
    point_sets = list(point_sets)
    items, refused = [], {}
    for i, item in enumerate(point_sets):
        try:
            items.append(_as_set(item, i))
        except (TypeError, ValueError) as error:
            if not keep_going:
                raise
            # Searched as no points, which costs next to nothing, and given its error.
            refused[i] = _unprefixed(error, i)
            items.append(_NO_POINTS)
    chosen = _as_seeds(seeds, len(items))
    threads = _as_threads(threads)
    settings = _settings(box, radius, inlier_distance, particles, iterations, restarts,
                         min_inlier_share, method, gap, time_limit, memory_limit, refine, auto)
    found = _morvanta_pso._find_cross_many(items, chosen, threads, _progress_sink(progress), settings,
                                           keep_going)
    if keep_going:
        found = [refused[i] if i in refused else cross for i, cross in enumerate(found)]
        found = [SetError(i, got, _path_of(point_sets[i])) if isinstance(got, BaseException) else got
                 for i, got in enumerate(found)]
    _warn_many(found, "point_sets")
    return found


_NO_POINTS = np.empty((0, 2))


def _unprefixed(error, i):
    """The error of set i as it would be raised alone, without "point_sets[i]: "."""
    prefix = f"point_sets[{i}]: "
    text = str(error)
    return type(error)(text[len(prefix):] if text.startswith(prefix) else text)


def _path_of(item):
    return os.fsdecode(item) if isinstance(item, (str, bytes, os.PathLike)) else None


class SetError(Exception):
    """The failure of one set of a batch searched with errors="return", in
    the place of its Cross.

    index  the set's place in the batch.
    path   the data file's path for a set given as one, else None.
    error  the exception that set would raise alone (OSError for a file
           that cannot be read, ValueError for points that are not finite,
           ...).

    str() of it names the set: "point_sets[3]: Can't read datafile ...".
    It can be raised, and it pickles.
    """

    def __init__(self, index, error, path=None, name="point_sets"):
        super().__init__(index, error, path, name)
        self.index = index
        self.error = error
        self.path = path
        self._name = name

    def __str__(self):
        return f"{self._name}[{self.index}]: {self.error}"

    def __repr__(self):
        return f"SetError(index={self.index!r}, error={self.error!r}, path={self.path!r})"


def _warn_many(found, name, stacklevel=3):
    """One CrossWarning for the crosses that cannot be trusted, a line each, naming its set."""
    untrusted = [f"{name}[{i}]: {cross.warnings_text}" for i, cross in enumerate(found)
                 if isinstance(cross, Cross) and cross._warnings]
    if untrusted:
        warnings.warn(CrossWarning("\n".join(untrusted)), stacklevel=stacklevel)


def _score_settings_of(cross, radius, inlier_distance):
    """The radius and inlier distance a cross is scored with: those given,
    else those it was found with (the defaults for a tuple)."""
    found = isinstance(cross, Cross)
    if radius is None:
        radius = cross.radius if found else 20.0
    if inlier_distance is None:
        inlier_distance = cross.inlier_distance if found else 2.0
    return _score_settings(radius, inlier_distance)


def plot(ax, points, cross, *, radius=None, inlier_distance=None):
    """Draws the points and the cross over them into a matplotlib Axes: the
    picture of examples/plot_cross.py (matplotlib; Debian:
    python3-matplotlib).

    The dashed circle of `radius` around the centre (beyond it a point is an
    outlier), the points, the cross's two arms out to `radius`, equal units
    on both axes, a grid, a title with the centre, angle and fitness, and a
    legend below.

    Parameters
    ----------
    ax : matplotlib.axes.Axes
    points : array_like, shape (N, 2)
        As for find_cross.
    cross : Cross or (x, y, angle)
        A tuple is drawn with its fitness against the points, scored with
        the radius and inlier distance.
    radius, inlier_distance : float, optional
        The settings the cross was searched with: None takes a Cross's own
        (the defaults, 20 and 2, for a tuple).

    Returns
    -------
    ax
    """
    from ._plotting import draw
    settings = _score_settings_of(cross, radius, inlier_distance)
    _morvanta_pso._check_settings(settings)
    array = _as_points(points)
    if not isinstance(cross, Cross):
        x, y, angle = _as_cross(cross)
        cross = Cross(x, y, angle, cross_fitness(array, x, y, angle, **settings))
    return draw(ax, array, cross, settings["radius"])


def classify(points, cross, *, radius=None, inlier_distance=None):
    """What each point is to the cross, as the score takes it.

    Parameters
    ----------
    points : array_like, shape (N, 2)
        As for find_cross.
    cross : Cross or (x, y, angle)
    radius, inlier_distance : float, optional
        As for find_cross; None takes those a Cross was found with (the
        defaults, 20 and 2, for a tuple or a Cross made by hand).

    Returns
    -------
    numpy.ndarray of int8, shape (N,)
        0 for an outlier, 1 for a point of the first line, 2 of the second
        (the nearer line; the first on a tie). The inliers are
        np.count_nonzero(labels); cross.inliers_of(points) gives them as a
        mask.
    """
    array = _as_points(points)
    x, y, angle = _as_cross(cross)
    return _morvanta_pso._classify(array, x, y, angle, _score_settings_of(cross, radius, inlier_distance))


def _inliers_of(self, points):
    """inliers_of(points) -> numpy.ndarray of bool, shape (N,)

    Which points are the cross's inliers, scored with the settings it was
    found with: classify(points, cross) != 0."""
    return classify(points, self) != 0


# A method of the compiled type, written where classify is.
Cross.inliers_of = _inliers_of


def _as_cross(cross):
    if isinstance(cross, Cross):
        return cross.x, cross.y, cross.angle
    try:
        x, y, angle = cross
    except (TypeError, ValueError):
        raise TypeError("cross must be a Cross or (x, y, angle)") from None
    return _as_real(x, "x"), _as_real(y, "y"), _as_real(angle, "angle")


def cross_fitness(points, x, y=None, angle=None, *, radius=None, inlier_distance=None):
    """The fitness of one given cross against the points, as the search scores it.

    cross_fitness(points, cross) or cross_fitness(points, x, y, angle).

    Parameters
    ----------
    points : array_like, shape (N, 2)
        As for find_cross.
    x, y : float
        The centre; or x a Cross (or (x, y, angle)) and no y and angle.
    angle : float
        The angle of the first line in radians, from the x-axis towards the
        y-axis.
    radius, inlier_distance : float, optional
        As for find_cross; None takes those a Cross was found with (the
        defaults, 20 and 2, for numbers, a tuple or a Cross made by hand).

    Returns
    -------
    float
        Minus the total cost: 0 is perfect, greater is better; -0.0 for no
        points. For a cross that a search returned, its fitness.
    """
    array = _as_points(points)
    settings = _score_settings_of(x, radius, inlier_distance)
    if y is None and angle is None and not isinstance(x, Real):
        x, y, angle = _as_cross(x)
    return _morvanta_pso._cross_fitness(array, _as_real(x, "x"), _as_real(y, "y"), _as_real(angle, "angle"),
                                        settings)


# The columns of table(): name, numpy type, and how a Cross gives it.
_COLUMNS = (
    ("x", "f8", lambda c: c.x), ("y", "f8", lambda c: c.y), ("angle", "f8", lambda c: c.angle),
    ("degrees", "f8", lambda c: c.degrees), ("fitness", "f8", lambda c: c.fitness),
    ("inliers", "i8", lambda c: c.inliers), ("points", "i8", lambda c: c._points),
    ("status", "O", lambda c: c.status), ("warnings", "O", lambda c: ",".join(c.warnings)),
    ("seed", "i8", lambda c: c.seed), ("evaluations", "u8", lambda c: c.evaluations),
    ("radius", "f8", lambda c: c.radius), ("inlier_distance", "f8", lambda c: c.inlier_distance),
    ("method", "O", lambda c: c.method), ("refined", "?", lambda c: c.refined),
    ("sigma", "f8", lambda c: c.sigma), ("x_error", "f8", lambda c: c.x_error),
    ("y_error", "f8", lambda c: c.y_error), ("angle_error", "f8", lambda c: c.angle_error),
)
# A set that failed: no numbers, and its error.
_MISSING = {"f8": math.nan, "i8": -1, "u8": 0, "?": False, "O": None}


def table(results, paths=None, *, as_frame=False):
    """A table of a batch's results, a row a set in order.

    Parameters
    ----------
    results : sequence of Cross or SetError
        What find_cross_many (or the Dask helper) returned.
    paths : sequence of str or os.PathLike, optional
        A name for each row, as the "path" column: the files searched. Left
        out, the column holds a SetError's path, else None.
    as_frame : bool
        A pandas DataFrame instead of a numpy array (pandas; Debian:
        python3-pandas).

    Returns
    -------
    numpy structured array or pandas.DataFrame
        Columns: path, x, y, angle, degrees, fitness, inliers, points,
        status, warnings (their names, comma-separated), seed, evaluations,
        radius, inlier_distance, method, refined, sigma, x_error, y_error,
        angle_error, error. A row of a SetError has NaN for its numbers, -1
        for its counts, None for its words and the error's text in `error`;
        the other rows have error None.
    """
    results = list(results)
    if paths is not None:
        paths = [os.fsdecode(p) for p in paths]
        if len(paths) != len(results):
            raise ValueError(f"paths must have one path for each of the {len(results)} results, not {len(paths)}")
    dtype = np.dtype([("path", "O")] + [(name, kind) for name, kind, _ in _COLUMNS] + [("error", "O")])
    rows = np.zeros(len(results), dtype=dtype)
    for i, got in enumerate(results):
        if isinstance(got, Cross):
            row = [None] + [value(got) for _, _, value in _COLUMNS] + [None]
        elif isinstance(got, SetError):
            row = [got.path] + [_MISSING[kind] for _, kind, _ in _COLUMNS] + [str(got.error)]
        else:
            raise TypeError(f"results[{i}] must be a Cross or a SetError, not {type(got).__name__}")
        if paths is not None:
            row[0] = paths[i]
        rows[i] = tuple(row)
    if not as_frame:
        return rows
    try:
        import pandas
    except ImportError:
        raise ImportError("table(as_frame=True) needs pandas (Debian: python3-pandas)") from None
    return pandas.DataFrame(rows)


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
    KeyboardInterrupt
        On Ctrl-C while the file keeps the read waiting (a FIFO with no
        writer), within a few tens of milliseconds.
    """
    name = os.fsencode(path)
    if b"\0" in name:
        raise ValueError("embedded null byte")
    return _morvanta_pso._read_points(name)
