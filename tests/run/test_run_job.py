"""The job entry point: its exit status for each way a run can end, and what it prints."""

from __future__ import annotations

import json
import types
from pathlib import Path

import pytest

from my_package import intake_job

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
    assert intake_job.main(ARGS + extra, run_class=run) == status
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
    ],
)
def test_bad_arguments_are_refused_before_the_run_starts(change, says, capsys):
    run = fake_run()
    with pytest.raises(SystemExit) as stop:
        intake_job.main(ARGS + change, run_class=run)
    assert stop.value.code == 2
    assert says in capsys.readouterr().err
    assert run.made == []


def test_progress_and_move_settings_reach_the_run_and_are_restored_after_it():
    seen = []
    run = fake_run()
    run.validate = lambda self: seen.append((type(self).progress, type(self).move_workers))
    intake_job.main(ARGS + ["--progress", "brief", "--move-workers", "4"], run_class=run)
    assert seen == [("brief", 4)]
    assert (run.progress, run.move_workers) == ("full", 1)


def test_a_real_run_that_rejects_a_file_fails_the_job_only_when_asked(tmp_path, capsys):
    import uuid

    from local_workspace import create_workspace

    config = json.loads((Path(__file__).resolve().parents[2] / "deploy" / "templates" / "crm_orders.json").read_text())
    config["templates"][0]["files"] = [{"name": "orders_1.csv", "text": "id\n1\n"}, {"name": "orders_2.csv"}]
    catalog = f"lwtest_{uuid.uuid4().hex[:12]}"
    workspace = create_workspace(tmp_path / "ws", catalog=catalog, config=config)
    try:
        with workspace.activate():
            workspace.land_configured_files()
            assert intake_job.main(ARGS + ["--fail-on-rejected"]) == 3
            err = capsys.readouterr().err
            assert "1 file(s) went to Error" in err
            assert "  orders_2.csv: size failed (0, expected gt_0: more than 0)" in err
            # Nothing left to take: the next run finds no file and succeeds.
            assert intake_job.main(ARGS + ["--fail-on-rejected"]) == 0
    finally:
        workspace.destroy()
