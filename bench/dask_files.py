#!/usr/bin/env python3
"""Data files searched per second: a plain loop in one process,
find_cross_many in one process, morvanta_pso.dask on a LocalCluster of 1, 2,
4 and 8 worker processes (one thread each), and xargs -P over the program
with as many processes.

    PYTHONPATH=build/python /usr/bin/python3 bench/dask_files.py [FILES] [POINTS] [PROGRAM]

FILES files (default 1000) of POINTS points (default 500), each a cross like
examples/cross.dat of its own draw, searched with one seed and the default
settings; PROGRAM is build/morvanta_pso by default. The cluster is started,
and run once, before it is timed; each figure is the best of three runs.
The load average printed first and last tells whether the machine was busy.
"""

import os
import subprocess
import sys
import tempfile
import time
import warnings
from pathlib import Path

import numpy as np

import morvanta_pso
import morvanta_pso.dask

SECOND = 1767225600
WORKERS = [1, 2, 4, 8]


def write_files(folder, count, n):
    rng = np.random.default_rng(1)
    paths = []
    for i in range(count):
        on = int(n * 0.7)
        along = rng.uniform(-20, 20, on)
        arm = rng.integers(0, 2, on)
        angle = rng.uniform(0, np.pi / 2)
        c, s = np.cos(angle), np.sin(angle)
        centre = rng.uniform(50, 250, 2)
        x = centre[0] + np.where(arm == 0, along * c, -along * s) + rng.normal(0, 0.5, on)
        y = centre[1] + np.where(arm == 0, along * s, along * c) + rng.normal(0, 0.5, on)
        points = np.concatenate([np.column_stack([x, y]), rng.uniform(0, 300, (n - on, 2))])
        path = folder / f"set{i:05}.dat"
        path.write_text("".join("%r %r\n" % (px, py) for px, py in points))
        paths.append(str(path))
    return paths


def best_time(run):
    times = []
    for _ in range(3):
        start = time.perf_counter()
        run()
        times.append(time.perf_counter() - start)
    return min(times)


def main(argv):
    count = int(argv[1]) if len(argv) > 1 else 1000
    n = int(argv[2]) if len(argv) > 2 else 500
    program = argv[3] if len(argv) > 3 else str(Path(__file__).resolve().parent.parent / "build" / "morvanta_pso")
    from distributed import Client, LocalCluster

    warnings.simplefilter("ignore")
    print(f"load average before: {os.getloadavg()[0]:.1f} on {os.cpu_count()} CPUs; {count} files of {n} points")
    rows = []
    with tempfile.TemporaryDirectory() as folder:
        paths = write_files(Path(folder), count, n)

        def loop():
            for p in paths:
                morvanta_pso.find_cross(morvanta_pso.read_points(p)[0], seed=SECOND, threads=1)

        rows.append(("plain loop, one process", 1, best_time(loop)))
        cpus = len(os.sched_getaffinity(0))
        rows.append((f"find_cross_many, one process, {cpus} threads", cpus,
                     best_time(lambda: morvanta_pso.find_cross_many(paths, SECOND))))
        want = morvanta_pso.find_cross_many(paths, SECOND)
        for workers in WORKERS:
            with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                              dashboard_address=None, local_directory=folder) as cluster, \
                    Client(cluster) as client:
                run = lambda: morvanta_pso.dask.find_crosses_in_files(client, paths, SECOND)  # noqa: E731
                assert run() == want
                rows.append((f"dask, {workers} workers", workers, best_time(run)))
        listing = "\0".join(paths).encode()
        for workers in WORKERS:
            def xargs():
                subprocess.run(["xargs", "-0", "-n", "1", "-P", str(workers), program], input=listing,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
            rows.append((f"xargs -P {workers} over the program", workers, best_time(xargs)))
    print(f"| {'way':44} | files/s | per process or thread |")
    print(f"| {'-' * 44} | ------: | --------------------: |")
    for name, used, seconds in rows:
        print(f"| {name:44} | {count / seconds:7.0f} | {count / seconds / used:21.0f} |")
    print(f"load average after: {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    main(sys.argv)
