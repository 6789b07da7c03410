"""The job entry point: its exit status for each way a run can end, and what it prints."""

from __future__ import annotations

import json
import os
import re
import subprocess
import sys
import types
import uuid
from pathlib import Path

import pytest

from local_workspace.setup.onboard import RECOMMENDED_RUN_ARGUMENTS
from my_package import intake_job

ROOT = Path(__file__).resolve().parents[2]
ARGS = ["--source-system", "crm", "--hierarchy", "False", "--iot", "False", "--template-id", "7", "--prefix", "orders_"]


class RunFailed(RuntimeError):
    def __init__(self) -> None:
        super().__init__("2 failures")
        self.failures = [
            {"step": "move", "item": "a.csv", "message": "gone"},
            {"step": "log", "item": "b.csv", "message": "refused"},
        ]


def fake_run(errors: int | None = 0, raises: BaseException | None = None):
    """A run whose report has one Success, one Suspense and `errors` Error files (no report for None)."""

    class FakeRun:
        progress = "full"
        move_workers = 1
        reuse_file_params = reuse_connection = reuse_file_status = False
        min_file_age_seconds = 0
        made: list[tuple] = []

        def __init__(self, *args):
            FakeRun.made.append(args)

        def validate(self):
            print("job run line")
            if raises is not None:
                raise raises
            if errors is None:
                return None
            files = [{"file": "ok.csv", "outcome": "Success", "reason": None}]
            files.append({"file": "late.csv", "outcome": "Suspense", "reason": None})
            files += [
                {"file": f"bad{i}.csv", "outcome": "Error", "reason": f"size failed ({i}, ...)"} for i in range(errors)
            ]
            return types.SimpleNamespace(files=files)

    return FakeRun


@pytest.mark.parametrize(
    "run, extra, status, says",
    [
        (fake_run(errors=0), [], 0, ""),
        (fake_run(errors=2), [], 0, ""),
        (fake_run(errors=0), ["--fail-on-rejected"], 0, ""),
        (fake_run(errors=2), ["--fail-on-rejected"], 3, "2 file(s) went to Error"),
        (fake_run(errors=2), ["--fail-on-rejected"], 3, "  bad1.csv: size failed (1, ...)"),
        (fake_run(errors=2), ["--fail-on-rejected", "--progress", "full"], 3, "2 file(s) went to Error"),
        (fake_run(errors=None), ["--fail-on-rejected"], 1, "returned no report to count"),
        (fake_run(raises=RunFailed()), [], 1, "'item': 'b.csv'"),
        (fake_run(raises=ValueError("template 7 has no Bronze layer")), [], 1, "ValueError: template 7 has no"),
    ],
)
def test_the_exit_status_says_how_the_run_ended(run, extra, status, says, capsys):
    assert intake_job.run(ARGS + extra, run_class=run) == status
    out, err = capsys.readouterr()
    assert "job run line" in out  # the run's own output passes through
    assert says in err
    assert run.made == [("crm", "False", "False", "7", "orders_")]


@pytest.mark.parametrize(
    "change, says",
    [
        (["--hierarchy", "true"], "--hierarchy: invalid choice: 'true'"),
        (["--template-id", " "], "--template-id must not be empty"),
        (["--move-workers", "0"], "--move-workers must be 1 or more"),
        (["--progress", "loud"], "--progress: invalid choice: 'loud'"),
        (["--min-file-age-seconds", "-1"], "--min-file-age-seconds must be 0 or more"),
        (["--min-file-age-seconds", "nan"], "--min-file-age-seconds must be 0 or more"),
    ],
)
def test_bad_arguments_are_refused_before_the_run_starts(change, says, capsys):
    run = fake_run()
    with pytest.raises(SystemExit) as stop:
        intake_job.run(ARGS + change, run_class=run)
    assert stop.value.code == 2
    assert says in capsys.readouterr().err
    assert run.made == []


