"""The command line and the run summary read back from the metadata database."""

from __future__ import annotations

import json
import os
import shutil
import subprocess
import re
import sys
from collections import Counter
import types
from datetime import datetime, timedelta
from pathlib import Path

import pytest

from local_workspace import create_workspace, open_workspace, run_summary
from local_workspace.cli import demo_catalog, main
from local_workspace.demo import land_demo_files, open_or_create_demo
from local_workspace.runner import run_template
from lw_helpers import SMALL_CONFIG, execute, json_text, register_files, unique_catalog


def _route(connection, job, entries, results):
    records = [
        {
            "File_val_res": r == "Success",
            "File_Name": e["File_Name"],
            "sourcepath": e["File_path"][1:],
            "destinationpath": f"/Volumes/x/{r.lower()}/{e['File_Name']}",
            "File_id": int(e["PK_File_Id"]),
            "result": r,
        }
        for e, r in zip(entries, results)
    ]
    execute(
        connection,
        f"EXEC dbo.[sp_update_log_T_file_deltas_intake] @tracking_id ='{job}-7',@json='{json_text(records)}',"
        "@to_dl_layer ='Bronze',@validation_status ='None',@copy_Activity_status ='completed',@key='IntakeRun',"
        "@ref_tracking_ids=None",
    )
    for record in records:
        if record["result"] == "Error":
            execute(
                connection,
                f"EXEC dbo.[sp_alert_Handler] @Alert_validation_Type ='Intake_Error',@FilenameTemplate_id ='7',"
                f"@remarks=' {record['File_Name']}',@tracking_id='{job}-7',@FK_File_id='{record['File_id']}'",
            )


def test_summary_counts_files_moves_and_alerts_of_the_runs_since_a_time(small_workspace, connection):
    before = datetime.now() - timedelta(seconds=1)
    entries = register_files(connection, 7, "J1", ["a.csv", "b.csv", "c.csv", "d.csv"])
    _route(connection, "J1", entries[:3], ["Success", "Error", "Error"])  # d.csv: the run stopped before its batch
    other = register_files(connection, 8, "J1", ["iot.json"])
    assert other
    summary = run_summary(small_workspace.metadata, 7, before)
    assert (summary.job_run_ids, summary.files_found, summary.moved, summary.alerts) == (
        ("J1",),
        4,
        {"Success": 1, "Error": 2},
        2,
    )
    assert summary.lines()[0] == "template 7: 4 file(s) found; moved: 1 Success, 2 Error, 0 Suspense; 2 alert(s)"
    assert run_summary(small_workspace.metadata, 7, datetime.now() + timedelta(hours=1)).files_found == 0


def test_create_lands_configured_files_and_remove_cleans_up(tmp_path, capsys):
    config = json.loads(json.dumps(SMALL_CONFIG))
    config["catalog"] = unique_catalog()
    config["templates"][0]["files"] = [{"name": "orders_1.csv", "text": "id\n1\n"}]
    config_file = tmp_path / "ws.json"
    config_file.write_text(json.dumps(config))
    folder = tmp_path / "ws"
    assert main(["create", "--folder", str(folder), "--config", str(config_file), "--land"]) == 0
    landed = f"/Volumes/{config['catalog']}/raw/landing/crm/orders_1.csv"
    assert f"landed {landed}" in capsys.readouterr().out
    assert main(["remove", "--folder", str(folder)]) == 0
    assert not folder.exists()
    assert not Path(landed).exists()


def test_cli_errors_are_one_plain_line(tmp_path, capsys):
    assert main(["run", "--folder", str(tmp_path / "nothing"), "--template", "7"]) == 2
    assert capsys.readouterr().err.startswith(f"error: {tmp_path / 'nothing'} does not hold a local workspace")


