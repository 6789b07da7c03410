"""Whole intake runs against the local workspace: routing, logs, alerts, pickup
time, and what happens to files when something fails midway."""

import os
import uuid
from pathlib import Path

import pytest

from local_workspace import after, create_workspace
from my_package.intake import IntakeRun

pytestmark = pytest.mark.slow

CSV_CHECKS = [
    {"name": "size", "datatype": "int", "validation_type": "gt_0"},
    {"name": "filetype", "datatype": "string", "validation_type": "Within_domain"},
]


def template(fnt_id, **extra):
    base = {"fnt_id": fnt_id, "source_system": f"src{fnt_id}", "file_template": "orders_",
            "file_type": "csv", "batch_size": 2, "fv_needed": True, "attributes": CSV_CHECKS}
    return {**base, **extra}


@pytest.fixture
def workspace(tmp_path):
    """Makes an active workspace with the given templates; removed afterwards."""
    made = []

    def make(*templates):
        catalog = f"t_{uuid.uuid4().hex[:10]}"
        ws = create_workspace(tmp_path / catalog, catalog=catalog,
                              config={"catalog": catalog, "templates": list(templates)})  # standard layer folders
        made.append((ws, ws.activate()))
        return ws

    yield make
    for ws, activation in reversed(made):
        activation.deactivate()
        ws.destroy()


def run(ws, fnt_id, hierarchy="False"):
    t = ws.template(fnt_id)
    IntakeRun(t.source_system, hierarchy, "False", str(fnt_id), t.file_template).validate()


def files_under(folder):
    return sorted(p.name for p in Path(folder).rglob("*") if p.is_file())


def volumes(ws, *parts):
    return Path("/Volumes", ws.config.catalog, *parts)


def test_a_run_routes_logs_and_alerts_every_file(workspace, capsys):
    ws = workspace(template(7))
    ws.land_file(7, "orders_001.csv", "id\n1\n")
    ws.land_file(7, "orders_002.csv", "")           # size 0 fails
    ws.land_file(7, "orders_003.txt", "id\n3\n")    # wrong type fails
    ws.land_file(7, "invoices_001.csv", "id\n4\n")  # another template's file stays

    run(ws, 7)

    assert files_under(volumes(ws, "bronze/success/src7/orders_")) == ["orders_001.csv"]
    assert files_under(volumes(ws, "bronze/error/src7/orders_")) == ["orders_002.csv", "orders_003.txt"]
    assert files_under(volumes(ws, "raw/landing/src7")) == ["invoices_001.csv"]
    routed = ws.metadata.query("SELECT File_Name, Routing_Result, Copy_Activity_Status FROM T_File_Deltas ORDER BY File_Name")
    assert [(r["File_Name"], r["Routing_Result"], r["Copy_Activity_Status"]) for r in routed] == [
        ("orders_001.csv", "Success", "completed"), ("orders_002.csv", "Error", "completed"),
        ("orders_003.txt", "Error", "completed")]
    alerts = ws.metadata.query("SELECT Remarks, Alert_Validation_Type FROM T_Alerts ORDER BY Remarks")
    assert [(a["Remarks"], a["Alert_Validation_Type"]) for a in alerts] == [
        (" orders_002.csv", "Intake_Error"), (" orders_003.txt", "Intake_Error")]
    failed = ws.metadata.query("SELECT File_Attribute_Name FROM T_File_Attribute_Details WHERE Validation_Status = 0 ORDER BY 1")
    assert [f["File_Attribute_Name"] for f in failed] == ["filetype", "size"]


HOSTILE = ["it's.csv", "x'); DROP TABLE T_File_Info;--.csv", "with space.csv", "ünïcødé_名前.csv", "a:b.csv"]


def test_hostile_file_names_go_through_like_any_other(workspace):
    ws = workspace(template(8, file_template=""))
    for name in HOSTILE:
        ws.land_file(8, name, "id\n1\n")

    run(ws, 8)

    assert files_under(volumes(ws, "bronze/success/src8")) == sorted(HOSTILE)
    registered = ws.metadata.query("SELECT File_Name FROM T_File_Info ORDER BY File_Name")
    assert [r["File_Name"] for r in registered] == sorted(HOSTILE)


