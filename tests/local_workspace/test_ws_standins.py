"""The pyspark stand-in is found only when no real PySpark is installed."""

from __future__ import annotations

import os
import subprocess
import sys
from pathlib import Path

import pytest

from local_workspace import standins_finder
from local_workspace.standins_finder import StandInFinder

STAND_IN = Path(standins_finder.STAND_INS) / "pyspark" / "__init__.py"


def pyspark_in_new_interpreter(path_first: Path | None) -> Path:
    """The file `import pyspark` loads in a new interpreter of this venv (its
    .pth installs the finder), with `path_first` ahead on sys.path."""
    env = dict(os.environ)
    if path_first is not None:
        env["PYTHONPATH"] = os.pathsep.join(filter(None, [str(path_first), env.get("PYTHONPATH")]))
    shown = subprocess.run(
        [sys.executable, "-c", "import pyspark; print(pyspark.__file__)"],
        env=env,
        capture_output=True,
        text=True,
        check=True,
    )
    return Path(shown.stdout.strip())


def test_an_installed_pyspark_wins_over_the_stand_in(tmp_path):
    assert pyspark_in_new_interpreter(None) == STAND_IN
    real = tmp_path / "pyspark" / "__init__.py"
    real.parent.mkdir()
    real.write_text("")
    assert pyspark_in_new_interpreter(tmp_path) == real


@pytest.mark.parametrize(
    "name, origin",
    [
        ("pyspark", STAND_IN),
        ("pyspark.sql", None),  # found through the stand-in package's own __path__
        ("pysparkling", None),
        ("json", None),
    ],
)
def test_the_finder_knows_the_stand_in_package_only(name, origin):
    module_spec = StandInFinder.find_spec(name)
    found = Path(module_spec.origin) if module_spec is not None and module_spec.origin else None
    assert found == origin


def test_install_appends_the_finder_once(monkeypatch):
    others = [f for f in sys.meta_path if getattr(f, "__name__", None) != "StandInFinder"]
    monkeypatch.setattr(sys, "meta_path", list(others))
    standins_finder.install()
    standins_finder.install()
    assert sys.meta_path == [*others, StandInFinder]
