"""What the tests of the module share: the program run under a pinned clock,
the library's example run at full precision, and the data files."""

import os
import signal
import subprocess
import sys
from pathlib import Path

import pytest

PROGRAM = os.environ["MORVANTA_BINARY"]
FIXED_TIME_LIB = os.environ["MORVANTA_FIXED_TIME_LIB"]
FIND_CROSS = os.environ["MORVANTA_FIND_CROSS"]
TEST_DATA = Path(os.environ["MORVANTA_TEST_DATA"])
EXAMPLES = Path(os.environ["MORVANTA_EXAMPLES"])


def run_program(path, second):
    """What the program writes for `path` started at `second`: (status, stdout, stderr) as bytes."""
    env = dict(os.environ, LD_PRELOAD=FIXED_TIME_LIB, MORVANTA_FIXED_TIME=str(second))
    done = subprocess.run([PROGRAM, os.fspath(path)], env=env, capture_output=True, check=False)
    return done.returncode, done.stdout, done.stderr


def summary_line(cross):
    """The line the program ends its standard error with."""
    return "%g\t%g\t%g\u00b0\t%g\n" % (cross.x, cross.y, cross.degrees, cross.fitness)


def arms_text(cross):
    """What the program writes to its standard output."""
    lines = ["%g\t%g\n" % tuple(point) for point in cross.arms()]
    return "".join(lines[:3]) + "\n" + "".join(lines[3:])


def interrupt_child(script):
    """Runs `script` in a child Python that prints "ready" and then searches with
    progress dots; sends it Ctrl-C once the first dot is out. (stdout, stderr) as bytes."""
    child = subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, env=os.environ)
    try:
        assert child.stdout.readline() == b"ready\n"
        # The first progress dot: the search is under way.
        assert child.stderr.read(1) == b"."
        child.send_signal(signal.SIGINT)
        return child.communicate(timeout=120)
    finally:
        child.kill()


def run_find_cross(path, second):
    """The library's cross for `path` at `second`, through the C++ example, to the last bit."""
    done = subprocess.run([FIND_CROSS, os.fspath(path), str(second)],
                          capture_output=True, text=True, check=True)
    return tuple(float(word) for word in done.stdout.split())


@pytest.fixture(scope="session")
def data_files(tmp_path_factory):
    """Files of every kind the program reads: clean, hard, with junk lines, empty."""
    folder = tmp_path_factory.mktemp("data")
    junk = folder / "junk.dat"
    head = (TEST_DATA / "cross.dat").read_bytes()[:4000]
    junk.write_bytes(head[:head.rfind(b"\n") + 1]
                     + b"# a comment\n\n1,2\nnot \xff UTF-8\n150 90\r\n1e999 3\n")
    empty = folder / "empty.dat"
    empty.write_bytes(b"")
    return [TEST_DATA / "cross.dat", EXAMPLES / "noisy.dat", junk, empty]