def test_run_of_an_unknown_template_names_the_known_ones(small_workspace, capsys):
    assert main(["run", "--folder", str(small_workspace.folder), "--template", "70"]) == 2
    assert "no file-name template with FNT id 70 in this workspace (known: 7, 8, 9)" in capsys.readouterr().err


def test_every_demo_template_routes_its_files_as_expected_with_the_built_package(tmp_path):
    pytest.importorskip("my_package.intake", reason="my_package is not built")
    workspace = open_or_create_demo(tmp_path / "demo", unique_catalog())
    try:
        landed = land_demo_files(workspace)
        for template in workspace.config.templates:
            outcome = run_template(workspace, template.fnt_id)
            expected = Counter(f.expected for f in landed if f.fnt_id == template.fnt_id)
            assert outcome.error is None, outcome.lines()
            assert (outcome.summary.files_found, outcome.summary.moved, outcome.summary.alerts) == (
                sum(expected.values()),
                dict(expected),
                expected["Error"],
            ), template.fnt_id
    finally:
        workspace.destroy()


class _FlatIntakeStandIn:
    """A small flat-mode intake written against the cluster interfaces only: discovery, registration,
    delta log, a size check, moves and alerts. It lets the CLI be tried before the real run is built."""

    def __init__(self, SourceSystem, HierarchyFlag, IOTFlag, FNT_ID, FileTemplate):
        self.source, self.fnt, self.prefix = SourceSystem, FNT_ID, FileTemplate

    def validate(self):
        import uuid

        from pyspark.dbutils import DBUtils
        from pyspark.sql import SparkSession

        spark = SparkSession.builder.appName("integrity-tests").getOrCreate()
        dbutils = DBUtils(spark)
        secret = lambda key: dbutils.secrets.get(scope="kelvo-prd-scope", key=key)  # noqa: E731
        from local_workspace import LocalConfidentialClientApplication, active_workspace

        base, scope = active_workspace().config.login_endpoint_base, active_workspace().config.sql_scope
        app = LocalConfidentialClientApplication(
            secret("ZUMA-SPN-ClientId"), secret("ZUMA-SPN-ClientSecret"), base + secret("ZUMA-SPN-TenantId")
        )
        jvm = spark._sc._gateway.jvm
        properties = jvm.java.util.Properties()
        properties.setProperty("accessToken", app.acquire_token_for_client(scopes=[scope])["access_token"])
        url = f"jdbc:sqlserver://{secret('ZUMA-SQLDB-ServerName')};databaseName={secret('ZUMA-SQLDB-DBName')}"
        con = jvm.java.sql.DriverManager.getConnection(url, properties)
        _, layers = execute(con, "select * from T_MST_file_path")
        paths = {k: v for row in layers for k, v in row.items() if v and k.endswith("Path")}
        landing = "/Volumes/" + paths["Landing_Path"].replace("{sourcesystem}", self.source)
        found = [e for e in dbutils.fs.ls(landing) if e.name.startswith(self.prefix)]
        job = str(uuid.uuid4())
        records = [{"CreatedTime": "2026-12-06 09:41:00", "FileName": e.name, "FilePath": e.path[5:]} for e in found]
        _, rows = execute(
            con,
            f"EXEC dbo.sp_insert_T_file_info @json = '{json_text(records)}', @fntid='{self.fnt}' , " f"@jobid='{job}'",
        )
        routing = []
        for row, entry in zip(rows, found):
            result = "Success" if entry.size > 0 else "Error"
            folder = "/Volumes/" + paths[f"{result}_File_Path"].replace("{sourcesystem}", self.source)
            destination = f"{folder}/{self.prefix}/{row['File_Name']}"
            if result == "Error":
                execute(
                    con,
                    f"EXEC dbo.[sp_alert_Handler] @Alert_validation_Type ='Intake_Error',@FilenameTemplate_id"
                    f" ='{self.fnt}',@remarks=' {row['File_Name']}',@tracking_id='{job}-{self.fnt}',"
                    f"@FK_File_id='{row['PK_File_Id']}'",
                )
            dbutils.fs.mv(row["File_path"], destination, recurse=True)
            routing.append(
                {
                    "File_val_res": result == "Success",
                    "File_Name": row["File_Name"],
                    "sourcepath": row["File_path"][1:],
                    "destinationpath": destination,
                    "File_id": int(row["PK_File_Id"]),
                    "result": result,
                }
            )
        execute(
            con,
            f"EXEC dbo.[sp_update_log_T_file_deltas_intake] @tracking_id ='{job}-{self.fnt}',@json="
            f"'{json_text(routing)}',@to_dl_layer ='Bronze',@validation_status ='None',@copy_Activity_status"
            " ='completed',@key='IntakeRun',@ref_tracking_ids=None",
        )


