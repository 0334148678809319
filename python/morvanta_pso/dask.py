"""Many data files on a Dask cluster (Debian: python3-distributed): the
crosses in the order of the files, each to the last bit the one
morvanta_pso.find_cross finds in that file alone with the same seed and
settings, however many workers there are and whichever of them dies.

    from dask.distributed import Client, LocalCluster
    import morvanta_pso.dask

    with LocalCluster(n_workers=4, threads_per_worker=1) as cluster, Client(cluster) as client:
        crosses = morvanta_pso.dask.find_crosses_in_files(client, paths, seeds=1767225600)

On a cluster of machines the same call takes a client of its scheduler,
Client("tcp://scheduler-host:8786"), with `dask scheduler` running there and
`dask worker tcp://scheduler-host:8786 --nthreads 1 --nworkers N` on each
machine. Every worker needs morvanta_pso installed and reads the files
itself, so they must lie at the same path on every machine (a shared file
system).
"""

import os

from . import SetError, _as_count, _as_seeds, _as_threads, _morvanta_pso, _settings, _warn_many, find_cross_many

__all__ = ["find_crosses_in_files"]


def _search_files(paths, seeds, start, threads, settings, errors="raise"):
    """One task: the crosses of some of the files; an error names the file's
    place among all of them."""
    import warnings

    with warnings.catch_warnings():
        # The client warns once for all the files.
        warnings.simplefilter("ignore")
        try:
            found = find_cross_many(paths, seeds, threads=threads, errors=errors, **settings)
        except (OSError, ValueError, TypeError) as error:
            raise _renamed(error, start) from None
    return [SetError(start + got.index, got.error, got.path, "paths") if isinstance(got, SetError) else got
            for got in found]


def _renamed(error, start):
    """The error with its "point_sets[i]: " told as "paths[start + i]: "."""
    text = str(error)
    if text.startswith("point_sets["):
        index, rest = text[len("point_sets["):].split("]", 1)
        text = f"paths[{start + int(index)}]{rest}"
    renamed = type(error)(text)
    if isinstance(error, OSError):
        renamed.errno = error.errno
    return renamed


def find_crosses_in_files(client, paths, seeds=None, *, files_per_task=16, threads=1, errors="raise",
                          **settings):
    """The cross of each data file, searched on the workers of a Dask cluster.

    Parameters
    ----------
    client : distributed.Client
        A client of the cluster: of a LocalCluster, or of a scheduler's
        address.
    paths : sequence of str or os.PathLike
        Data files, read as read_points reads them, by the workers.
    seeds : int, sequence of int or numpy.random.Generator, optional
        As for find_cross_many; fixed here, on the client, before any task
        runs (None is the current second here), so that a task run again
        searches with the same seeds.
    files_per_task : int
        How many files one task searches: a few, so that the scheduler's
        cost of a task is small beside the searches'.
    threads : int
        The threads of one task's searches: 1 for workers of one thread
        each; more for workers of one process and thread per machine.
    errors : "raise" or "return"
        As for find_cross_many: with "return" a file that fails gets a
        SetError in its place, its index the file's place in `paths`, and
        the other files their crosses.
    **settings
        box, radius, inlier_distance, particles, iterations, restarts,
        min_inlier_share, method, gap, time_limit, memory_limit, refine,
        auto: as for find_cross.

    Returns
    -------
    list of Cross (and, with errors="return", SetError), in the order of
    `paths`; morvanta_pso.table(found, paths) makes a table of them.

    Raises
    ------
    With errors="raise", the error of the first file that fails, as
    find_cross_many raises it, its message beginning "paths[i]: " with the
    file's place in `paths`.
    Tasks whose worker dies are run again by the scheduler, with the same
    results.
    """
    paths = [os.fspath(path) for path in paths]
    chosen = _as_seeds(seeds, len(paths))
    # Bad arguments fail here, before any task, by the checks the searches
    # make: on a worker they would fail only once the cluster ran them.
    files_per_task = _as_count(files_per_task, "files_per_task", 1, 2**63 - 1)
    threads = _as_threads(threads)
    if errors not in ("raise", "return"):
        raise ValueError(f'errors must be "raise" or "return", not {errors!r}')
    _morvanta_pso._check_settings(_settings(**settings))
    starts = range(0, len(paths), files_per_task)
    # Not pure: the same paths may hold other points on another call.
    futures = client.map(_search_files, [paths[s:s + files_per_task] for s in starts],
                         [chosen[s:s + files_per_task] for s in starts], list(starts),
                         threads=threads, settings=settings, errors=errors, pure=False)
    found = [cross for part in client.gather(futures) for cross in part]
    _warn_many(found, "paths", stacklevel=2)
    return found
