"""Builds the extension morvanta_pso._morvanta_pso with the project's own
CMake build, its target alone, for pip and python -m build (pyproject.toml
holds the rest). The version is the CMake project's.

The CMake build lives under build-python/ beside this file, so that a
second build (pip install ., then python -m build) compiles only what
changed; CMAKE_BUILD_PARALLEL_LEVEL sets its jobs."""

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

SOURCE = Path(__file__).resolve().parent
BUILD_BASE = "build-python"


def project_version():
    text = (SOURCE / "CMakeLists.txt").read_text()
    return re.search(r"project\(morvanta_pso VERSION ([0-9.]+)", text).group(1)


class CMakeBuild(build_ext):
    """Configures the project for this Python, without its tests, and builds
    the module's target into the place setuptools packs it from."""

    def build_extension(self, ext):
        build = Path(self.build_temp).resolve() / "cmake"
        configure = ["cmake", "-S", str(SOURCE), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
                     "-DMORVANTA_TESTS=OFF", "-DMORVANTA_PYTHON_REQUIRED=ON",
                     f"-DPython3_EXECUTABLE={sys.executable}"]
        # A build tree keeps the generator it was made with.
        if not (build / "CMakeCache.txt").exists() and shutil.which("ninja"):
            configure += ["-G", "Ninja"]
        subprocess.run(configure, check=True)
        jobs = self.parallel or os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or os.cpu_count() or 1
        subprocess.run(["cmake", "--build", str(build), "--target", "_morvanta_pso",
                        "--parallel", str(jobs)], check=True)
        target = Path(self.get_ext_fullpath(ext.name))
        built = build / "python" / "morvanta_pso" / target.name
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)


setup(
    version=project_version(),
    ext_modules=[Extension("morvanta_pso._morvanta_pso", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    options={"build": {"build_base": BUILD_BASE}},
)