def test_demo_runs_a_template_through_the_stand_ins_and_prints_the_summary(tmp_path, capsys, monkeypatch):
    intake = types.ModuleType("my_package.intake")
    intake.IntakeRun = _FlatIntakeStandIn
    monkeypatch.setitem(sys.modules, "my_package", types.ModuleType("my_package"))
    monkeypatch.setitem(sys.modules, "my_package.intake", intake)
    folder = tmp_path / "demo"
    try:
        # The stand-in checks sizes only, so the .txt file goes to Success against the demo's expectation:
        # the demo says so and fails.
        assert main(["demo", "--folder", str(folder), "--catalog", unique_catalog(), "--template", "1"]) == 1
        out = capsys.readouterr().out
        assert "template 1: 4 file(s) found; moved: 3 Success, 1 Error, 0 Suspense; 1 alert(s)" in out, out
        assert "run completed" in out
        assert re.search(r"^✗ template 1 orders_\S+_004\.txt: expected Error .*, went to Success", out, re.M), out
        assert "3 of 4 file(s) went where expected" in out
        success = open_workspace(folder).layer_folders(1)["Success"]
        assert len(list(success.iterdir())) == 3
    finally:
        if (folder / "workspace.json").exists():
            main(["remove", "--folder", str(folder)])


def test_a_failing_run_is_summarised_with_its_error(small_workspace, capsys, monkeypatch):
    intake = types.ModuleType("my_package.intake")
    intake.IntakeRun = _FlatIntakeStandIn
    monkeypatch.setitem(sys.modules, "my_package", types.ModuleType("my_package"))
    monkeypatch.setitem(sys.modules, "my_package.intake", intake)
    small_workspace.land_file(7, "orders_1.csv", "id\n1\n")
    with small_workspace.database_faults(fail_statement=lambda text: "sp_update_log_T_file_deltas_intake" in text):
        assert main(["run", "--folder", str(small_workspace.folder), "--template", "7"]) == 1
    out = capsys.readouterr().out
    assert "template 7: 1 file(s) found; moved: 0 Success, 0 Error, 0 Suspense; 0 alert(s)" in out
    assert "run failed: com.microsoft.sqlserver.jdbc.SQLServerException: The statement failed (injected fault)" in out


@pytest.fixture
def stand_in_intake(monkeypatch):
    intake = types.ModuleType("my_package.intake")
    intake.IntakeRun = _FlatIntakeStandIn
    monkeypatch.setitem(sys.modules, "my_package", types.ModuleType("my_package"))
    monkeypatch.setitem(sys.modules, "my_package.intake", intake)


@pytest.fixture
def demo_folders(tmp_path):
    """Demo folders of several checkouts; whatever they made is removed afterwards."""
    folders = [tmp_path / name / ".workspaces" / "demo" for name in ("first", "second")]
    yield folders
    for folder in folders:
        if (folder / "workspace.json").exists():
            main(["remove", "--folder", str(folder)])
        shutil.rmtree(Path("/Volumes") / demo_catalog(folder), ignore_errors=True)


