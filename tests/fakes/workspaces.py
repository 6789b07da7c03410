"""Helpers for tests against a local workspace: a catalog of their own, the standard layers, THE
template of a whole run (every test module shapes its templates from this one), running it, and looking
at the volumes."""

import json
import os
import subprocess
import sys
import uuid
from pathlib import Path


# --- local workspaces ------------------------------------------------------------------
def unique_catalog():
    """A catalog of its own for one test workspace."""
    return f"t_{uuid.uuid4().hex[:10]}"


def standard_layers(**bronze):
    """The standard layer rows of a local workspace (Landing, Bronze), copied; keyword arguments change
    Bronze's paths, None drops one."""
    from local_workspace.setup.config import DEFAULT_LAYERS

    landing, standard_bronze = (dict(row) for row in DEFAULT_LAYERS)
    changed = {**standard_bronze, **bronze}
    return [landing, {key: value for key, value in changed.items() if value is not None}]


# --- whole runs ------------------------------------------------------------------------
CSV_CHECKS = [
    {"name": "size", "datatype": "int", "validation_type": "gt_0"},
    {"name": "filetype", "datatype": "string", "validation_type": "Within_domain"},
]


def template(fnt_id, **extra):
    base = {
        "fnt_id": fnt_id,
        "source_system": f"src{fnt_id}",
        "file_template": "orders_",
        "file_type": "csv",
        "batch_size": 2,
        "fv_needed": True,
        "attributes": CSV_CHECKS,
    }
    return {**base, **extra}


def run(ws, fnt_id, hierarchy="False", as_int=False):
    t = ws.template(fnt_id)
    from my_package.intake import IntakeRun

    IntakeRun(t.source_system, hierarchy, "False", fnt_id if as_int else str(fnt_id), t.file_template).validate()


def files_under(folder):
    return sorted(p.name for p in Path(folder).rglob("*") if p.is_file())


def volumes(ws, *parts):
    return Path("/Volumes", ws.config.catalog, *parts)


# --- template files -------------------------------------------------------------------
ROOT = Path(__file__).resolve().parents[2]
EXAMPLE = ROOT / "deploy" / "templates" / "crm_orders.json"
HOSTILE_NAME = "x'); DROP TABLE T_File_Info;-- 注文"


def example() -> dict:
    """The example template file of deploy/templates."""
    return json.loads(EXAMPLE.read_text(encoding="utf-8"))


def hostile_config() -> dict:
    """The example with names that would break out of a SQL literal or a path."""
    data = example()
    template = data["templates"][0]
    template["source_system"] = HOSTILE_NAME
    template["file_template"] = "it's_"
    template["iot"] = {"partition_name": "p'1", "folder_name": "--f"}
    data["layers"][0]["Landing_Path"] = "{catalog}/raw/o'brien/{sourcesystem}"
    return data


def run_with_stat_model(script: str, arguments: list[str], stat_model) -> list[str]:
    """Runs `python -c script arguments` in a child that preloads the stat model (the conftest fixture
    stat_model), so its calls under /Volumes are delayed; returns the lines it printed, having checked it
    succeeded."""
    child = subprocess.run(
        [sys.executable, "-c", script, *arguments],
        capture_output=True,
        text=True,
        env={
            **os.environ,
            "PYTHONPATH": os.pathsep.join(sys.path),
            "STAT_MODEL": str(stat_model),
            "LD_PRELOAD": " ".join(filter(None, [str(stat_model), os.environ.get("LD_PRELOAD")])),
        },
    )
    assert child.returncode == 0, child.stderr[-3000:]
    return child.stdout.splitlines()
