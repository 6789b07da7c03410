"""A ledger that is exactly once: every row a batch owes the database is written once, whatever fails
or is cut off while it is sent (a write that fails, an answer lost after the write committed, a kill),
by the run itself or by the next run's recovery."""

import multiprocessing
import os
import signal

import pytest

from local_workspace.switches.faults import CONNECTION_DROPPED
from my_package.intake import IntakeRunError
from my_package.sqllink import DBconnection

from test_run_exactly_once import ERROR_FILES, FNT, LANDED, check_the_truth, run

WRITES = {  # the rows a batch owes, by the procedure that writes them
    "attribute log": "sp_insert_T_file_attribute_details_new",
    "validation": "sp_update_log_T_file_deltas_dqf_validation",
    "validation log": "sp_update_file_attribute_validation_new",
    "alert": "sp_alert_Handler",
    "copy log": "sp_update_log_T_file_deltas_intake",
}


@pytest.fixture(autouse=True)
def no_retry_pauses(monkeypatch):
    monkeypatch.setattr(DBconnection, "retry_base_delay", 0, raising=False)
    monkeypatch.setattr(DBconnection, "retry_max_delay", 0, raising=False)


@pytest.fixture
def ws(tmp_path):
    from test_run_exactly_once import ws_for

    made = ws_for(tmp_path)
    for name, content in LANDED.items():
        made.land_file(FNT, name, content)
    yield made
    made.destroy()


def first_of(procedure, outcome):
    """A fault switch that gives `outcome` for the first statement calling `procedure`, then nothing."""
    fired = []

    def switch(text):
        if procedure in text and not fired:
            fired.append(text)
            return outcome(text) if callable(outcome) else outcome
        return False if outcome is True or callable(outcome) else None

    return switch


def check_every_row_once(ws):
    """Each file once in its place with one "completed" copy row, and each placed file's validation and
    attribute rows there exactly once, its checks' results set; one alert per Error file, no other."""
    check_the_truth(ws)
    placed = ws.metadata.query(
        "SELECT FK_File_Id, File_Name, Validation_Status FROM T_File_Deltas WHERE Copy_Activity_Status = 'completed'"
    )
    assert sorted(r["File_Name"] for r in placed) == sorted(LANDED)
    for row in placed:
        assert row["Validation_Status"] == "completed", row
        attributes = ws.metadata.query(
            f"SELECT Validation_Status FROM T_File_Attribute_Details WHERE FK_File_Id = {row['FK_File_Id']}"
        )
        assert [a["Validation_Status"] for a in attributes] == [row["File_Name"] not in ERROR_FILES], row
    alerts = ws.metadata.query("SELECT Remarks FROM T_Alerts")
    assert sorted(a["Remarks"].split(":")[0].strip() for a in alerts) == sorted(ERROR_FILES)
    assert not list(ws.catalog_folder.rglob(".intake-records/*"))  # nothing is owed any more


@pytest.mark.parametrize("workers", [1, 8])
@pytest.mark.parametrize("failure", ["transient", "permanent"])
@pytest.mark.parametrize("write", list(WRITES))
def test_a_ledger_write_that_fails_once_is_written_once(ws, monkeypatch, write, failure, workers):
    procedure = WRITES[write]
    if failure == "transient":  # sent again at once, as reads are
        assert run(ws, monkeypatch, workers, transient_write=first_of(procedure, 40501)) is None
    else:  # stays owed: the run raises naming it, and the next run's recovery writes it
        error = run(ws, monkeypatch, workers, fail_statement=first_of(procedure, True))
        assert isinstance(error, IntakeRunError) and write in str(error), error
        assert len(list(ws.catalog_folder.rglob(".intake-records/*.json"))) == 1
        assert run(ws, monkeypatch, workers, hour=1) is None
    check_every_row_once(ws)


@pytest.mark.parametrize("workers", [1, 8])
@pytest.mark.parametrize("lost", [40197, CONNECTION_DROPPED], ids=["transient error", "dropped connection"])
@pytest.mark.parametrize("write", ["attribute log", "alert", "copy log"])
def test_a_write_whose_answer_is_lost_after_it_committed_gives_no_second_row(ws, monkeypatch, write, lost, workers):
    try:
        error = run(ws, monkeypatch, workers, lose_answer=first_of(WRITES[write], lost))
    except Exception as raised:  # a later batch could not even start its delta log on the closed connection
        error = raised
    if lost == CONNECTION_DROPPED:  # the logger's connection is gone: its writes stay owed, and the run fails
        assert error is not None
    else:  # sent again at once
        assert error is None, error
    assert run(ws, monkeypatch, workers, hour=1) is None
    check_every_row_once(ws)


def kill_the_process(text):
    os.kill(os.getpid(), signal.SIGKILL)


def killed_run(ws, monkeypatch, workers, procedure):
    """A run in a child process, killed (SIGKILL) as it sends its first call of `procedure`."""

    def child():
        run(ws, monkeypatch, workers, fail_statement=killer(procedure))
        os._exit(0)

    process = multiprocessing.get_context("fork").Process(target=child)
    process.start()
    process.join(60)
    return process.exitcode


def killer(procedure):
    def switch(text):
        if procedure in text:
            kill_the_process(text)
        return False

    return switch


@pytest.mark.parametrize("workers", [1, 8])
@pytest.mark.parametrize("write", ["attribute log", "validation log", "alert", "copy log"])
def test_a_killed_run_owes_rows_that_the_next_run_writes_once(ws, monkeypatch, capsys, write, workers):
    assert killed_run(ws, monkeypatch, workers, WRITES[write]) == -signal.SIGKILL
    assert len(list(ws.catalog_folder.rglob(".intake-records/*.json"))) == 1  # what the batch owes
    assert run(ws, monkeypatch, workers) is None
    assert "Recovered " in capsys.readouterr().out
    check_every_row_once(ws)


def raise_interrupt(text):
    raise KeyboardInterrupt()


@pytest.mark.parametrize("workers", [1, 8])
@pytest.mark.parametrize("write, placed, alerts", [("alert", 6, 1), ("copy log", 4, 0)])  # the 1st, 2nd batch
def test_an_interrupt_while_a_batch_is_reported_lets_its_rows_be_written_first(
    ws, monkeypatch, write, placed, alerts, workers
):
    with pytest.raises(KeyboardInterrupt):
        run(ws, monkeypatch, workers, fail_statement=first_of(WRITES[write], raise_interrupt))
    # the interrupted batch's rows are all written, its own interrupted write too; no later batch starts
    rows = ws.metadata.query("SELECT File_Name FROM T_File_Deltas WHERE Copy_Activity_Status = 'completed'")
    assert len(rows) == placed and len(ws.metadata.query("SELECT Remarks FROM T_Alerts")) == alerts
    assert not list(ws.catalog_folder.rglob(".intake-records/*.json"))  # nothing of it owed
    assert run(ws, monkeypatch, workers, hour=1) is None
    check_every_row_once(ws)
