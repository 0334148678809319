"""morvanta_pso.dask on a LocalCluster of worker processes: the crosses of
many files in order, the program's for each file, and the same when a
worker is killed mid-run. Also: a child forked after its parent searched
searches too."""

import os
import select
import signal
import threading
import time
import warnings

import numpy as np
import pytest
from distributed import Client, LocalCluster

import morvanta_pso
import morvanta_pso.dask
from conftest import EXAMPLES, TEST_DATA, arms_text, run_program, summary_line

SECOND = 1767225600


@pytest.fixture(scope="module")
def client(tmp_path_factory):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        # The workers' scratch space in the test's own folder, which goes with it.
        cluster = LocalCluster(n_workers=3, threads_per_worker=1, processes=True,
                               dashboard_address=None, worker_dashboard_address=None,
                               local_directory=tmp_path_factory.mktemp("workers"))
    with cluster, Client(cluster) as c:
        yield c


@pytest.fixture(scope="module")
def files(tmp_path_factory, data_files):
    """The bundled files and many of a thousand points, each its own cross."""
    folder = tmp_path_factory.mktemp("many")
    rng = np.random.default_rng(5)
    paths = list(data_files)
    for i in range(30):
        on = 700
        along = rng.uniform(-20, 20, on)
        arm = rng.integers(0, 2, on)
        c, s = np.cos(0.3 + i / 20), np.sin(0.3 + i / 20)
        x = 60 + 6 * i + np.where(arm == 0, along * c, -along * s) + rng.normal(0, 0.5, on)
        y = 200 - 4 * i + np.where(arm == 0, along * s, along * c) + rng.normal(0, 0.5, on)
        points = np.concatenate([np.column_stack([x, y]), rng.uniform(0, 300, (300, 2))])
        path = folder / f"set{i:02}.dat"
        path.write_text("".join("%r %r\n" % (px, py) for px, py in points))
        paths.append(path)
    return paths


def test_the_files_crosses_are_the_programs_in_order(client, files):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", morvanta_pso.CrossWarning)
        found = morvanta_pso.dask.find_crosses_in_files(client, files, SECOND, files_per_task=4)
    assert len(found) == len(files)
    for path, cross in zip(files, found):
        status, out, err = run_program(path, SECOND)
        assert status == 0
        assert arms_text(cross).encode() == out, path
        assert summary_line(cross).encode() == err.splitlines(keepends=True)[-1], path


def test_a_worker_killed_mid_run_loses_nothing(client, files):
    seeds = list(range(len(files)))
    settings = dict(iterations=600, restarts=2)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", morvanta_pso.CrossWarning)
        want = morvanta_pso.find_cross_many(files, seeds, **settings)
        pids = client.run(os.getpid)

        def searching():
            return {address: keys for address, keys in client.processing().items() if keys}

        got = {}

        def run():
            got["crosses"] = morvanta_pso.dask.find_crosses_in_files(
                client, files, seeds, files_per_task=1, **settings)

        runner = threading.Thread(target=run)
        runner.start()
        # The tasks, one file each, take a few tens of milliseconds: kill a
        # worker as soon as it runs one.
        deadline = time.monotonic() + 30
        busy = {}
        while not busy and time.monotonic() < deadline:
            busy = searching()
            time.sleep(0.005)
        assert busy, "no task was seen running"
        victim = sorted(busy)[0]
        os.kill(pids[victim], signal.SIGKILL)
        runner.join(120)
        assert not runner.is_alive(), "the run did not end"
    assert got["crosses"] == want
    assert [c.seed for c in got["crosses"]] == [c.seed for c in want]
    # The worker is gone: the nanny started another in its place.
    assert pids[victim] not in client.run(os.getpid).values()


def test_errors_name_the_files_place(client, files, tmp_path):
    missing = tmp_path / "no-such.dat"
    with pytest.raises(FileNotFoundError, match=r"^paths\[5\]: Can't read datafile "):
        morvanta_pso.dask.find_crosses_in_files(client, files[:5] + [missing] + files[5:7], 1,
                                                files_per_task=2)
    with pytest.raises(ValueError, match="radius"):
        morvanta_pso.dask.find_crosses_in_files(client, files, 1, radius=-1)


def test_errors_return_gives_each_file_its_cross_or_its_error(client, files, tmp_path):
    missing = tmp_path / "no-such.dat"
    paths = files[:5] + [missing] + files[5:7] + [tmp_path]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", morvanta_pso.CrossWarning)
        got = morvanta_pso.dask.find_crosses_in_files(client, paths, SECOND, files_per_task=2,
                                                      errors="return", refine=True)
        alone = morvanta_pso.find_cross_many(paths, SECOND, errors="return", refine=True)
    assert len(got) == len(paths)
    for i, (mine, want) in enumerate(zip(got, alone)):
        if isinstance(want, morvanta_pso.Cross):
            assert mine.to_dict() == want.to_dict(), i
        else:
            assert isinstance(mine, morvanta_pso.SetError), i
            assert (mine.index, mine.path, type(mine.error), str(mine.error)) == (
                i, os.fspath(paths[i]), type(want.error), str(want.error))
            assert str(mine).startswith(f"paths[{i}]: ")
    assert [i for i, c in enumerate(got) if isinstance(c, morvanta_pso.SetError)] == [5, 8]
    rows = morvanta_pso.table(got, paths)
    assert rows["path"].tolist() == [os.fspath(p) for p in paths]
    with pytest.raises(ValueError, match="errors must be"):
        morvanta_pso.dask.find_crosses_in_files(client, paths, SECOND, errors="skip")


def test_a_child_forked_after_its_parent_searched_searches_too():
    """The library keeps no threads between calls: a forked child (which has
    only the thread that forked) finds what its parent found."""
    rng = np.random.default_rng(2)
    # Enough points that a search shares them among threads.
    big = rng.uniform(0, 300, (60_000, 2))
    small = morvanta_pso.read_points(EXAMPLES / "noisy.dat")[0]

    def searches():
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", morvanta_pso.CrossWarning)
            return (morvanta_pso.find_cross(big, seed=1, threads=4, iterations=20),
                    morvanta_pso.find_cross_many([small, TEST_DATA / "cross.dat"] * 4, 7, threads=4),
                    morvanta_pso.find_cross(small, seed=3, restarts=3, threads=3))

    want = searches()
    read, write = os.pipe()
    pid = os.fork()
    if pid == 0:
        try:
            os.close(read)
            os.write(write, b"same" if searches() == want else b"different")
        finally:
            os._exit(0)
    os.close(write)
    try:
        ready, _, _ = select.select([read], [], [], 60)
        assert ready, "the forked child hangs"
        assert os.read(read, 16) == b"same"
    finally:
        os.close(read)
        if not os.waitpid(pid, os.WNOHANG)[0]:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
