import os
from typing import Any, Callable, Iterator, Literal, Protocol, Sequence

import numpy as np
import numpy.typing as npt

__version__: str
__all__: list[str]

class _Writable(Protocol):
    def write(self, text: str, /) -> Any: ...

class CrossWarning(UserWarning): ...

class Cross:
    _fields: tuple[str, str, str, str]
    def __init__(self, x: float, y: float, angle: float, fitness: float) -> None: ...
    @property
    def x(self) -> float: ...
    @property
    def y(self) -> float: ...
    @property
    def angle(self) -> float: ...
    @property
    def fitness(self) -> float: ...
    @property
    def degrees(self) -> float: ...
    @property
    def canonical_angle(self) -> float: ...
    @property
    def canonical_degrees(self) -> float: ...
    @property
    def inliers(self) -> int: ...
    @property
    def evaluations(self) -> int: ...
    @property
    def seed(self) -> int: ...
    @property
    def upper_bound(self) -> float: ...
    @property
    def cells(self) -> int: ...
    @property
    def point_visits(self) -> int: ...
    @property
    def timed_out(self) -> bool: ...
    @property
    def status(self) -> Literal["finished", "proven", "time_limit", "memory_limit", "resolution_limit"]: ...
    def arms(self, radius: float = 20.0) -> npt.NDArray[np.float64]: ...
    def _asdict(self) -> dict[str, float]: ...
    def __iter__(self) -> Iterator[float]: ...
    def __len__(self) -> int: ...
    def __getitem__(self, index: int) -> float: ...
    def __eq__(self, other: object) -> bool: ...
    def __hash__(self) -> int: ...

_Box = tuple[float, float, float, float] | Literal["auto"] | None
_Seed = int | np.random.Generator | None

def find_cross(
    points: npt.ArrayLike,
    seed: _Seed = None,
    threads: int | None = None,
    progress: bool | _Writable | Callable[[int, float], Any] = False,
    *,
    box: _Box = None,
    radius: float = 20.0,
    inlier_distance: float = 2.0,
    particles: int = 30,
    iterations: int = 200,
    restarts: int = 1,
    min_inlier_share: float = 0.1,
    method: Literal["swarm", "robust", "certified"] = "swarm",
    gap: float = 1e-6,
    time_limit: float | None = None,
    memory_limit: int | None = None,
) -> Cross: ...
def find_crosses(
    points: npt.ArrayLike,
    k: int,
    seed: _Seed = None,
    threads: int | None = None,
    progress: bool | _Writable | Callable[[int, float], Any] = False,
    *,
    box: _Box = None,
    radius: float = 20.0,
    inlier_distance: float = 2.0,
    particles: int = 30,
    iterations: int = 200,
    restarts: int = 1,
    min_inlier_share: float = 0.1,
    method: Literal["swarm", "robust", "certified"] = "swarm",
    gap: float = 1e-6,
    time_limit: float | None = None,
    memory_limit: int | None = None,
) -> list[Cross]: ...
def find_cross_many(
    point_sets: Sequence[npt.ArrayLike | str | bytes | os.PathLike[str] | os.PathLike[bytes]],
    seeds: int | Sequence[int] | np.random.Generator | None = None,
    threads: int | None = None,
    progress: bool | _Writable | Callable[[int, int], Any] = False,
    *,
    box: _Box = None,
    radius: float = 20.0,
    inlier_distance: float = 2.0,
    particles: int = 30,
    iterations: int = 200,
    restarts: int = 1,
    min_inlier_share: float = 0.1,
    method: Literal["swarm", "robust", "certified"] = "swarm",
    gap: float = 1e-6,
    time_limit: float | None = None,
    memory_limit: int | None = None,
) -> list[Cross]: ...
def plot(
    ax: Any, points: npt.ArrayLike, cross: Cross | tuple[float, float, float], *, radius: float = 20.0
) -> Any: ...
def cross_fitness(
    points: npt.ArrayLike,
    x: float | Cross | tuple[float, float, float],
    y: float | None = None,
    angle: float | None = None,
    *,
    radius: float = 20.0,
    inlier_distance: float = 2.0,
) -> float: ...
def classify(
    points: npt.ArrayLike,
    cross: Cross | tuple[float, float, float],
    *,
    radius: float = 20.0,
    inlier_distance: float = 2.0,
) -> npt.NDArray[np.int8]: ...
def read_points(
    path: str | bytes | os.PathLike[str] | os.PathLike[bytes],
) -> tuple[npt.NDArray[np.float64], list[str]]: ...
