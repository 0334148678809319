import os
from typing import Any, Literal, Sequence, overload

import numpy as np

from . import Cross, SetError

__all__: list[str]

_Seeds = int | Sequence[int] | np.random.Generator | None

# The settings of find_cross (box, radius, refine, ...) go by keyword.
@overload
def find_crosses_in_files(
    client: Any,
    paths: Sequence[str | os.PathLike[str]],
    seeds: _Seeds = None,
    *,
    files_per_task: int = 16,
    threads: int = 1,
    errors: Literal["raise"] = "raise",
    **settings: Any,
) -> list[Cross]: ...
@overload
def find_crosses_in_files(
    client: Any,
    paths: Sequence[str | os.PathLike[str]],
    seeds: _Seeds = None,
    *,
    files_per_task: int = 16,
    threads: int = 1,
    errors: Literal["return"],
    **settings: Any,
) -> list[Cross | SetError]: ...
