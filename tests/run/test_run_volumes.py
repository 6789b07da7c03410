"""Where a run cannot go on: a volume that is not there (a folder directly under a schema is a volume only
when the catalog made it), a batch record that cannot be written, a file left in landing for the next run, a
run lock that was lost."""

import gc
import os
import shutil
import time
from pathlib import Path

import pytest

from local_workspace.database.applocks import SessionLocks
from my_package.intake import IntakeRunError
from my_package.pathkit import Dtbaseconnect
from test_run_exactly_once import ERROR_FILES, FNT, LANDED, check_the_truth, run, ws_for


@pytest.fixture
def ws(tmp_path):
    made = ws_for(tmp_path)
    for name, content in LANDED.items():
        made.land_file(FNT, name, content)
    yield made
    made.destroy()


def volume_of(folder):
    return Path(*Path(folder).parts[:5])  # /, Volumes, catalog, schema, volume


def files_in(folder):
    return sorted(p.name for p in Path(folder).rglob("*") if p.is_file()) if Path(folder).exists() else []


def to_suspense(ws, monkeypatch):
    """Routes the template's Error files to its Suspense folder instead (as a template 0 file would go)."""
    calculate = Dtbaseconnect.fn_calculate_file_path
    folders = ws.layer_folders(FNT)

    def routed(self, *args):
        source, destination, result = calculate(self, *args)
        if result != "Error":
            return source, destination, result
        return source, destination.replace(str(folders["Error"]), str(folders["Suspense"])), "Suspense"

    monkeypatch.setattr(Dtbaseconnect, "fn_calculate_file_path", routed)


@pytest.mark.parametrize("workers", [1, 8])
@pytest.mark.parametrize("layer", ["Error", "Suspense"])
def test_a_file_routed_to_a_missing_volume_stays_in_landing_with_an_alert(ws, monkeypatch, layer, workers):
    if layer == "Suspense":
        to_suspense(ws, monkeypatch)
    error_volume = volume_of(ws.layer_folders(FNT)[layer])
    shutil.rmtree(error_volume)
    error = run(ws, monkeypatch, workers)
    assert isinstance(error, IntakeRunError) and f"the volume {error_volume} does not exist" in str(error), error
    assert not error_volume.exists()  # never made by a folder
    assert files_in(ws.layer_folders(FNT)["Landing"]) == sorted(ERROR_FILES)
    assert len(files_in(ws.layer_folders(FNT)["Success"])) == len(LANDED) - len(ERROR_FILES)
    alerts = [a["Remarks"] for a in ws.metadata.query("SELECT Remarks FROM T_Alerts")]
    assert len(alerts) == 1 and str(error_volume) in alerts[0]
    error_volume.mkdir()  # the catalog makes the volume: the next run places the file
    assert run(ws, monkeypatch, workers, hour=1) is None
    check_the_truth(ws)


def a_file_instead_of_the_record_folder(ws):
    (volume_of(ws.layer_folders(FNT)["Success"]) / ".intake-records").write_bytes(b"")


@pytest.mark.parametrize(
    "fault, registered",
    [
        (lambda ws: shutil.rmtree(volume_of(ws.layer_folders(FNT)["Success"])), 0),  # nothing is registered
        (a_file_instead_of_the_record_folder, len(LANDED)),  # the first batch is not started
    ],
    ids=["missing Success volume", "record cannot be written"],
)
def test_no_batch_moves_anything_without_its_record(ws, monkeypatch, fault, registered):
    fault(ws)
    success_volume = volume_of(ws.layer_folders(FNT)["Success"])
    error = run(ws, monkeypatch, 1)
    assert isinstance(error, IntakeRunError) and len(error.failures) == 1, error
    assert str(success_volume) in error.failures[0]["message"] and "batch" in error.failures[0]["message"]
    assert files_in(ws.layer_folders(FNT)["Landing"]) == sorted(LANDED)  # nothing moved
    assert files_in(volume_of(ws.layer_folders(FNT)["Error"])) == []
    assert len(ws.metadata.query("SELECT * FROM T_File_Info")) == registered
    assert ws.metadata.query("SELECT * FROM T_File_Deltas WHERE Copy_Activity_Status IS NOT NULL") == []


@pytest.mark.parametrize("workers", [1, 8])
def test_a_file_too_young_to_move_gets_no_alert_even_when_a_check_failed(ws, monkeypatch, workers):
    landing = ws.layer_folders(FNT)["Landing"]
    a_day_ago = time.time() - 86400
    for name in LANDED:
        if name not in ERROR_FILES:  # the empty file may still be being written
            os.utime(landing / name, (a_day_ago, a_day_ago))
    assert run(ws, monkeypatch, workers, min_file_age_seconds=3600) is None
    assert files_in(landing) == sorted(ERROR_FILES)
    assert ws.metadata.query("SELECT * FROM T_Alerts") == []  # no false alert: the next run checks it again


def run_failure_at_orders_1(source, destination):
    if Path(source).name == "orders_1.csv":
        raise MemoryError("the move ran out of memory")
    return False


def test_a_file_never_attempted_has_a_copy_row_without_a_destination(ws, monkeypatch):
    with pytest.raises(MemoryError):
        run(ws, monkeypatch, 1, fail_move=run_failure_at_orders_1)
    rows = ws.metadata.query("SELECT File_Name, Copy_Activity_Status, Destination_Path FROM T_File_Deltas")
    rows = {r["File_Name"]: (r["Copy_Activity_Status"], r["Destination_Path"]) for r in rows}
    assert rows["orders_0.csv"][0] == "completed" and Path(rows["orders_0.csv"][1]).is_file()
    for name in ("orders_2.csv", "orders_3.csv"):  # after the run's failure: not attempted, still in landing
        assert rows[name] == ("not copied: still in landing", None)


def lose_every_application_lock(text):
    """The lock's session ends on the server's side (a failover): its locks are gone, its connection kept."""
    if "sp_update_log_T_file_deltas_intake" in text:
        for held in [o for o in gc.get_objects() if isinstance(o, SessionLocks)]:
            held.release_all()
    return False


def test_a_run_that_lost_its_lock_stops_before_its_next_batch(ws, monkeypatch):
    error = run(ws, monkeypatch, 1, fail_statement=lose_every_application_lock)
    assert isinstance(error, IntakeRunError) and len(error.failures) == 1, error
    assert error.failures[0]["step"] == "run lock"
    assert f"lost its lock my_package.intake/{FNT} (APPLOCK_MODE gives NoLock)" in error.failures[0]["message"]
    assert "stopped before batch 2" in error.failures[0]["message"]
    assert files_in(ws.layer_folders(FNT)["Landing"]) == ["orders_4.csv", "orders_empty.csv"]  # the 2nd batch
    assert run(ws, monkeypatch, 1, hour=1) is None
    check_the_truth(ws)
