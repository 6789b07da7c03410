"""Every file exactly once, and a copy log that tells the truth: whole local runs cut off and faulted at
seeded points inside a batch's moves, then rerun in the same hour and a later one."""

import os
import shutil
import uuid
from pathlib import Path

import pytest

from local_workspace import create_workspace
from my_package.intake import IntakeRun, IntakeRunError
from my_package.pathkit import Dtbaseconnect

FNT = 61
CHECKS = [{"name": "size", "datatype": "int", "validation_type": "gt_0"}]
HOURS = ["/2030/01/01/00/", "/2030/01/01/01/"]
LANDED = {f"orders_{i}.csv": f"id\n{i}\n".encode() * 50 for i in range(5)} | {"orders_empty.csv": b""}
ERROR_FILES = {"orders_empty.csv"}  # fails gt_0: Error, with an alert


@pytest.fixture
def ws(tmp_path):
    catalog = f"x_{uuid.uuid4().hex[:10]}"
    config = {
        "fnt_id": FNT,
        "source_system": "crm",
        "file_template": "orders_",
        "file_type": "csv",
        "batch_size": 4,
        "fv_needed": True,
        "attributes": CHECKS,
    }
    made = create_workspace(tmp_path / catalog, catalog=catalog, config={"catalog": catalog, "templates": [config]})
    yield made
    made.destroy()


def run(ws, monkeypatch, workers, hour=0, **faults):
    """One run in the given hour; None when it returned, else the error that ended it."""
    monkeypatch.setattr(Dtbaseconnect, "fn_put_datepartition", lambda self: HOURS[hour])
    intake = IntakeRun("crm", "False", "False", str(FNT), "orders_")
    intake.move_workers = workers
    try:
        with ws.activate(), ws.database_faults(**faults):
            intake.validate()
    except (IntakeRunError, SystemExit) as error:
        return error
    return None


class Killed(SystemExit):
    """The run is cut off here, as a kill would: nothing after this point happens."""


def nth(n, action, about=lambda *args: True):
    """A fault switch that does `action` at its n-th call `about` what it names (counting from 1)."""
    calls = []

    def switch(*args):
        if about(*args):
            calls.append(args)
            if len(calls) == n:
                action(*args)
        return False

    return switch


def copy_log(text):
    return "sp_update_log_T_file_deltas_intake" in text


def validation_log(text):
    return "sp_update_file_attribute_validation_new" in text


def kill_mid_copy(source, destination):
    Path(destination).parent.mkdir(parents=True, exist_ok=True)
    Path(destination).write_bytes(Path(source).read_bytes()[:7])  # a partial copy under the temporary name
    raise Killed()


def kill_after_copy(source, destination):
    Path(destination).parent.mkdir(parents=True, exist_ok=True)
    shutil.copyfile(source, destination)
    os.unlink(source)
    raise Killed()


def kill(*args):
    raise Killed()


def place_of_every_file(ws):
    """name -> the paths holding its bytes, anywhere under the catalog."""
    found = [
        p
        for p in ws.catalog_folder.rglob("*")
        if (p.is_file() or p.is_symlink()) and not p.name.startswith(".local_workspace")
    ]
    return {name: [p for p in found if p.read_bytes() == content] for name, content in LANDED.items()}, found


def check_the_truth(ws):
    places, found = place_of_every_file(ws)
    for name, held in places.items():
        assert len(held) == 1, (name, held)
    assert len(found) == len(LANDED), found  # no temporary, record or partial copy left anywhere
    landing = ws.layer_folders(FNT)["Landing"]
    assert not any(Path(landing).rglob("*.csv"))
    rows = ws.metadata.query("SELECT File_Name, Copy_Activity_Status, Destination_Path FROM T_File_Deltas")
    for name in LANDED:
        done = [r for r in rows if r["File_Name"] == name and r["Copy_Activity_Status"] == "completed"]
        assert len(done) == 1, (name, rows)
        assert Path(done[0]["Destination_Path"]).read_bytes() == LANDED[name]
    alerted = {a["Remarks"].split(":")[0].strip() for a in ws.metadata.query("SELECT Remarks FROM T_Alerts")}
    assert alerted == ERROR_FILES  # every Error file has its alert, and no other file has one


KILLS = {  # fresh switches for each run: each counts its own calls
    "mid-copy": lambda: dict(fail_move=nth(2, kill_mid_copy)),
    "after the copy": lambda: dict(fail_move=nth(3, kill_after_copy)),
    "after the link": lambda: dict(fail_statement=nth(1, kill, copy_log)),
}


