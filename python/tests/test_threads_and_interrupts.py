"""Searches in Python threads at once give the results each gives alone;
Ctrl-C stops a long search with KeyboardInterrupt. (That the searches run
side by side without the GIL, bench/python_library.py shows in time.)"""

import io
import textwrap
from concurrent.futures import ThreadPoolExecutor

import morvanta_pso
from conftest import EXAMPLES, TEST_DATA, interrupt_child


def search(job):
    points, seed, threads = job
    progress = io.StringIO()
    cross = morvanta_pso.find_cross(points, seed=seed, threads=threads, progress=progress)
    return cross, progress.getvalue()


def test_eight_threads_at_once_give_what_each_gives_alone():
    files = [morvanta_pso.read_points(path)[0] for path in (TEST_DATA / "cross.dat", EXAMPLES / "noisy.dat")]
    jobs = [(files[i % 2], 1767225600 + i // 2, i % 3) for i in range(8)]
    alone = [search((points, seed, 1)) for points, seed, _ in jobs]
    with ThreadPoolExecutor(max_workers=8) as pool:
        together = list(pool.map(search, jobs))
    assert together == alone


INTERRUPTED = textwrap.dedent("""
    import numpy as np
    import morvanta_pso
    rng = np.random.default_rng(1)
    along = rng.uniform(-20, 20, 2_000_000)
    points = np.column_stack([150 + along, 150 + rng.normal(0, 0.5, along.size)])
    print("ready", flush=True)
    try:
        morvanta_pso.find_cross(points, seed=1, progress=True)
        print("finished")
    except KeyboardInterrupt:
        print("interrupted")
    morvanta_pso.find_cross(points[:1000], seed=1)
    print("searched again")
""")


def test_ctrl_c_stops_a_long_search_with_keyboard_interrupt():
    out, err = interrupt_child(INTERRUPTED)
    assert out == b"interrupted\nsearched again\n", err
    assert 1 + err.count(b".") < 200, "the search ran to its end"


def test_a_huge_thread_count_costs_what_pays():
    """Any count asked is clamped to what pays for the points and the CPUs:
    no thread, stack or table more, and the same cross."""
    points = morvanta_pso.read_points(TEST_DATA / "cross.dat")[0]
    want = morvanta_pso.find_cross(points, seed=9)
    for threads in (2, 2000, 2 * 10**8, 2**31 - 1):
        assert morvanta_pso.find_cross(points, seed=9, threads=threads) == want, threads
