"""Whole intake runs against a local workspace that behaves as the platform does: procedures that
report update counts before their rows, a capped number of database sessions, transient
failovers, and notebooks on dedicated and standard access mode clusters."""

import functools
import sys
from pathlib import Path

import pytest

from fakes import template as base_template
from fakes import unique_catalog
from local_workspace import after, create_workspace
from my_package.intake import IntakeRun
from my_package.sqllink import DBconnection

pytestmark = pytest.mark.slow

CHECKS = [{"name": "size", "datatype": "int", "validation_type": "gt_0"}]
# batches of ten, files checked by size only
template = functools.partial(base_template, batch_size=10, attributes=CHECKS)


@pytest.fixture
def workspace(workspace, mv_onto_existing):
    """Makes an active workspace of one template whose database reports update counts and caps sessions."""

    def make(tmpl, session_limit=10, profile="job"):
        settings = {"update_counts": True, "session_limit": session_limit}
        return workspace(tmpl, profile=profile, database_settings=settings)

    return make


@pytest.fixture
def quick_retries(monkeypatch):
    monkeypatch.setattr(DBconnection, "retry_base_delay", 0.001)
    monkeypatch.setattr(DBconnection, "retry_max_delay", 0.002)


def run(ws, fnt_id):
    t = ws.template(fnt_id)
    IntakeRun(t.source_system, "False", "False", str(fnt_id), t.file_template).validate()


def moved(ws, fnt_id, outcome="success"):
    folder = Path("/Volumes", ws.catalog, "bronze", outcome, f"src{fnt_id}", "orders_")
    return sorted(p.name for p in folder.rglob("*") if p.is_file())


def test_fifty_batches_run_under_a_limit_of_ten_sessions(workspace, quick_retries):
    ws = workspace(template(21, batch_size=1), session_limit=10)
    names = [f"orders_{i:03}.csv" for i in range(50)]
    for name in names:
        ws.land_file(21, name, "id\n1\n")
    sessions = ws.sessions()
    sessions.reset_peak()

    run(ws, 21)

    assert moved(ws, 21) == names  # registration read its rows past the procedure's update count
    assert len(ws.metadata.query("SELECT PK_File_Id FROM T_File_Info")) == 50
    assert sessions.open == 0  # every object's connection was closed
    assert sessions.peak <= 7  # five for the run, one holding its lock, one for the batch being processed


def test_a_run_that_fails_midway_closes_its_sessions(workspace):
    ws = workspace(template(22, batch_size=1))
    for i in range(3):
        ws.land_file(22, f"orders_{i}.csv", "id\n1\n")
    with ws.database_faults(fail_statement=after(1, lambda text: "sp_insert_T_file_deltas_new" in text)):
        with pytest.raises(Exception, match="injected fault"):  # in the second batch
            run(ws, 22)
    assert ws.sessions().open == 0


def test_a_run_survives_a_failover_on_connect_and_on_a_read(workspace, quick_retries, capsys):
    ws = workspace(template(23))
    ws.land_file(23, "orders_001.csv", "id\n1\n")

    with ws.database_faults(transient_connect=[40613], transient_read=[40501]):
        run(ws, 23)

    assert moved(ws, 23) == ["orders_001.csv"]
    out = capsys.readouterr().out
    assert "Transient database error 40613 while opening a database connection (attempt 1 of 5)" in out
    assert "Transient database error 40501 while reading from the database (attempt 1 of 5)" in out
    assert ws.sessions().open == 0


def test_a_write_that_fails_transiently_is_sent_again_and_writes_its_rows_once(workspace, quick_retries, capsys):
    ws = workspace(template(24))
    ws.land_file(24, "orders_001.csv", "id\n1\n")

    inserts = []

    def fail_delta_insert(text):
        if "sp_insert_T_file_deltas_new" in text:
            inserts.append(text)
            return 40613 if len(inserts) == 1 else None
        return None

    with ws.database_faults(transient_write=fail_delta_insert):
        run(ws, 24)

    assert len(inserts) == 2
    assert "Transient database error 40613 while writing to the database (attempt 1 of 5)" in capsys.readouterr().out
    assert len(moved(ws, 24)) == 1 and len(ws.metadata.query("SELECT * FROM T_File_Deltas")) == 1


def test_a_notebook_on_a_dedicated_cluster_takes_dbutils_from_the_notebook_shell(workspace):
    ws = workspace(template(25), profile="dedicated")
    ws.land_file(25, "orders_001.csv", "id\n1\n")
    from IPython import get_ipython

    notebook_dbutils = get_ipython().user_ns["dbutils"]
    with pytest.raises(ImportError):
        from pyspark.dbutils import DBUtils  # noqa: F401
    assert DBconnection("db", "srv", None).get_dbutils() is notebook_dbutils
    assert Path("/dbfs/Volumes", ws.catalog, "raw").is_dir()  # the host link of a dedicated cluster

    run(ws, 25)

    assert moved(ws, 25) == ["orders_001.csv"]


def test_the_dedicated_profile_puts_everything_back_when_it_ends(tmp_path):
    catalog = unique_catalog()
    ws = create_workspace(tmp_path / catalog, catalog=catalog, config={"catalog": catalog})
    before = sys.modules.get("IPython")
    try:
        with ws.activate(profile="dedicated"):
            assert Path("/dbfs/Volumes", catalog).is_symlink()
        assert not Path("/dbfs/Volumes", catalog).exists()
        assert sys.modules.get("IPython") is before
        from pyspark.dbutils import DBUtils  # importable again

        assert DBUtils is not None
    finally:
        ws.destroy()


def test_a_notebook_on_a_standard_access_mode_cluster_stops_before_touching_anything(workspace):
    ws = workspace(template(26), profile="standard")
    ws.land_file(26, "orders_001.csv", "id\n1\n")
    ws.sessions().reset_peak()

    with pytest.raises(RuntimeError, match=r"needs a cluster in dedicated \(single user\) access mode"):
        run(ws, 26)

    assert ws.sessions().peak == 0
    assert (Path("/Volumes", ws.catalog, "raw/landing/src26") / "orders_001.csv").exists()
