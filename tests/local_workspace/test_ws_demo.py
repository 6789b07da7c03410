"""The demo's account of each file: a ✓ or ✗ against its expectation, with the reason from the database."""

from __future__ import annotations

import dataclasses
import re
import subprocess
from pathlib import Path

import pytest

from local_workspace.cli import main
from local_workspace.demo import land_demo_files, open_or_create_demo
from local_workspace.demo.outcome import file_outcomes
from local_workspace.runner import run_template
from lw_helpers import unique_catalog

ROOT = Path(__file__).resolve().parents[2]


@pytest.fixture
def demo(tmp_path):
    pytest.importorskip("my_package.intake", reason="my_package is not built")
    workspace = open_or_create_demo(tmp_path / "demo", unique_catalog())
    try:
        yield workspace
    finally:
        workspace.destroy()


def test_each_file_gets_a_mark_with_where_it_went_and_why(demo):
    landed = land_demo_files(demo, [1])
    run_template(demo, 1, "brief")
    lines = {o.demo_file.name.rsplit("_", 1)[1]: o.line() for o in file_outcomes(demo.metadata, landed)}
    assert re.fullmatch(
        r"✓ template 1 \S+_001\.csv: Success, as expected \(valid CSV\): every check passed", lines["001.csv"]
    )
    assert re.fullmatch(
        r"✓ template 1 \S+_003\.csv: Error, as expected \(.*\): size failed \(0, expected gt_0: more than 0\)",
        lines["003.csv"],
    )
    assert lines["004.txt"].endswith(": filetype failed (.txt, expected Within_domain: .csv)")


def test_the_marks_give_each_reason_in_the_words_of_the_runs_brief_lines(demo, capsys):
    landed = land_demo_files(demo, [1, 2, 5])
    capsys.readouterr()
    for fnt_id in (1, 2, 5):
        run_template(demo, fnt_id, "brief")
    # a brief line: "<name> <outcome> <destination> - <reason>"
    brief = dict(re.findall(r"^(\S+) Error \S+ - (.+)$", capsys.readouterr().out, re.M))
    outcomes = file_outcomes(demo.metadata, landed)
    rejected = [o for o in outcomes if o.went_to == "Error"]
    assert len(rejected) == 4 and len(brief) == 4
    for outcome in rejected:
        assert outcome.line().endswith(f"): {brief[outcome.demo_file.name]}")
    for outcome in outcomes:
        if outcome.demo_file.fnt_id == 5:  # validation off
            assert outcome.line().endswith(
                ": Success, as expected (an IoT device's reading): no checks (validation off)"
            )


def test_a_file_that_went_elsewhere_is_marked_with_what_was_expected(demo):
    landed = land_demo_files(demo, [1])
    run_template(demo, 1, "brief")
    wrong = [dataclasses.replace(f, expected="Success") if f.name.endswith("_003.csv") else f for f in landed]
    outcomes = {o.demo_file.name: o for o in file_outcomes(demo.metadata, wrong)}
    empty = next(o for name, o in outcomes.items() if name.endswith("_003.csv"))
    assert not empty.as_expected
    assert re.fullmatch(
        r"✗ template 1 \S+_003\.csv: expected Success \(.*\), went to Error: size failed \(0, expected gt_0: .*\)",
        empty.line(),
    )


def test_the_demo_prints_brief_runs_the_marks_and_where_the_database_is(tmp_path, capsys):
    pytest.importorskip("my_package.intake", reason="my_package is not built")
    folder = tmp_path / "demo"
    try:
        assert main(["demo", "--folder", str(folder), "--catalog", unique_catalog(), "--template", "1"]) == 0
        out = capsys.readouterr().out
        assert len(re.findall(r"^✓ ", out, re.M)) == 4
        assert "4 of 4 file(s) went where expected" in out
        database = re.search(r"^metadata database: (\S+)$", out, re.M)
        assert database and Path(database.group(1)).exists()
        assert f"sqlite3 -header -column {database.group(1)} " in out
        assert "size is" not in out  # the full progress lines stay off by default
    finally:
        if (folder / "workspace.json").exists():
            main(["remove", "--folder", str(folder)])


def test_demo_sh_answers_help_at_once_without_setting_up():
    result = subprocess.run(
        ["bash", str(ROOT / "scripts" / "demo.sh"), "--help"],
        capture_output=True,
        text=True,
        env={"PATH": "/usr/bin:/bin"},
    )
    assert result.returncode == 0
    assert result.stdout.startswith("Usage: scripts/demo.sh")
    assert "--progress" in result.stdout
    assert "setup:" not in result.stdout + result.stderr


def test_the_demo_fails_when_a_file_went_elsewhere(tmp_path, capsys, monkeypatch):
    pytest.importorskip("my_package.intake", reason="my_package is not built")
    import local_workspace.cli as cli

    def landed_with_a_wrong_expectation(workspace, fnt_ids):
        landed = land_demo_files(workspace, fnt_ids)
        return [dataclasses.replace(f, expected="Success") if f.name.endswith("_003.csv") else f for f in landed]

    monkeypatch.setattr(cli, "land_demo_files", landed_with_a_wrong_expectation)
    folder = tmp_path / "demo"
    try:
        assert main(["demo", "--folder", str(folder), "--catalog", unique_catalog(), "--template", "1"]) == 1
        assert "3 of 4 file(s) went where expected" in capsys.readouterr().out
    finally:
        if (folder / "workspace.json").exists():
            main(["remove", "--folder", str(folder)])
