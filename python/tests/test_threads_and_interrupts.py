"""Searches in Python threads at once give the results each gives alone;
Ctrl-C stops a long search, and a read that waits, with KeyboardInterrupt;
every method tells a progress callable its steps and stops at what it
raises. (That the searches run
side by side without the GIL, bench/python_library.py shows in time.)"""

import io
import os
import subprocess
import sys
import textwrap
import threading
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest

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


METHODS = morvanta_pso._morvanta_pso._method_names()


@pytest.mark.parametrize("method", METHODS)
def test_every_method_tells_a_progress_callable_its_steps(method):
    """Each iteration of the swarm, each swarm iteration and polish step of
    the robust search, each round the certified search concludes: numbered
    from 1, in order, the best so far never falling and never above the
    cross found."""
    points = morvanta_pso.read_points(TEST_DATA / "cross.dat")[0]
    heard = []
    cross = morvanta_pso.find_cross(points, seed=1, method=method, progress=lambda i, best: heard.append((i, best)))
    assert heard, method
    assert [i for i, _ in heard] == list(range(1, len(heard) + 1))
    bests = [best for _, best in heard]
    assert bests == sorted(bests) and bests[-1] <= cross.fitness
    # Told or not, the search is the same.
    assert cross == morvanta_pso.find_cross(points, seed=1, method=method)


class Enough(Exception):
    pass


@pytest.mark.parametrize("method", METHODS)
def test_what_a_progress_callable_raises_stops_every_method(method):
    """The callable's exception, at its first call, is the caller's, and the
    search stops with it (on a million points each method would take long)."""
    rng = np.random.default_rng(2)
    along = rng.uniform(-20, 20, 1_000_000)
    points = np.column_stack([150 + along, 150 + rng.normal(0, 0.5, along.size)])
    calls = []

    def bar(i, best):
        calls.append(i)
        raise Enough

    with pytest.raises(Enough):
        morvanta_pso.find_cross(points, seed=1, method=method, progress=bar)
    assert calls == [1]
    # The module is free for the next search.
    small = points[:500]
    assert morvanta_pso.find_cross(small, seed=1, method=method) == morvanta_pso.find_cross(small, seed=1, method=method)


BLOCKED = textwrap.dedent("""
    import os, signal, sys, tempfile, threading, time
    import morvanta_pso
    folder = tempfile.mkdtemp()
    fifo = os.path.join(folder, "no-writer")
    os.mkfifo(fifo)
    cpus = len(os.sched_getaffinity(0))
    tasks = lambda: len(os.listdir("/proc/self/task"))
    calls = {
        "read_points": lambda: morvanta_pso.read_points(fifo),
        "one file": lambda: morvanta_pso.find_cross_many([fifo], 1),
        "files and points": lambda: morvanta_pso.find_cross_many([[[1, 2]], fifo, fifo], 1, threads=2),
        "many files": lambda: morvanta_pso.find_cross_many([fifo] * 200, 1, threads=2**31 - 1),
    }
    for name, call in calls.items():
        before = tasks()
        seen = []
        def interrupt():
            seen.append(tasks() - before)
            seen.append(time.monotonic())
            os.kill(os.getpid(), signal.SIGINT)
        threading.Timer(0.3, interrupt).start()
        try:
            call()
            print(name, "returned")
        except KeyboardInterrupt:
            # Every reader waits on the FIFO: one a CPU at most, besides the
            # search's thread and the timer's.
            print(name, "interrupted", time.monotonic() - seen[1] < 2, seen[0] <= 2 * cpus + 2)
        except BaseException as error:
            print(name, "raised", type(error).__name__, error)
    points, _ = morvanta_pso.read_points(sys.argv[1])
    print("read again", len(points))
""")


def test_ctrl_c_stops_a_read_that_waits_for_a_writer():
    """A FIFO with no writer blocks its reader: Ctrl-C ends read_points and
    find_cross_many with KeyboardInterrupt at once, not an InterruptedError,
    and however many threads are asked, the readers are no more than the
    CPUs."""
    done = subprocess.run([sys.executable, "-c", BLOCKED, os.fspath(TEST_DATA / "cross.dat")],
                          capture_output=True, text=True, timeout=60, env=os.environ)
    assert done.stdout.splitlines() == [
        "read_points interrupted True True", "one file interrupted True True",
        "files and points interrupted True True", "many files interrupted True True",
        "read again 400"], done.stderr


def test_a_fifo_with_a_writer_is_read_as_a_file(tmp_path):
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    text = (TEST_DATA / "cross.dat").read_bytes()

    def write():
        with open(fifo, "wb") as out:
            out.write(text)

    for read in (lambda: morvanta_pso.read_points(fifo)[0],
                 lambda: morvanta_pso.find_cross_many([fifo], 7)[0]):
        writer = threading.Thread(target=write)
        writer.start()
        got = read()
        writer.join()
        want = morvanta_pso.read_points(TEST_DATA / "cross.dat")[0]
        assert (got.tolist() == want.tolist()) if isinstance(got, np.ndarray) else got == \
            morvanta_pso.find_cross(want, seed=7)
