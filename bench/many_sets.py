#!/usr/bin/env python3
"""Sets of points searched per second by find_cross_many, on one CPU and on
all of them, against a loop of find_cross calls.

    PYTHONPATH=build/python /usr/bin/python3 bench/many_sets.py [SETS] [POINTS]

Each set is a cross of POINTS points (default 500) like examples/cross.dat,
70 % on the arms and 30 % anywhere in the box, of its own random draw; each
searched with a seed of its own and the default settings. Prints the best of
three runs of each: sets per second and sets per second per CPU. Whether the
machine was busy shows in the load average printed first.
"""

import os
import sys
import time
import warnings

import numpy as np

import morvanta_pso


def cross_set(rng, n):
    on = int(n * 0.7)
    along = rng.uniform(-20, 20, on)
    arm = rng.integers(0, 2, on)
    angle = rng.uniform(0, np.pi / 2)
    c, s = np.cos(angle), np.sin(angle)
    x = np.where(arm == 0, along * c, -along * s) + rng.normal(0, 0.5, on)
    y = np.where(arm == 0, along * s, along * c) + rng.normal(0, 0.5, on)
    centre = rng.uniform(50, 250, 2)
    return np.concatenate([np.column_stack([centre[0] + x, centre[1] + y]), rng.uniform(0, 300, (n - on, 2))])


def best_rate(run, sets):
    times = []
    for _ in range(3):
        start = time.perf_counter()
        run()
        times.append(time.perf_counter() - start)
    return sets / min(times)


def main(argv):
    count = int(argv[1]) if len(argv) > 1 else 2000
    n = int(argv[2]) if len(argv) > 2 else 500
    cpus = len(os.sched_getaffinity(0))
    rng = np.random.default_rng(1)
    sets = [cross_set(rng, n) for _ in range(count)]
    seeds = list(range(1767225600, 1767225600 + count))
    print(f"load average before: {os.getloadavg()[0]:.1f} on {os.cpu_count()} CPUs; "
          f"{count} sets of {n} points, {cpus} CPUs usable")
    warnings.simplefilter("ignore", morvanta_pso.CrossWarning)
    few = count // 10 or 1
    rows = [
        ("find_cross in a loop, 1 thread", 1,
         best_rate(lambda: [morvanta_pso.find_cross(p, seed=s, threads=1)
                            for p, s in zip(sets[:few], seeds[:few])], few)),
        ("find_cross_many, 1 thread", 1,
         best_rate(lambda: morvanta_pso.find_cross_many(sets[:few], seeds[:few], threads=1), few)),
        (f"find_cross_many, {cpus} threads", cpus,
         best_rate(lambda: morvanta_pso.find_cross_many(sets, seeds), count)),
    ]
    print(f"{'':34} {'sets/s':>9} {'per CPU':>9}")
    for name, used, rate in rows:
        print(f"{name:34} {rate:9.0f} {rate / used:9.0f}")
    print(f"load average after: {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    main(sys.argv)