# The size-only stand-in sends the demo's .txt file to Success, so each demo below ends with exit code 1
# (one file went elsewhere), not 2 (refused).
def test_the_demos_of_two_checkouts_have_catalogs_of_their_own(demo_folders, stand_in_intake, capsys):
    for folder in demo_folders:
        assert main(["demo", "--folder", str(folder), "--template", "1"]) == 1
        assert (
            f"demo workspace {folder}: new, with the catalog {demo_catalog(folder)} of its own"
            in capsys.readouterr().out
        )
    assert len({demo_catalog(f) for f in demo_folders}) == 2
    assert all((Path("/Volumes") / demo_catalog(f)).is_dir() for f in demo_folders)


def test_a_stale_demo_catalog_is_taken_over(demo_folders, stand_in_intake, capsys):
    folder = demo_folders[0]
    assert main(["demo", "--folder", str(folder), "--template", "1"]) == 1
    catalog = Path("/Volumes") / demo_catalog(folder)
    shutil.rmtree(folder)  # e.g. a fresh clone in the same place: the catalog stays behind
    (catalog / "left_over.csv").write_text("x\n")
    capsys.readouterr()
    assert main(["demo", "--folder", str(folder), "--template", "1"]) == 1
    out = capsys.readouterr().out
    assert f"new, taking over the stale catalog {catalog.name} (its workspace folder {folder} is gone)" in out
    assert "template 1: 4 file(s) found" in out
    assert not (catalog / "left_over.csv").exists()


@pytest.mark.parametrize("owner", ["a live workspace", "no workspace"])
def test_a_demo_never_touches_a_catalog_it_does_not_own(demo_folders, tmp_path, capsys, owner):
    folder = demo_folders[0]
    catalog = Path("/Volumes") / demo_catalog(folder)
    if owner == "a live workspace":
        other = create_workspace(tmp_path / "other", catalog=catalog.name, config=SMALL_CONFIG)
        expected = f"belongs to the workspace in {other.folder}"
    else:
        catalog.mkdir()
        expected = "was not made by a local workspace that recorded itself"
    (catalog / "keep.csv").write_text("x\n")
    try:
        assert main(["demo", "--folder", str(folder), "--template", "1"]) == 2
        assert expected in capsys.readouterr().err
        assert (catalog / "keep.csv").read_text() == "x\n"
        assert not folder.exists()
    finally:
        if owner == "a live workspace":
            other.destroy()


@pytest.mark.slow
def test_the_demo_completes_from_a_second_checkout_while_the_first_has_its_own(demo_folders, tmp_path):
    """The demo command of two copies of this checkout (tracked and new files), in turn,
    each with its own default demo folder, running the built package: the first
    runs one template, the second the whole demo."""
    pytest.importorskip("my_package.intake", reason="my_package is not built")
    import my_package

    root = Path(__file__).resolve().parents[2]
    files = (
        subprocess.run(
            ["git", "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
            cwd=root,
            check=True,
            capture_output=True,
        )
        .stdout.decode()
        .split("\0")
    )
    built = str(Path(my_package.__file__).parents[1])
    for folder in demo_folders:
        checkout = folder.parents[1]
        for name in filter(None, files):
            if (root / name).is_file():
                (checkout / name).parent.mkdir(parents=True, exist_ok=True)
                shutil.copy2(root / name, checkout / name)
        templates = ["--template", "1"] if folder == demo_folders[0] else []
        out = subprocess.run(
            [sys.executable, "-m", "local_workspace", "demo", *templates],
            cwd=checkout,
            capture_output=True,
            text=True,
            env={**os.environ, "PYTHONPATH": f"{checkout}:{built}"},
        )
        assert out.returncode == 0, out.stdout[-2000:] + out.stderr[-2000:]
        assert f"demo workspace {folder}: new, with the catalog {demo_catalog(folder)} of its own" in out.stdout
        assert "=== summary" in out.stdout and "run failed" not in out.stdout
