"""The command line and the run summary read back from the metadata database."""

from __future__ import annotations

import json
from datetime import datetime, timedelta
from pathlib import Path

import pytest

from local_workspace import run_summary
from local_workspace.cli import main
from lw_helpers import SMALL_CONFIG, execute, json_text, register_files, unique_catalog


def _route(connection, job, entries, results):
    records = [
        {"File_val_res": r == "Success", "File_Name": e["File_Name"], "sourcepath": e["File_path"][1:],
         "destinationpath": f"/Volumes/x/{r.lower()}/{e['File_Name']}", "File_id": int(e["PK_File_Id"]), "result": r}
        for e, r in zip(entries, results)
    ]  # fmt: skip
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


def test_summary_counts_files_moves_and_alerts_of_the_runs_since_a_time(workspace, connection):
    before = datetime.now() - timedelta(seconds=1)
    entries = register_files(connection, 7, "J1", ["a.csv", "b.csv", "c.csv", "d.csv"])
    _route(connection, "J1", entries[:3], ["Success", "Error", "Error"])  # d.csv: the run stopped before its batch
    other = register_files(connection, 8, "J1", ["iot.json"])
    assert other
    summary = run_summary(workspace.metadata, 7, before)
    assert (summary.job_run_ids, summary.files_found, summary.moved, summary.alerts) == (
        ("J1",), 4, {"Success": 1, "Error": 2}, 2,
    )  # fmt: skip
    assert summary.lines()[0] == "template 7: 4 file(s) found; moved: 1 Success, 2 Error, 0 Suspense; 2 alert(s)"
    assert run_summary(workspace.metadata, 7, datetime.now() + timedelta(hours=1)).files_found == 0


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


def test_run_of_an_unknown_template_names_the_known_ones(workspace, capsys):
    assert main(["run", "--folder", str(workspace.folder), "--template", "70"]) == 2
    assert "no file-name template with FNT id 70 in this workspace (known: 7, 8, 9)" in capsys.readouterr().err


def test_demo_end_to_end_with_the_built_package(tmp_path, capsys):
    pytest.importorskip("my_package.intake", reason="my_package is not built")
    folder = tmp_path / "demo"
    catalog = unique_catalog()
    try:
        code = main(["demo", "--folder", str(folder), "--catalog", catalog, "--template", "1"])
        out = capsys.readouterr().out
        assert "template 1: 4 file(s) found; moved: 2 Success, 2 Error, 0 Suspense; 2 alert(s)" in out, out
        assert code == 0
    finally:
        if (folder / "workspace.json").exists():
            main(["remove", "--folder", str(folder)])
