"""examples/plot_cross.py draws a PNG of a data file's cross, and reports a
file it cannot read as the program does, leaving no picture."""

import subprocess
import sys

from conftest import EXAMPLES

SCRIPT = EXAMPLES / "plot_cross.py"


def test_draws_a_png(tmp_path):
    png = tmp_path / "cross.png"
    subprocess.run([sys.executable, SCRIPT, EXAMPLES / "cross.dat", png, "1767225600"], check=True)
    assert png.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


def test_an_unreadable_file_is_reported_and_leaves_no_picture(tmp_path):
    png = tmp_path / "none.png"
    missing = tmp_path / "no-such.dat"
    done = subprocess.run([sys.executable, SCRIPT, missing, png], capture_output=True, text=True)
    assert done.returncode != 0
    assert done.stderr == f"Can't read datafile {missing}\n"
    assert not png.exists()


def test_search_keywords_pass_through(tmp_path):
    png = tmp_path / "auto.png"
    subprocess.run([sys.executable, SCRIPT, EXAMPLES / "cross.dat", png, "5", "auto=true",
                    "refine=true", "method=robust"], check=True)
    assert png.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    bad = subprocess.run([sys.executable, SCRIPT, EXAMPLES / "cross.dat", tmp_path / "bad.png",
                          "radius=-1"], capture_output=True, text=True)
    assert bad.returncode == 2
    assert bad.stderr.startswith("plot_cross.py: radius must be"), bad.stderr
    assert not (tmp_path / "bad.png").exists()
