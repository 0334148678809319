#!/usr/bin/env python3
"""Data files searched per second: a plain loop in one process,
find_cross_many in one process, the program given all the files in one run
and given them CHUNKS at a time (xargs -n), morvanta_pso.dask on a
LocalCluster of 1, 2, 4 and 8 worker processes (one thread each), and
xargs -P over the program, one file a run, with as many processes.

    PYTHONPATH=build/python /usr/bin/python3 bench/dask_files.py [FILES] [POINTS] [PROGRAM]

FILES files (default 2000) of POINTS points (default 500), each a cross like
examples/cross.dat of its own draw, searched with one seed and the default
settings; PROGRAM is build/morvanta_pso by default. The cluster is started,
and run once, before it is timed, and the program's records of the files are
checked against find_cross_many's crosses. Each way runs three times (the
program's one run and find_cross_many in turn): the table gives the median
and the range. The load average printed first and last tells whether the
machine was busy.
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
CHUNKS = [100, 10]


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


def three_times(run):
    return in_turn(run)[0]


def in_turn(*runs):
    """Three times of each run, sorted, the runs taken in turn: on a shared
    machine a change of load then falls on each of them alike."""
    times = [[] for _ in runs]
    for _ in range(3):
        for run, kept in zip(runs, times):
            start = time.perf_counter()
            run()
            kept.append(time.perf_counter() - start)
    return [sorted(kept) for kept in times]


def check_records(tsv, paths, want):
    """The program's records, one a file in the order given, against the
    crosses find_cross_many found: the same doubles, bit for bit."""
    lines = tsv.decode().splitlines()
    header = lines[0].split("\t")
    records = [dict(zip(header, line.split("\t"))) for line in lines if not line.startswith("file\t")]
    assert [r["file"] for r in records] == paths, "records out of order or missing"
    for record, cross in zip(records, want):
        for field in ("x", "y", "angle", "fitness"):
            assert float(record[field]) == getattr(cross, field), (record["file"], field)


def main(argv):
    count = int(argv[1]) if len(argv) > 1 else 2000
    n = int(argv[2]) if len(argv) > 2 else 500
    program = argv[3] if len(argv) > 3 else str(Path(__file__).resolve().parent.parent / "build" / "morvanta_pso")
    from distributed import Client, LocalCluster

    warnings.simplefilter("ignore")
    print(f"load average before: {' '.join('%.1f' % a for a in os.getloadavg())} on {os.cpu_count()} CPUs;"
          f" {count} files of {n} points")
    rows = []
    with tempfile.TemporaryDirectory() as folder:
        paths = write_files(Path(folder), count, n)

        def loop():
            for p in paths:
                morvanta_pso.find_cross(morvanta_pso.read_points(p)[0], seed=SECOND, threads=1)

        rows.append(("plain loop, one process", 1, three_times(loop)))
        cpus = len(os.sched_getaffinity(0))
        want = morvanta_pso.find_cross_many(paths, SECOND)
        seeded = [program, "--seed", str(SECOND)]
        listing = "\0".join(paths).encode()

        def several(chunk, out=subprocess.DEVNULL):
            # A run of several files writes a record a file whatever its
            # count; one of a single file would write the arms instead.
            return subprocess.run(["xargs", "-0", "-n", str(chunk), *seeded, "--format", "tsv"],
                                  input=listing, stdout=out, stderr=subprocess.DEVNULL, check=True).stdout

        check_records(subprocess.run([*seeded, *paths], stdout=subprocess.PIPE, check=True).stdout, paths, want)
        # The two ways of one process on every CPU, timed in turn.
        many, one_run = in_turn(lambda: morvanta_pso.find_cross_many(paths, SECOND),
                                lambda: subprocess.run([*seeded, *paths], stdout=subprocess.DEVNULL, check=True))
        rows.append((f"find_cross_many, one process, {cpus} threads", cpus, many))
        rows.append((f"the program with all {count} files, one run", cpus, one_run))
        for chunk in CHUNKS:
            check_records(several(chunk, subprocess.PIPE), paths, want)
            rows.append((f"the program, {chunk} files a run (xargs -n {chunk})", cpus,
                         three_times(lambda: several(chunk))))
        for workers in WORKERS:
            with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                              dashboard_address=None, local_directory=folder) as cluster, \
                    Client(cluster) as client:
                run = lambda: morvanta_pso.dask.find_crosses_in_files(client, paths, SECOND)  # noqa: E731
                assert run() == want
                rows.append((f"dask, {workers} worker{'s' * (workers > 1)}", workers, three_times(run)))
        for workers in WORKERS:
            def xargs():
                subprocess.run(["xargs", "-0", "-n", "1", "-P", str(workers), *seeded], input=listing,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
            rows.append((f"xargs -P {workers} over the program, a file a run", workers, three_times(xargs)))
    print(f"| {'way':52} | files/s | range       | per process or thread |")
    print(f"| {'-' * 52} | ------: | ----------: | --------------------: |")
    for name, used, times in rows:
        rate = count / times[1]
        span = f"{count / times[2]:.0f}–{count / times[0]:.0f}"
        print(f"| {name:52} | {rate:7.0f} | {span:>11} | {rate / used:21.0f} |")
    print(f"load average after: {' '.join('%.1f' % a for a in os.getloadavg())}")


if __name__ == "__main__":
    main(sys.argv)
