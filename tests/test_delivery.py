"""The wheels a cluster installs: contents, version, and the modules working
under CPython 3.10 (the interpreter of older Databricks runtimes)."""

import os
import subprocess
import sys
import zipfile
from pathlib import Path

import pytest

import my_package

ROOT = Path(__file__).resolve().parents[1]
MODULES = ["intake", "sqllink", "workspace", "pathkit", "registry", "harvest",
           "probe", "probebatch", "gauge", "trail", "ledger", "tabcheck"]

pytestmark = pytest.mark.slow


def outside_env(**extra):
    """The environment for another interpreter: without this checkout's PYTHONPATH,
    which points at modules built for this interpreter."""
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    return {**env, **extra}


@pytest.fixture(scope="module")
def wheels(tmp_path_factory):
    dist = tmp_path_factory.mktemp("dist")
    subprocess.run([str(ROOT / "scripts" / "build-wheels.sh")], check=True, cwd=ROOT,
                   env={**os.environ, "DIST": str(dist)}, stdout=subprocess.DEVNULL)
    return {w.name.split("-")[2]: w for w in dist.glob("*.whl")}


def test_wheels_for_both_interpreters_carry_the_twelve_modules_and_nothing_else(wheels):
    assert set(wheels) == {"cp310", "cp311"}
    for tag, wheel in wheels.items():
        names = zipfile.ZipFile(wheel).namelist()
        package_files = sorted(n for n in names if not n.startswith("my_package-"))
        expected = sorted(["my_package/__init__.py", "my_package/_version.py", "my_package/py.typed"]
                          + [f"my_package/{m}.cpython-{tag[2:]}-x86_64-linux-gnu.so" for m in MODULES]
                          + [f"my_package/{m}.pyi" for m in MODULES])
        assert package_files == expected
        assert wheel.name.startswith(f"my_package-{my_package.__version__}-{tag}-{tag}-")


@pytest.fixture(scope="module")
def python310(wheels, tmp_path_factory):
    """A clean CPython 3.10 venv with the 3.10 wheel installed."""
    candidates = sorted(Path.home().glob(".pyenv/versions/3.10*/bin/python3.10"))
    if not candidates:
        pytest.skip("no CPython 3.10 on this machine")
    venv = tmp_path_factory.mktemp("venv310")
    subprocess.run([str(candidates[-1]), "-m", "venv", str(venv)], check=True)
    python = venv / "bin" / "python"
    subprocess.run([str(python), "-m", "pip", "install", "-q", "--no-index", "--no-deps",
                    str(wheels["cp310"])], check=True, env=outside_env())
    return python


def test_every_module_imports_under_python310(python310):
    imports = "; ".join(f"import my_package.{m}" for m in MODULES)
    out = subprocess.run([str(python310), "-c", imports + "; import my_package; print(my_package.__version__)"],
                         check=True, capture_output=True, text=True, cwd="/", env=outside_env())
    assert out.stdout.strip() == my_package.__version__


SMOKE_RUN = """
import sys, tempfile, uuid
from pathlib import Path
from local_workspace import create_workspace
from my_package.intake import IntakeRun

catalog = "py310_" + uuid.uuid4().hex[:8]
config = {"catalog": catalog, "templates": [{
    "fnt_id": 3, "source_system": "crm", "file_template": "orders_", "file_type": "csv",
    "batch_size": 2, "fv_needed": False}]}
with tempfile.TemporaryDirectory() as folder:
    ws = create_workspace(Path(folder) / "ws", catalog=catalog, config=config)
    try:
        for i in range(3):
            ws.land_file(3, f"orders_{i}.csv", "id\\n1\\n")
        with ws.activate():
            IntakeRun("crm", "False", "False", "3", "orders_").validate()
        moved = sorted(p.name for p in Path(f"/Volumes/{catalog}/bronze").rglob("*.csv"))
        print("MOVED", moved, file=sys.stderr)
    finally:
        ws.destroy()
"""


def test_a_complete_local_run_under_python310(python310):
    env = outside_env(PYTHONPATH=f"{ROOT}:{ROOT / 'local_workspace' / 'shims'}")
    out = subprocess.run([str(python310), "-c", SMOKE_RUN], capture_output=True, text=True, cwd="/", env=env)
    assert out.returncode == 0, out.stderr[-3000:]
    assert "MOVED ['orders_0.csv', 'orders_1.csv', 'orders_2.csv']" in out.stderr
