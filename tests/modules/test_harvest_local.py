"""Discovery against the local workspace: bad entries beside good files, hour
folders that cannot be listed, files that land late, and whole runs of
templates whose names hold the texts the path rules look for."""

import datetime
import os
import time

import pytest

import local_workspace.services.fs
from my_package import registry
from my_package.harvest import RetriveListofFiles
from my_package.pathkit import Dtbaseconnect
from fakes import files_under, run, template, volumes

# Every test runs with dbutils.fs.mv refusing and replacing an existing destination.
pytestmark = [pytest.mark.slow, pytest.mark.usefixtures("mv_onto_existing")]


GOOD = ["orders_001.csv", "orders_002.csv"]


def finder_for(ws, fnt_id, hierarchy):
    """The path and discovery objects of a run, on the active workspace."""
    from pyspark.sql import SparkSession

    from my_package.sqllink import DBconnection

    spark = SparkSession.builder.getOrCreate()
    secrets = ws.secret_store
    dbcon = DBconnection(
        secrets.get("kelvo-prd-scope", "ZUMA-SQLDB-DBName"),
        secrets.get("kelvo-prd-scope", "ZUMA-SQLDB-ServerName"),
        spark,
    )
    t = ws.template(fnt_id)
    paths = Dtbaseconnect(
        dbcon, t.source_system, "Landing", "Bronze", str(fnt_id), t.file_template, "job-1", hierarchy, spark, "False"
    )
    return RetriveListofFiles(
        paths,
        dbcon,
        sourceName=t.source_system,
        source_dl_layer="Landing",
        dest_dl_layer="Bronze",
        HierarchyFlag=hierarchy,
        FNT_ID=str(fnt_id),
        FileTemplate=t.file_template,
        job_run_id="job-1",
        spark1=spark,
    )


def end_of_window():
    return datetime.datetime.now().strftime("%Y-%m-%d %H:00:00")


def lstat_time(path):
    return time.strftime("%Y-%m-%d %H:%M:%S", time.localtime(os.lstat(path).st_ctime))


def dangling_link(landing):
    os.symlink(landing / "nowhere.csv", landing / "orders_link.csv")


def name_not_utf8(landing):
    open(os.fsencode(landing) + b"/orders_\xff.csv", "w").close()


def dbfs_in_the_name(landing):
    (landing / "orders_dbfs:x.csv").write_text("id\n1\n")


def link_to_a_file_outside(landing):
    os.symlink("/dev/null", landing / "orders_outside.csv")


@pytest.mark.parametrize(
    "land_bad_item, also_recorded, problem",
    [
        (dangling_link, [], ("orders_link.csv", "it is a symbolic link whose target does not exist")),
        (
            name_not_utf8,
            [],
            (
                "orders_\\xff.csv",
                "its name is not valid UTF-8 text, so the database cannot " "record it; rename the file",
            ),
        ),
        (dbfs_in_the_name, ["orders_dbfs:x.csv"], None),
        (link_to_a_file_outside, ["orders_outside.csv"], None),  # recorded as the link, routed by the run
    ],
)
def test_flat_discovery_takes_the_good_files_beside_a_bad_entry(workspace, land_bad_item, also_recorded, problem):
    ws = workspace(template(5, source_system="camVolumes"))
    for name in GOOD:
        ws.land_file(5, name, "id\n1\n")
    landing = ws.layer_folders(5)["Landing"]
    land_bad_item(landing)
    finder = finder_for(ws, 5, "False")

    records = finder.fn_Retrieve_list_of_files(end_of_window())

    assert sorted(r["FileName"] for r in records) == sorted(GOOD + also_recorded)
    for record in records:
        assert record["FilePath"] == f"{landing}/{record['FileName']}"
        assert record["CreatedTime"] == lstat_time(record["FilePath"])
    expected = (
        [] if problem is None else [{"step": "discovery", "item": f"{landing}/{problem[0]}", "message": problem[1]}]
    )
    assert finder.discovery_problems == expected
    assert finder.discovery_error is None


