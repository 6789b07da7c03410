"""The reuse settings of a run (IntakeRun.reuse_file_params, reuse_connection, reuse_file_status), in
whole local runs: the same files, log rows and printed lines as a run without them, fewer round trips.
And the recommended cluster settings (the three with moves and status calls side by side) against the
sequential run, with those calls finishing out of order."""

import json
import os
import re
import uuid
from pathlib import Path

import pytest

from fakes import run_with_stat_model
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


def validate_here(ws, settings):
    """Runs the template in this process with the given settings; what it raised, as text, or None."""
    run = IntakeRun("crm", "False", "False", str(FNT_ID), "orders_")
    for name, value in settings.items():
        setattr(run, name, value)
    with ws.activate():
        try:
            run.validate()
        except Exception as error:  # the link's alert makes the run raise: part of the outcome
            return f"{type(error).__name__}: {error}"
    return None


def outcome(tmp_path, settings, validate=validate_here):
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
        with ws.platform_latency() as costs:
            raised = validate(ws, settings)
        raised = raised and normalised(catalog, raised)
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
    plain, (plain_statements, plain_connections) = outcome(tmp_path, {})
    plain_printed = capsys.readouterr().out.splitlines()
    reused, (statements, connections) = outcome(tmp_path, dict.fromkeys(settings, True))
    reused_printed = capsys.readouterr().out.splitlines()

    assert reused == plain
    assert plain["sessions_open"] == 0
    assert same_text(reused_printed) == same_text(plain_printed)
    validated = 6  # each validator reads the file parameters; the link gets none
    assert statements == plain_statements - (validated if "reuse_file_params" in settings else 0)
    assert connections == (1 if "reuse_connection" in settings else plain_connections)


def same_text(lines):
    """Printed lines without the runs' catalogs, identifiers, times and the brief summary's seconds."""
    text = re.sub(r"\bt_[0-9a-f]{10}\b", "CAT", "\n".join(lines))
    return [re.sub(r"seconds \d+\.\d$", "seconds S", line) for line in normalised("CAT", text)]


# A run in a child process whose status calls under /Volumes each wait a random 0 to 3 ms (the stat
# model, preloaded) and whose moves each wait a random 0 to 10 ms: side by side, they finish in no
# set order. Prints the run's lines, then what it raised as the last line (JSON).
DELAYED_RUN = r"""
import ctypes, json, os, random, sys, time
from local_workspace import open_workspace
from my_package.intake import IntakeRun
from my_package.pathkit import Dtbaseconnect

folder, fnt_id, partition, settings = sys.argv[1:]
Dtbaseconnect.fn_put_datepartition = lambda self: partition
model = ctypes.CDLL(os.environ["STAT_MODEL"])
model.stat_model_set.argtypes = model.stat_model_jitter.argtypes = [ctypes.c_double]
rng = random.Random(7)

def slow_move(source, destination):
    time.sleep(rng.random() / 100)
    return False

run = IntakeRun("crm", "False", "False", fnt_id, "orders_")
for name, value in json.loads(settings).items():
    setattr(run, name, value)
ws = open_workspace(folder)
raised = None
model.stat_model_set(0.0)
model.stat_model_jitter(3.0)
with ws.activate(), ws.database_faults(fail_move=slow_move):
    try:
        run.validate()
    except Exception as error:
        raised = f"{type(error).__name__}: {error}"
model.stat_model_off()
print(json.dumps(raised))
"""


RECOMMENDED = {"move_workers": 8, **dict.fromkeys(ALL, True)}


@pytest.mark.parametrize("progress", ["full", "brief"])
def test_recommended_settings_keep_the_sequential_outcome_with_calls_finishing_out_of_order(
    tmp_path, capsys, stat_model, progress
):
    def validate_in_child(ws, settings):
        *printed, raised = run_with_stat_model(
            DELAYED_RUN, [str(ws.folder), str(FNT_ID), PARTITION, json.dumps(settings)], stat_model
        )
        print("\n".join(printed))
        return json.loads(raised)

    capsys.readouterr()
    runs = {}
    for name, settings in (("sequential", {}), ("recommended", RECOMMENDED)):
        done, _ = outcome(tmp_path, {"progress": progress, **settings}, validate_in_child)
        runs[name] = done, same_text(capsys.readouterr().out.splitlines())

    (sequential, sequential_printed), (recommended, recommended_printed) = runs["sequential"], runs["recommended"]
    assert recommended == sequential
    assert recommended_printed == sequential_printed
    assert sequential["raised"] and sequential["files"]["Landing"] == []  # the link's alert; every file placed


@pytest.mark.parametrize("name", ALL)
@pytest.mark.parametrize("value", ["True", 1, None])
def test_a_reuse_setting_that_is_not_a_bool_is_refused_by_name_before_anything_is_touched(name, value):
    run = IntakeRun("crm", "False", "False", "7", "orders_")
    setattr(run, name, value)
    # No workspace is active: anything the run touched first would fail otherwise.
    with pytest.raises(TypeError, match=re.escape(f"IntakeRun.{name} must be True or False, not ")):
        run.validate()
