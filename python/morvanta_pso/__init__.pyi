import os
from typing import Any, Callable, Iterable, Iterator, Literal, Protocol, Sequence, overload

import numpy as np
import numpy.typing as npt

__version__: str
__all__: list[str]

class _Writable(Protocol):
    def write(self, text: str, /) -> Any: ...

class CrossWarning(UserWarning): ...

class SetError(Exception):
    index: int
    error: BaseException
    path: str | None
    def __init__(self, index: int, error: BaseException, path: str | None = None, name: str = "point_sets") -> None: ...

_Status = Literal["finished", "proven", "time_limit", "memory_limit", "resolution_limit"]
_Method = Literal["swarm", "robust", "certified"]
_WarningName = Literal["no_points", "points_outside_box", "no_inliers", "few_inliers", "not_proven"]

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
    def status(self) -> _Status: ...
    @property
    def warnings(self) -> tuple[_WarningName, ...]: ...
    @property
    def warnings_text(self) -> str: ...
    @property
    def box(self) -> tuple[float, float, float, float]: ...
    @property
    def radius(self) -> float: ...
    @property
    def inlier_distance(self) -> float: ...
    @property
    def method(self) -> _Method: ...
    @property
    def min_inlier_share(self) -> float: ...
    @property
    def refined(self) -> bool: ...
    @property
    def searched(self) -> Cross | None: ...
    @property
    def sigma(self) -> float: ...
    @property
    def x_error(self) -> float: ...
    @property
    def y_error(self) -> float: ...
    @property
    def angle_error(self) -> float: ...
    # A new 3x3 array each time: x, y and the angle, in that order.
    @property
    def covariance(self) -> npt.NDArray[np.float64]: ...
    def arms(self, radius: float | None = None) -> npt.NDArray[np.float64]: ...
    def inliers_of(self, points: npt.ArrayLike) -> npt.NDArray[np.bool_]: ...
    def to_dict(self) -> dict[str, Any]: ...
    def _asdict(self) -> dict[str, float]: ...
    def __iter__(self) -> Iterator[float]: ...
    def __len__(self) -> int: ...
    def __getitem__(self, index: int) -> float: ...
    def __eq__(self, other: object) -> bool: ...
    def __hash__(self) -> int: ...

_Box = tuple[float, float, float, float] | Literal["auto"] | None
_Estimated = float | Literal["auto"]
_Seed = int | np.random.Generator | None

def find_cross(
    points: npt.ArrayLike,
    seed: _Seed = None,
    threads: int | None = None,
    progress: bool | _Writable | Callable[[int, float], Any] = False,
    *,
    box: _Box = None,
    radius: _Estimated = 20.0,
    inlier_distance: _Estimated = 2.0,
    particles: int = 30,
    iterations: int = 200,
    restarts: int = 1,
    min_inlier_share: float = 0.1,
    method: Literal["swarm", "robust", "certified"] = "swarm",
    gap: float = 1e-6,
    time_limit: float | None = None,
    memory_limit: int | None = None,
    refine: bool = False,
    auto: bool = False,
) -> Cross: ...
def find_crosses(
    points: npt.ArrayLike,
    k: int,
    seed: _Seed = None,
    threads: int | None = None,
    progress: bool | _Writable | Callable[[int, float], Any] = False,
    *,
    box: _Box = None,
    radius: _Estimated = 20.0,
    inlier_distance: _Estimated = 2.0,
    particles: int = 30,
    iterations: int = 200,
    restarts: int = 1,
    min_inlier_share: float = 0.1,
    method: Literal["swarm", "robust", "certified"] = "swarm",
    gap: float = 1e-6,
    time_limit: float | None = None,
    memory_limit: int | None = None,
    refine: bool = False,
    auto: bool = False,
) -> list[Cross]: ...
@overload
def find_cross_many(
    point_sets: Sequence[npt.ArrayLike | str | bytes | os.PathLike[str] | os.PathLike[bytes]],
    seeds: int | Sequence[int] | np.random.Generator | None = None,
    threads: int | None = None,
    progress: bool | _Writable | Callable[[int, int], Any] = False,
    *,
    box: _Box = None,
    radius: _Estimated = 20.0,
    inlier_distance: _Estimated = 2.0,
    particles: int = 30,
    iterations: int = 200,
    restarts: int = 1,
    min_inlier_share: float = 0.1,
    method: Literal["swarm", "robust", "certified"] = "swarm",
    gap: float = 1e-6,
    time_limit: float | None = None,
    memory_limit: int | None = None,
    refine: bool = False,
    auto: bool = False,
    errors: Literal["raise"] = "raise",
) -> list[Cross]: ...
@overload
def find_cross_many(
    point_sets: Sequence[npt.ArrayLike | str | bytes | os.PathLike[str] | os.PathLike[bytes]],
    seeds: int | Sequence[int] | np.random.Generator | None = None,
    threads: int | None = None,
    progress: bool | _Writable | Callable[[int, int], Any] = False,
    *,
    box: _Box = None,
    radius: _Estimated = 20.0,
    inlier_distance: _Estimated = 2.0,
    particles: int = 30,
    iterations: int = 200,
    restarts: int = 1,
    min_inlier_share: float = 0.1,
    method: Literal["swarm", "robust", "certified"] = "swarm",
    gap: float = 1e-6,
    time_limit: float | None = None,
    memory_limit: int | None = None,
    refine: bool = False,
    auto: bool = False,
    errors: Literal["return"],
) -> list[Cross | SetError]: ...
def plot(
    ax: Any,
    points: npt.ArrayLike,
    cross: Cross | tuple[float, float, float],
    *,
    radius: float | None = None,
    inlier_distance: float | None = None,
) -> Any: ...
def cross_fitness(
    points: npt.ArrayLike,
    x: float | Cross | tuple[float, float, float],
    y: float | None = None,
    angle: float | None = None,
    *,
    radius: float | None = None,
    inlier_distance: float | None = None,
) -> float: ...
def classify(
    points: npt.ArrayLike,
    cross: Cross | tuple[float, float, float],
    *,
    radius: float | None = None,
    inlier_distance: float | None = None,
) -> npt.NDArray[np.int8]: ...
def read_points(
    path: str | bytes | os.PathLike[str] | os.PathLike[bytes],
) -> tuple[npt.NDArray[np.float64], list[str]]: ...
# A numpy structured array, or with as_frame=True a pandas.DataFrame.
@overload
def table(
    results: Iterable[Cross | SetError],
    paths: Sequence[str | os.PathLike[str]] | None = None,
    *,
    as_frame: Literal[False] = False,
) -> npt.NDArray[np.void]: ...
@overload
def table(
    results: Iterable[Cross | SetError],
    paths: Sequence[str | os.PathLike[str]] | None = None,
    *,
    as_frame: Literal[True],
) -> Any: ...