def test_a_run_routes_the_files_of_a_source_system_named_camVolumes(workspace):
    ws = workspace(template(5, source_system="camVolumes", fv_needed=False, attributes=[]))
    names = ["orders_001.csv", "orders_dbfs:x.csv"]
    for name in names:
        ws.land_file(5, name, "id\n1\n")

    run(ws, 5)
    run(ws, 5)

    assert files_under(volumes(ws, "bronze/success/camVolumes/orders_")) == names
    assert files_under(volumes(ws, "raw/landing/camVolumes")) == []


def set_pickup_time(ws, fnt_id, when):
    ws.metadata.execute(
        "UPDATE T_META_File_Standard_Schema SET LastFilePickup_Ts = ? WHERE FNT_Id = ?",
        (when.strftime("%Y-%m-%d %H:%M:%S"), fnt_id),
    )


def pickup_time(ws, fnt_id):
    (row,) = ws.metadata.query("SELECT LastFilePickup_Ts FROM T_META_File_Standard_Schema WHERE FNT_Id = ?", [fnt_id])
    return row["LastFilePickup_Ts"]


def test_an_hour_folder_that_cannot_be_listed_is_reported_and_keeps_the_pickup_time(workspace, monkeypatch):
    ws = workspace(template(9, hierarchy=True, fv_needed=False, attributes=[]))
    refused = ws.land_file(9, "orders_early.csv", "id\n1\n", hours_ago=1).parent
    ws.land_file(9, "orders_now.csv", "id\n2\n")
    this_hour = datetime.datetime.now().replace(minute=0, second=0, microsecond=0)
    set_pickup_time(ws, 9, this_hour - datetime.timedelta(hours=3))
    listing = local_workspace.services.fs.FileSystemService.ls

    def ls(self, path):  # the hour folder is there but cannot be read, as without access
        if str(path).rstrip("/").endswith(str(refused)):
            raise PermissionError(f"Permission denied: {path}")
        return listing(self, path)

    monkeypatch.setattr(local_workspace.services.fs.FileSystemService, "ls", ls)

    finder = finder_for(ws, 9, "True")
    records = finder.fn_Retrieve_list_of_files(end_of_window())
    assert [r["FileName"] for r in records] == ["orders_now.csv"]
    assert finder.discovery_problems == [
        {
            "step": "discovery",
            "item": str(refused),
            "message": f"the hour folder cannot be listed: Permission denied: {refused}",
        }
    ]
    assert f"under {ws.layer_folders(9)['Landing']} could not be picked up for template 9" in finder.discovery_error

    kept = pickup_time(ws, 9)
    try:
        run(ws, 9, hierarchy="True")
    except Exception as error:  # a run that met a discovery problem names it
        assert str(refused) in str(error)
    assert pickup_time(ws, 9) == kept
    assert files_under(volumes(ws, "bronze/success/src9/orders_")) == ["orders_now.csv"]

    monkeypatch.setattr(local_workspace.services.fs.FileSystemService, "ls", listing)
    run(ws, 9, hierarchy="True")
    assert files_under(volumes(ws, "bronze/success/src9/orders_")) == ["orders_early.csv", "orders_now.csv"]
    assert pickup_time(ws, 9) != kept


@pytest.mark.parametrize("lookback, picked_up", [(None, True), (0, False)])
def test_a_file_that_lands_in_an_hour_already_listed_is_picked_up_by_a_later_run(
    workspace, monkeypatch, lookback, picked_up
):
    if lookback is not None:
        monkeypatch.setattr(registry.databasereaders, "lookback_hours", lookback)
    ws = workspace(template(11, hierarchy=True, fv_needed=False, attributes=[]))
    ws.land_file(11, "orders_001.csv", "id\n1\n", hours_ago=2)
    run(ws, 11, hierarchy="True")  # lists up to this hour; the pickup time becomes this hour

    ws.land_file(11, "orders_late.csv", "id\n2\n", hours_ago=2)  # into the hour listed before
    run(ws, 11, hierarchy="True")

    success = files_under(volumes(ws, "bronze/success/src11/orders_"))
    landing = files_under(volumes(ws, "raw/landing/src11"))
    assert (success, landing) == (
        (["orders_001.csv", "orders_late.csv"], []) if picked_up else (["orders_001.csv"], ["orders_late.csv"])
    )
