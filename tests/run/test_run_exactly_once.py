"""Every file exactly once, and a copy log that tells the truth: whole local runs cut off and faulted at
seeded points inside a batch's moves, then rerun in the same hour and a later one."""

import _thread
import errno
import os
import shutil
import time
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


def ws_for(folder):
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
    return create_workspace(folder / catalog, catalog=catalog, config={"catalog": catalog, "templates": [config]})


@pytest.fixture
def ws(tmp_path):
    made = ws_for(tmp_path)
    yield made
    made.destroy()


def run(ws, monkeypatch, workers, hour=0, min_file_age_seconds=0, **faults):
    """One run in the given hour; None when it returned, else the error that ended it."""
    monkeypatch.setattr(Dtbaseconnect, "fn_put_datepartition", lambda self: HOURS[hour])
    intake = IntakeRun("crm", "False", "False", str(FNT), "orders_")
    intake.move_workers = workers
    intake.min_file_age_seconds = min_file_age_seconds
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


def check_each_file_once(ws):
    places, found = place_of_every_file(ws)
    for name, held in places.items():
        assert len(held) == 1, (name, held)
    assert len(found) == len(LANDED), found  # no temporary, record or partial copy left anywhere


def alerted_files(ws):
    return {a["Remarks"].split(":")[0].strip() for a in ws.metadata.query("SELECT Remarks FROM T_Alerts")}


def check_the_truth(ws, alerted=ERROR_FILES):
    check_each_file_once(ws)
    landing = ws.layer_folders(FNT)["Landing"]
    assert not any(Path(landing).rglob("*.csv"))
    rows = ws.metadata.query("SELECT File_Name, Copy_Activity_Status, Destination_Path FROM T_File_Deltas")
    for name in LANDED:
        done = [r for r in rows if r["File_Name"] == name and r["Copy_Activity_Status"] == "completed"]
        assert len(done) == 1, (name, rows)
        assert Path(done[0]["Destination_Path"]).read_bytes() == LANDED[name]
    assert alerted_files(ws) == alerted  # every file with trouble has its alert, and no other file has one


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
    if kill == "after the copy":
        assert "Recovered " in capsys.readouterr().out
    # "after the link": an exit while the batch's rows are written lets them be written first (a kill that
    # leaves rows owed is in test_a_killed_run_owes_rows_that_the_next_run_writes_once)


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


def about(names, action):
    """A move fault switch that does `action` for the files named."""

    def switch(source, destination):
        if Path(source).name in names:
            action(source, destination)
        return False

    return switch


def fill_the_volume(source, destination):
    Path(destination).parent.mkdir(parents=True, exist_ok=True)
    Path(destination).write_bytes(Path(source).read_bytes()[:7])  # what fitted before the volume was full
    raise OSError(errno.ENOSPC, "No space left on device", destination)


def refuse_writing(source, destination):
    raise PermissionError(errno.EACCES, "Permission denied", destination)


def keep_the_landing_name(source, destination):
    # The copy is made; the landing name cannot be removed (no delete right on the landing folder).
    Path(destination).parent.mkdir(parents=True, exist_ok=True)
    shutil.copyfile(source, destination)
    raise PermissionError(errno.EACCES, "Permission denied", source)


PASSED = set(LANDED) - ERROR_FILES
FAILED_MOVES = {  # the fault, and the files it keeps in landing
    "full destination": (fill_the_volume, {"orders_2.csv"}),
    "read-only destination": (refuse_writing, PASSED),
    "append-only landing": (keep_the_landing_name, set(LANDED)),
}


@pytest.mark.parametrize("workers", [1, 8])
@pytest.mark.parametrize("fault", list(FAILED_MOVES))
def test_a_move_that_fails_leaves_the_file_whole_in_landing_until_a_run_can_move_it(ws, monkeypatch, fault, workers):
    action, stuck = FAILED_MOVES[fault]
    for name, content in LANDED.items():
        ws.land_file(FNT, name, content)
    landing = ws.layer_folders(FNT)["Landing"]
    for hour in (0, 1):  # the fault lasts into a later hour: still no second copy anywhere
        error = run(ws, monkeypatch, workers, hour=hour, fail_move=about(stuck, action))
        assert isinstance(error, IntakeRunError) and all(name in str(error) for name in stuck), error
        check_each_file_once(ws)
        assert {p.name for p in landing.iterdir()} == stuck
        assert alerted_files(ws) == stuck | ERROR_FILES
    assert run(ws, monkeypatch, workers, hour=1) is None
    check_the_truth(ws, alerted=stuck | ERROR_FILES)


