"""What a run closes as it ends, in whole local runs: the run lock (its release and its session) and the
connection that reuse_connection shares. An interrupt (KeyboardInterrupt, SystemExit) met while one of them
closes is raised once every connection is closed, never printed away; when the run is already ending with
an error, that error goes on and the interrupt is reported in one line."""

import uuid

import pytest

from local_workspace import create_workspace
from local_workspace.database.jdbc import LocalSqlConnection
from my_package.intake import IntakeRun, IntakeRunError
from my_package.pathkit import Dtbaseconnect

FNT = 71
LANDED = {"orders_1.csv": b"id\n1\n", "orders_empty.csv": b""}  # the empty file fails gt_0: an alert


@pytest.fixture
def ws(tmp_path, monkeypatch):
    catalog = f"c_{uuid.uuid4().hex[:10]}"
    template = {
        "fnt_id": FNT,
        "source_system": "crm",
        "file_template": "orders_",
        "file_type": "csv",
        "batch_size": 10,
        "fv_needed": True,
        "attributes": [{"name": "size", "datatype": "int", "validation_type": "gt_0"}],
    }
    made = create_workspace(tmp_path / catalog, catalog=catalog, config={"catalog": catalog, "templates": [template]})
    monkeypatch.setattr(Dtbaseconnect, "fn_put_datepartition", lambda self: "/2030/01/01/00/")
    for name, content in LANDED.items():
        made.land_file(FNT, name, content)
    yield made
    made.destroy()


def interrupt_closes(monkeypatch, interrupt, which):
    """Connections for which `which(connection)` holds are interrupted while they close (once each): the
    session ends, then the interrupt comes, as a Ctrl-C arriving during the close would."""
    close, prepare = LocalSqlConnection.close, LocalSqlConnection.prepareCall

    def closing(self):
        first = not self.isClosed()
        close(self)
        if first and which(self):
            raise interrupt("while closing")

    def preparing(self, text):
        if "sp_getapplock" in text:
            self.holds_the_run_lock = True
        return prepare(self, text)

    monkeypatch.setattr(LocalSqlConnection, "close", closing)
    monkeypatch.setattr(LocalSqlConnection, "prepareCall", preparing)


# guard -> (the run's settings, whether the lock's release statement is interrupted, which connections'
# closes are)
GUARDS = {
    "releasing the run lock": ({}, True, None),
    "closing the run lock's session": ({}, False, lambda con: getattr(con, "holds_the_run_lock", False)),
    "closing the shared connection": ({"reuse_connection": True}, False, lambda con: True),
}
PRINTED_AWAY = ("Releasing the application lock failed", "Closing the lock's database connection failed")


@pytest.mark.parametrize("failing", [False, True], ids=["run returning", "run failing"])
@pytest.mark.parametrize("interrupt", [KeyboardInterrupt, SystemExit])
@pytest.mark.parametrize("guard", list(GUARDS))
def test_an_interrupt_while_a_run_closes_is_raised_after_every_connection_is_closed(
    ws, monkeypatch, capsys, guard, interrupt, failing
):
    settings, release_interrupted, closes_interrupted = GUARDS[guard]

    def statement_fault(text):
        if release_interrupted and "sp_releaseapplock" in text:
            raise interrupt("while releasing")
        return failing and "sp_alert_Handler" in text  # the run's own error: a failed alert write

    run = IntakeRun("crm", "False", "False", str(FNT), "orders_")
    for name, value in settings.items():
        setattr(run, name, value)
    with ws.activate(), ws.database_faults(fail_statement=statement_fault), monkeypatch.context() as patched:
        if closes_interrupted:
            interrupt_closes(patched, interrupt, closes_interrupted)
        with pytest.raises(IntakeRunError if failing else interrupt):
            run.validate()
    printed = capsys.readouterr().out
    reported = f"Closing the database connections was interrupted ({interrupt.__name__})"
    assert (reported in printed) == failing
    assert not any(away in printed for away in PRINTED_AWAY)  # no interrupt printed as a failed close
    assert "shared database connection" not in printed
    assert ws.sessions().open == 0  # the lock's session and every other one closed
    assert not any(ws.layer_folders(FNT)["Landing"].iterdir())  # the run did its work before closing

    with ws.activate():  # the lock was let go: the next run takes it and finds nothing left to do
        IntakeRun("crm", "False", "False", str(FNT), "orders_").validate()
    rows = ws.metadata.query("SELECT File_Name, Copy_Activity_Status FROM T_File_Deltas")
    assert sorted((r["File_Name"], r["Copy_Activity_Status"]) for r in rows) == [
        (name, "completed") for name in sorted(LANDED)
    ]