def test_a_database_failure_midway_keeps_every_file_and_a_second_run_finishes(workspace):
    ws = workspace(template(9))
    names = [f"orders_{i:03}.csv" for i in range(5)]
    for name in names:
        ws.land_file(9, name, "id\n1\n")

    # The second batch's delta-log insert is refused.
    with ws.database_faults(fail_statement=after(1, lambda text: "sp_insert_T_file_deltas_new" in text)):
        with pytest.raises(Exception):
            run(ws, 9)

    success = volumes(ws, "bronze/success/src9/orders_")
    assert files_under(success) == names[:2]
    assert files_under(volumes(ws, "raw/landing/src9")) == names[2:]

    run(ws, 9)

    assert files_under(success) == names
    assert files_under(volumes(ws, "raw/landing/src9")) == []
    moves = ws.metadata.query("SELECT File_Name FROM T_File_Deltas WHERE Copy_Activity_Status = 'completed'")
    assert sorted(m["File_Name"] for m in moves) == names  # each file moved once


def test_an_existing_destination_is_never_overwritten(workspace):
    ws = workspace(template(10, fv_needed=False, attributes=[]))
    ws.land_file(10, "orders_001.csv", "new content")
    run(ws, 10)
    ws.land_file(10, "orders_001.csv", "second delivery")

    with pytest.raises(FileExistsError, match="orders_001.csv"):
        run(ws, 10)

    assert (volumes(ws, "raw/landing/src10") / "orders_001.csv").read_text() == "second delivery"
    moved, = Path(volumes(ws, "bronze/success/src10/orders_")).rglob("orders_001.csv")
    assert moved.read_text() == "new content"


def test_a_hierarchy_template_advances_its_pickup_time_only_after_a_good_discovery(workspace):
    ws = workspace(template(11, hierarchy=True))
    ws.land_file(11, "orders_001.csv", "id\n1\n", hours_ago=1)
    ws.land_file(11, "orders_002.csv", "id\n2\n")

    run(ws, 11, hierarchy="True")
    first = ws.metadata.query("SELECT LastFilePickup_Ts FROM T_META_File_Standard_Schema WHERE FNT_Id = 11")[0]
    assert first["LastFilePickup_Ts"] is not None
    assert files_under(volumes(ws, "bronze/success/src11/orders_")) == ["orders_001.csv", "orders_002.csv"]

    earlier = "2026-01-01 00:00:00"
    ws.metadata.execute("UPDATE T_META_File_Standard_Schema SET LastFilePickup_Ts = ? WHERE FNT_Id = 11", (earlier,))
    landing = volumes(ws, "raw/landing/src11")
    os.rename(landing, str(landing) + "_away")  # the landing folder cannot be listed
    try:
        run(ws, 11, hierarchy="True")
    finally:
        os.rename(str(landing) + "_away", landing)
    again = ws.metadata.query("SELECT LastFilePickup_Ts FROM T_META_File_Standard_Schema WHERE FNT_Id = 11")[0]
    assert str(again["LastFilePickup_Ts"]) == earlier


def test_corrupt_media_follow_their_attribute_rules_and_nothing_is_lost(workspace):
    video_checks = [{"name": "videoduration", "datatype": "int", "validation_type": "duration_gt_0"}]
    image_checks = [{"name": "imgresolution", "datatype": "string", "validation_type": "(300,300)"}]
    ws = workspace(template(12, file_template="vid_", file_type="mp4", attributes=video_checks),
                   template(13, file_template="img_", file_type="png", attributes=image_checks))
    ws.land_file(12, "vid_broken.mp4", b"not a video")
    ws.land_file(13, "img_broken.png", b"not an image")

    run(ws, 12)  # an unreadable video has duration 0: it fails validation and is routed to Error
    assert files_under(volumes(ws, "bronze/error/src12/vid_")) == ["vid_broken.mp4"]

    with pytest.raises(Exception, match="img_broken.png"):  # an unreadable image ends the run
        run(ws, 13)
    assert files_under(volumes(ws, "raw/landing/src13")) == ["img_broken.png"]


def test_template_zero_goes_to_suspense(workspace):
    ws = workspace(template(0, fv_needed=False, attributes=[]))
    ws.land_file(0, "orders_001.csv", "id\n1\n")
    run(ws, 0)
    assert files_under(volumes(ws, "bronze/suspense/src0/orders_")) == ["orders_001.csv"]
