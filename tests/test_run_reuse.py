"""The reuse settings of a run (IntakeRun.reuse_file_params, reuse_connection, reuse_file_status), in
whole local runs: the same files, log rows and printed lines as a run without them, fewer round trips."""

import os
import re
import uuid
from pathlib import Path

import pytest

from local_workspace import create_workspace
from my_package.intake import IntakeRun
from my_package.pathkit import Dtbaseconnect

pytestmark = pytest.mark.slow

FNT_ID = 51
CHECKS = [
    {"name": "size", "datatype": "int", "validation_type": "gt_0"},
    {"name": "createdtime", "datatype": "datetime", "validation_type": "within_5_days"},
    {"name": "modifiedtime", "datatype": "datetime", "validation_type": "within_5_days"},
    {"name": "filetype", "datatype": "string", "validation_type": "Within_domain"},
]
PARTITION = "/2030/01/01/00/"
ALL = ("reuse_file_params", "reuse_connection", "reuse_file_status")

DELTAS = """SELECT FK_File_Id, File_Name, Routing_Result, File_Val_Res, Destination_Path, Validation_Status,
                   Copy_Activity_Status FROM T_File_Deltas ORDER BY FK_File_Id"""
ALERTS = "SELECT FK_File_Id, Alert_Validation_Type, Remarks FROM T_Alerts ORDER BY PK_Alert_Id"
ATTRIBUTES = """SELECT FK_File_Id, File_Attribute_Name, File_Attribute_Value, Validation_Status
                FROM T_File_Attribute_Details ORDER BY PK_File_Attribute_Detail_Id"""


def land(ws):
    """Good files, an empty file (fails "gt_0"), a folder and a link (never followed), over three batches."""
    for i in range(4):
        ws.land_file(FNT_ID, f"orders_{i}.csv", f"id\n{i}\n")
    ws.land_file(FNT_ID, "orders_empty.csv", b"")
    landing = Path(ws.layer_folders(FNT_ID)["Landing"])
    (landing / "orders_folder.csv").mkdir()
    (landing / "orders_folder.csv" / "part.csv").write_bytes(b"id\n1\n")
    os.symlink(landing / "orders_0.csv", landing / "orders_link.csv")


def outcome(tmp_path, settings):
    catalog = f"t_{uuid.uuid4().hex[:10]}"
    config = {
        "catalog": catalog,
        "templates": [
            {
                "fnt_id": FNT_ID,
                "source_system": "crm",
                "file_template": "orders_",
                "file_type": "csv",
                "batch_size": 3,
                "fv_needed": True,
                "attributes": CHECKS,
            }
        ],
    }
    ws = create_workspace(tmp_path / catalog, catalog=catalog, config=config)
    try:
        land(ws)
        run = IntakeRun("crm", "False", "False", str(FNT_ID), "orders_")
        for name in settings:
            setattr(run, name, True)
        raised = None
        with ws.activate(), ws.platform_latency() as costs:
            try:
                run.validate()
            except Exception as error:  # the link's alert makes the run raise: part of the outcome
                raised = normalised(catalog, f"{type(error).__name__}: {error}")
        booked = costs.booked()
        folders = ws.layer_folders(FNT_ID)
        return {
            "raised": raised,
            "files": {
                layer: sorted(str(p.relative_to(folders[layer])) for p in Path(folders[layer]).rglob("*"))
                for layer in ("Landing", "Success", "Error")
            },
            "deltas": rows(ws, catalog, DELTAS),
            "alerts": rows(ws, catalog, ALERTS),
            "attributes": rows(ws, catalog, ATTRIBUTES),
            "sessions_open": ws.sessions().open,
        }, (booked["statement"].calls, booked["connection"].calls)
    finally:
        ws.destroy()


def rows(ws, catalog, sql):
    """Rows as text, without the catalog's name and the files' times (the two runs land apart)."""
    return [tuple(normalised(catalog, str(v)) for v in row.values()) for row in ws.metadata.query(sql)]


def normalised(catalog, text):
    text = text.replace(catalog, "CAT")
    text = re.sub(r"[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}", "UUID", text)
    text = re.sub(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d(\.\d+)?", "TIME", text)
    text = re.sub(r"^\d{10}\.\d+$", "EPOCH", text, flags=re.M)  # a file's raw ctime
    return re.sub(r"modificationTime=\d+", "modificationTime=MS", text).splitlines()


@pytest.fixture(autouse=True)
def fixed_partition(monkeypatch):
    monkeypatch.setattr(Dtbaseconnect, "fn_put_datepartition", lambda self: PARTITION)


@pytest.mark.parametrize("settings", [(name,) for name in ALL] + [ALL], ids=lambda s: "+".join(s))
def test_reuse_keeps_outcomes_logs_and_printed_lines_and_asks_less(tmp_path, capsys, settings):
    capsys.readouterr()
    plain, (plain_statements, plain_connections) = outcome(tmp_path, ())
    plain_printed = capsys.readouterr().out.splitlines()
    reused, (statements, connections) = outcome(tmp_path, settings)
    reused_printed = capsys.readouterr().out.splitlines()

    assert reused == plain
    assert plain["sessions_open"] == 0
    catalogs = set(re.findall(r"t_[0-9a-f]{10}", "\n".join(plain_printed + reused_printed)))
    assert len(catalogs) == 2

    def same_text(lines):
        text = "\n".join(lines)
        for catalog in catalogs:
            text = text.replace(catalog, "CAT")
        return normalised("CAT", text)

    assert same_text(reused_printed) == same_text(plain_printed)
    validated = 6  # each validator reads the file parameters; the link gets none
    assert statements == plain_statements - (validated if "reuse_file_params" in settings else 0)
    assert connections == (1 if "reuse_connection" in settings else plain_connections)


@pytest.mark.parametrize("name", ALL)
@pytest.mark.parametrize("value", ["True", 1, None])
def test_a_reuse_setting_that_is_not_a_bool_is_refused_by_name_before_anything_is_touched(name, value):
    run = IntakeRun("crm", "False", "False", "7", "orders_")
    setattr(run, name, value)
    # No workspace is active: anything the run touched first would fail otherwise.
    with pytest.raises(TypeError, match=re.escape(f"IntakeRun.{name} must be True or False, not ")):
        run.validate()