@pytest.mark.parametrize("workers", [1, 8])
@pytest.mark.parametrize("rerun_hour", [0, 1], ids=["same hour", "later hour"])
@pytest.mark.parametrize("kill", list(KILLS))
def test_a_run_cut_off_inside_a_move_is_finished_by_the_next(ws, monkeypatch, capsys, kill, rerun_hour, workers):
    for name, content in LANDED.items():
        ws.land_file(FNT, name, content)
    assert isinstance(run(ws, monkeypatch, workers, **KILLS[kill]()), Killed)
    assert run(ws, monkeypatch, workers, hour=rerun_hour) is None
    check_the_truth(ws)
    if kill != "mid-copy":
        assert "Recovered " in capsys.readouterr().out


def grow(ws, name):
    def change(text):
        with open(ws.layer_folders(FNT)["Landing"] / name, "ab") as landed:
            landed.write(b"more\n")

    return change


def link_instead(ws, name):
    def change(text):
        landed = ws.layer_folders(FNT)["Landing"] / name
        landed.unlink()
        landed.symlink_to("/etc/hostname")

    return change


def fail_alert(text):
    return "sp_alert_Handler" in text


@pytest.mark.parametrize("workers", [1, 8])
def test_a_failed_alert_write_loses_no_other_row_and_the_run_says_so(ws, monkeypatch, workers):
    for name, content in LANDED.items():
        ws.land_file(FNT, name, content)
    error = run(ws, monkeypatch, workers, fail_statement=fail_alert)
    assert isinstance(error, IntakeRunError) and "alert, orders_empty.csv" in str(error)
    rows = ws.metadata.query("SELECT File_Name, Copy_Activity_Status FROM T_File_Deltas")
    assert {r["File_Name"]: r["Copy_Activity_Status"] for r in rows} == {name: "completed" for name in LANDED}


@pytest.mark.parametrize("workers", [1, 8])
def test_an_entry_that_changes_after_its_checks_is_not_placed_as_checked(ws, monkeypatch, capsys, workers):
    for name, content in LANDED.items():
        ws.land_file(FNT, name, content)
    landing = ws.layer_folders(FNT)["Landing"]
    assert run(ws, monkeypatch, workers, fail_statement=nth(1, grow(ws, "orders_1.csv"), validation_log)) is None
    assert [p.name for p in landing.iterdir()] == ["orders_1.csv"]  # left for the next run: no failure
    assert "it changed after it was checked" in capsys.readouterr().out
    row = ws.metadata.query("SELECT Copy_Activity_Status FROM T_File_Deltas WHERE File_Name = 'orders_1.csv'")
    assert [r["Copy_Activity_Status"] for r in row] == ["not copied: still in landing"]

    ws.land_file(FNT, "orders_9.csv", b"id\n9\n")
    error = run(ws, monkeypatch, workers, fail_statement=nth(1, link_instead(ws, "orders_9.csv"), validation_log))
    assert isinstance(error, IntakeRunError) and "became a symbolic link" in str(error)
    assert (landing / "orders_9.csv").is_symlink()  # never followed, never moved
    alerts = [a["Remarks"] for a in ws.metadata.query("SELECT Remarks FROM T_Alerts")]
    assert any(a.startswith(" orders_9.csv: it became a symbolic link") for a in alerts)


@pytest.mark.parametrize(
    "name, earlier, placed_as",
    [
        # a taken 255-byte name: the distinct name is shortened to fit, the extension kept
        ("orders_" + "é" * 122 + ".csv", b"other", lambda n: len(n.encode()) <= 255 and n.endswith(".csv")),
        # a delivered name with a tilde is no earlier copy of orders_a.csv: the file is placed beside it
        ("orders_a.csv", None, lambda n: n == "orders_a.csv"),
    ],
    ids=["long name", "tilde-named delivery"],
)
def test_names(ws, monkeypatch, name, earlier, placed_as):
    content = b"id\nsame\n"
    success = ws.layer_folders(FNT)["Success"] / HOURS[0].strip("/")
    success.mkdir(parents=True)
    if earlier is None:
        (success / "orders_a~b.csv").write_bytes(content)  # delivered before, same bytes
    else:
        (success / name).write_bytes(earlier)
    ws.land_file(FNT, name, content)
    error = run(ws, monkeypatch, 1)
    assert error is None or "name" in str(error)
    new = [p for p in success.iterdir() if p.read_bytes() == content and p.name != "orders_a~b.csv"]
    assert len(new) == 1 and placed_as(new[0].name), [p.name for p in success.iterdir()]
    assert not any(ws.layer_folders(FNT)["Landing"].iterdir())
