"""Finds the local workspace's pyspark stand-in when no real PySpark is installed.

scripts/setup.sh installs it in the virtual environment: a .pth file there
loads this file by its path when the interpreter starts and calls install().
Loading it by path, not as `local_workspace.standins_finder`, keeps the
local_workspace package (and what it imports) out of every interpreter
start; this file therefore needs nothing but the standard library.

The finder is consulted after the standard path search, so an installed
PySpark always wins over the stand-in.
"""

from __future__ import annotations

import importlib.machinery
import os
import sys
from typing import TYPE_CHECKING

if TYPE_CHECKING:
    from collections.abc import Sequence
    from types import ModuleType

# The folder that holds the stand-in package `pyspark`, beside this file.
STAND_INS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "shims")


class StandInFinder:
    """A meta path finder that knows the stand-in's top-level package only."""

    @staticmethod
    def find_spec(
        name: str, path: Sequence[str] | None = None, target: ModuleType | None = None
    ) -> importlib.machinery.ModuleSpec | None:
        if name != "pyspark":
            return None  # submodules come from the package's own __path__
        return importlib.machinery.PathFinder.find_spec(name, [STAND_INS])


def install() -> None:
    """Appends the finder to sys.meta_path once.

    A finder of that name already there counts: this file may be loaded again
    under another module name, which makes another class of the same name.
    """
    if not any(isinstance(f, type) and f.__name__ == StandInFinder.__name__ for f in sys.meta_path):
        sys.meta_path.append(StandInFinder)
