#!/usr/bin/env python3
"""Peak memory and times of the Python module on large arrays.

    PYTHONPATH=build/python /usr/bin/python3 bench/python_library.py [POINTS]

Memory: for each form of input array, a fresh interpreter makes the array,
resets its peak resident size (Linux's clear_refs), runs find_cross once and
reports how far the peak rose above the array itself, in bytes per point. The
points are copied once into the library's own float64 point set (16 bytes a
point) whatever the form; the search on one thread adds its grid and
selection (6 bytes a point), and on more threads what each of them holds. A
second copy would show as 16 bytes more.

Time: read_points of a file of the points, find_cross on them, and eight
searches on 200 000 points each, one after another and in eight threads at
once (the search runs without the GIL, so threads overlap as far as there
are cores).
"""

import os
import subprocess
import sys
import tempfile
import time

CHILD = r"""
import sys, time, numpy as np, morvanta_pso
n, form, threads = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
rng = np.random.default_rng(1)
# W1-like: 70 % on a cross with arms of 20, 30 % anywhere in the box.
on = int(n * 0.7)
along = rng.uniform(-20, 20, on)
arm = rng.integers(0, 2, on)
c, s = np.cos(0.5), np.sin(0.5)
x = np.where(arm == 0, along * c, -along * s) + rng.normal(0, 0.5, on)
y = np.where(arm == 0, along * s, along * c) + rng.normal(0, 0.5, on)
points = np.concatenate([np.column_stack([150 + x, 150 + y]), rng.uniform(0, 300, (n - on, 2))])
if form == "float32":
    points = points.astype(np.float32)
elif form == "Fortran order":
    points = np.asfortranarray(points)
elif form == "strided view":
    wide = np.zeros((n, 4))
    wide[:, ::2] = points
    points = wide[:, ::2]
del x, y, along, arm
held = points.nbytes if points.base is None else points.base.nbytes
def status_kib(field):
    with open("/proc/self/status") as status:
        return next(int(line.split()[1]) for line in status if line.startswith(field))
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")
before = status_kib("VmRSS:")
t0 = time.perf_counter()
morvanta_pso.find_cross(points, seed=1767225600, threads=threads)
seconds = time.perf_counter() - t0
print((status_kib("VmHWM:") - before) * 1024 / n, held / n, seconds)
"""


def points_file(n, folder):
    import numpy as np
    rng = np.random.default_rng(2)
    along = rng.uniform(-20, 20, n)
    points = np.column_stack([150 + along, 150 + rng.normal(0, 0.5, n)])
    path = os.path.join(folder, "points.dat")
    np.savetxt(path, points, fmt="%.17g")
    return path, points


def timed(function, *arguments, **keywords):
    start = time.perf_counter()
    result = function(*arguments, **keywords)
    return time.perf_counter() - start, result


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 1_000_000
    import numpy as np
    import morvanta_pso
    from concurrent.futures import ThreadPoolExecutor

    print(f"find_cross on {n} points: the array, and how far the peak rose above it (bytes per point)")
    print(f"{'form':16} {'threads':>7} {'array':>6} {'peak rise':>10} {'time':>7}")
    cases = [(form, 1) for form in ["float64", "float32", "Fortran order", "strided view"]]
    for form, threads in cases + [("float64", 0)]:
        # A fixed mmap threshold: every large block goes back to the system
        # when freed, so the resident size before the search is what lives.
        env = dict(os.environ, MALLOC_MMAP_THRESHOLD_="131072")
        done = subprocess.run([sys.executable, "-c", CHILD, str(n), form, str(threads)],
                              capture_output=True, text=True, check=True, env=env)
        rise, held, seconds = (float(v) for v in done.stdout.split())
        shown = threads or f"all {os.cpu_count()}"
        print(f"{form:16} {shown:>7} {held:6.1f} {rise:10.1f} {seconds:6.2f}s")

    with tempfile.TemporaryDirectory() as folder:
        path, _ = points_file(n, folder)
        seconds, (points, _) = timed(morvanta_pso.read_points, path)
        print(f"\nread_points of {n} lines: {seconds:.2f}s")
        seconds, _ = timed(morvanta_pso.find_cross, points, seed=1)
        print(f"find_cross on them: {seconds:.2f}s")

    rng = np.random.default_rng(3)
    jobs = []
    for i in range(8):
        along = rng.uniform(-20, 20, 200_000)
        jobs.append(np.column_stack([150 + along, 150 + rng.normal(0, 0.5, along.size)]))
    search = lambda points: morvanta_pso.find_cross(points, seed=1, threads=1)
    alone, _ = timed(lambda: [search(p) for p in jobs])
    with ThreadPoolExecutor(8) as pool:
        together, _ = timed(lambda: list(pool.map(search, jobs)))
    print(f"\n8 searches of 200 000 points on one thread each: one after another {alone:.2f}s, "
          f"in 8 threads at once {together:.2f}s ({alone / together:.1f}x, {os.cpu_count()} CPUs)")


if __name__ == "__main__":
    main()