@pytest.mark.parametrize("workers", [1, 8])
def test_a_file_that_may_still_be_written_waits_for_a_later_run(ws, monkeypatch, capsys, workers):
    a_day_ago = time.time() - 86400
    for name, content in LANDED.items():
        landed = ws.land_file(FNT, name, content)
        if name != "orders_3.csv":
            os.utime(landed, (a_day_ago, a_day_ago))
    assert run(ws, monkeypatch, workers, min_file_age_seconds=3600) is None  # no failure
    landing = ws.layer_folders(FNT)["Landing"]
    assert [p.name for p in landing.iterdir()] == ["orders_3.csv"]
    assert "may still be being written" in capsys.readouterr().out
    os.utime(landing / "orders_3.csv", (a_day_ago, a_day_ago))  # its writer is done
    assert run(ws, monkeypatch, workers, hour=1, min_file_age_seconds=3600) is None
    check_the_truth(ws)


class Unprintable(Exception):
    """An error whose text cannot be had: turning it into a reason fails in turn."""

    def __str__(self):
        raise RuntimeError("no text")


def run_failure(source, destination):
    raise MemoryError("the move ran out of memory")


def unprintable(source, destination):
    raise Unprintable()


def run_failure_after_the_copy(source, destination):
    Path(destination).parent.mkdir(parents=True, exist_ok=True)
    shutil.copyfile(source, destination)
    os.unlink(source)
    raise MemoryError("the move ran out of memory after its copy")


def moves_out_of_order(fail, failing="orders_2.csv"):
    """Moves that finish out of batch order: the failing one slowest, the one after it at once."""

    def switch(source, destination):
        name = Path(source).name
        if name == failing:
            time.sleep(0.3)
            fail(source, destination)
        elif name != "orders_3.csv":
            time.sleep(0.1)
        return False

    return switch


def outcome(ws):
    landing = sorted(p.name for p in ws.layer_folders(FNT)["Landing"].iterdir())
    success = sorted(p.name for p in ws.layer_folders(FNT)["Success"].rglob("*") if p.is_file())
    rows = ws.metadata.query("SELECT File_Name, Copy_Activity_Status FROM T_File_Deltas ORDER BY File_Name")
    return landing, success, [(r["File_Name"], r["Copy_Activity_Status"]) for r in rows], alerted_files(ws)


FIRST_TWO = ["orders_0.csv", "orders_1.csv"]


@pytest.mark.parametrize(
    "fail, raised, placed",
    [
        (run_failure, MemoryError, FIRST_TWO),
        # the file is whole at its temporary name: it is placed and logged, then the run fails
        (run_failure_after_the_copy, MemoryError, [*FIRST_TWO, "orders_2.csv"]),
        (unprintable, RuntimeError, FIRST_TWO),
    ],
    ids=["run failure", "run failure after the copy", "escaping error"],
)
def test_after_a_failure_side_by_side_tries_exactly_the_files_one_at_a_time_tries(
    tmp_path, monkeypatch, fail, raised, placed
):
    seen = {}
    for workers in (1, 8):
        made = ws_for(tmp_path / str(workers))
        try:
            for name, content in LANDED.items():
                made.land_file(FNT, name, content)
            with pytest.raises(raised):
                run(made, monkeypatch, workers, fail_move=moves_out_of_order(fail))
            seen[workers] = outcome(made)
            check_each_file_once(made)
            assert run(made, monkeypatch, workers, hour=1) is None  # the next run takes the rest
            check_the_truth(made)
        finally:
            made.destroy()
    assert seen[8] == seen[1]
    landing, success, rows, _ = seen[1]
    assert landing == sorted(set(LANDED) - set(placed))
    assert success == placed
    assert [name for name, status in rows if status == "completed"] == placed


def interrupt_at(name):
    """Moves that take a while; the move of `name` cancels the run (as Ctrl-C would) as it starts."""

    def switch(source, destination):
        if Path(source).name == name:
            _thread.interrupt_main()
        time.sleep(1.0)  # ample time for the run to see the interrupt before a worker is free
        return False

    return switch


@pytest.mark.parametrize("workers", [1, 2])
def test_a_cancelled_run_starts_no_new_move_and_reports_what_was_placed(ws, monkeypatch, workers):
    for name, content in LANDED.items():
        ws.land_file(FNT, name, content)
    with pytest.raises(KeyboardInterrupt):
        run(ws, monkeypatch, workers, fail_move=interrupt_at("orders_1.csv"))
    landing, success, rows, alerted = outcome(ws)
    assert {"orders_2.csv", "orders_3.csv", "orders_4.csv", "orders_empty.csv"} <= set(landing)
    assert "orders_0.csv" in success and set(success) | set(landing) == set(LANDED)
    assert [name for name, status in rows if status == "completed"] == success  # what was placed is logged
    check_each_file_once(ws)
    assert run(ws, monkeypatch, workers, hour=1) is None
    check_the_truth(ws)