@pytest.mark.parametrize(
    "flags, during",
    [
        ([], ("full", 1, False, False, False, 0)),
        (
            ["--progress", "brief", "--move-workers", "4", "--reuse-file-params", "--reuse-connection"]
            + ["--reuse-file-status", "--min-file-age-seconds", "60"],
            ("brief", 4, True, True, True, 60.0),
        ),
    ],
)
def test_the_run_settings_reach_the_run_and_are_restored_after_it(flags, during):
    seen = []
    run = fake_run()
    names = intake_job.RUN_SETTINGS
    run.validate = lambda self: seen.append(tuple(getattr(type(self), name) for name in names))
    intake_job.run(ARGS + flags, run_class=run)
    assert seen == [during]
    assert tuple(getattr(run, name) for name in names) == ("full", 1, False, False, False, 0)


@pytest.fixture
def example_workspace(tmp_path):
    """A local workspace of the example template file, with an empty orders_2.csv (which fails gt_0) to land."""
    from local_workspace import create_workspace

    config = json.loads((ROOT / "deploy" / "templates" / "crm_orders.json").read_text())
    config["templates"][0]["files"] = [{"name": "orders_1.csv", "text": "id\n1\n"}, {"name": "orders_2.csv"}]
    workspace = create_workspace(tmp_path / "ws", catalog=f"lwtest_{uuid.uuid4().hex[:12]}", config=config)
    try:
        yield workspace
    finally:
        workspace.destroy()


def test_a_real_run_that_rejects_a_file_fails_the_job_only_when_asked(example_workspace, capsys):
    with example_workspace.activate():
        example_workspace.land_configured_files()
        assert intake_job.run(ARGS + ["--fail-on-rejected"]) == 3
        err = capsys.readouterr().err
        assert "1 file(s) went to Error" in err
        assert "  orders_2.csv: size failed (0, expected gt_0: more than 0)" in err
        # Nothing left to take: the next run finds no file and succeeds.
        assert intake_job.run(ARGS + ["--fail-on-rejected"]) == 0


# A wheel task loads the console script's entry point, calls it and ignores what it returns:
# only the process's exit status tells the scheduler how the run ended.
WHEEL_TASK = """
import sys
from importlib.metadata import EntryPoint

sys.argv = ["my_package_intake", *sys.argv[2:]]
EntryPoint(name="my_package_intake", value=sys.argv_value, group="console_scripts").load()()
"""


def _console_script() -> str:
    pyproject = (ROOT / "pyproject.toml").read_text(encoding="utf-8")
    found = re.search(r'^my_package_intake = "([^"]+)"$', pyproject, re.M)
    assert found, "pyproject.toml names no my_package_intake console script"
    return found.group(1)


def run_as_a_wheel_task(workspace, arguments: list[str]) -> subprocess.CompletedProcess:
    code = WHEEL_TASK.replace("sys.argv_value", repr(_console_script()))
    env = {**os.environ, "LOCAL_WORKSPACE": str(workspace.folder)}
    return subprocess.run(
        [sys.executable, "-c", code, "wheel-task", *arguments], capture_output=True, text=True, env=env, timeout=300
    )


@pytest.mark.parametrize(
    "arguments, status, says",
    [
        (ARGS, 0, ""),  # orders_1.csv to Success, orders_2.csv to Error: the run did everything
        (ARGS + ["--fail-on-rejected"], 3, "  orders_2.csv: size failed (0, expected gt_0: more than 0)"),
        # the jobs' settings: the files just landed are younger than the minimum age, so they wait in landing
        (ARGS + list(RECOMMENDED_RUN_ARGUMENTS) + ["--fail-on-rejected"], 0, ""),
        (ARGS[:7] + ["99"] + ARGS[8:], 1, "intake of template 99 failed:"),
        (ARGS[:3] + ["yes"] + ARGS[4:], 2, "--hierarchy: invalid choice: 'yes'"),
    ],
)
def test_a_wheel_task_that_ignores_the_return_still_sees_the_exit_status(example_workspace, arguments, status, says):
    pytest.importorskip("my_package.intake", reason="my_package is not built")
    example_workspace.land_configured_files()
    done = run_as_a_wheel_task(example_workspace, arguments)
    assert done.returncode == status, done.stderr
    assert says in done.stderr
