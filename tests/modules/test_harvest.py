"""RetriveListofFiles: flat and hierarchy discovery, and its guarded failures."""

import datetime
import os
import sys
import time
import types

import pytest

import my_package.harvest as harvest
from fakes import FakeDbutils, FakeEntry, FakeProvider
from my_package.harvest import RetriveListofFiles

ROOT = "/Volumes/main/raw/landing/crm"
LAYER_PATHS = {"Landing": ROOT, "Success": "/Volumes/s"}
END = "2026-12-06 10:00:00"


class FakeSpark:
    def __init__(self, dbutils):
        self.dbutils = dbutils


@pytest.fixture(autouse=True)
def runtime_dbutils(monkeypatch):
    """pyspark.dbutils whose DBUtils(spark) is the fake dbutils the session carries."""
    module = types.ModuleType("pyspark.dbutils")
    module.DBUtils = lambda spark: spark.dbutils
    monkeypatch.setitem(sys.modules, "pyspark.dbutils", module)


class FakePaths:
    """The path object: layer folders and the window listing."""

    def __init__(self, paths):
        self.paths = paths
        self.listings = []

    def func_get_paths(self):
        if isinstance(self.paths, Exception):
            raise self.paths
        return self.paths

    def fn_get_list_of_paths(self, path, start, end):
        self.listings.append((path, start, end))
        return [{"CreatedTime": "t", "FileName": "f", "FilePath": "p"}]


@pytest.fixture
def make_finder(lines):
    def make(paths=LAYER_PATHS, dbutils=None, answers=None, flag="False", fnt_id=7, template="orders_"):
        finder = RetriveListofFiles(
            FakePaths(paths),
            FakeProvider(answers),
            sourceName="crm",
            source_dl_layer="Landing",
            dest_dl_layer="Bronze",
            HierarchyFlag=flag,
            FNT_ID=fnt_id,
            FileTemplate=template,
            job_run_id="job-1",
            spark1=FakeSpark(dbutils or FakeDbutils()),
        )
        lines()  # drop the constructor's lines
        return finder

    return make


class RecordingReader:
    made = []

    def __init__(self, *args):
        RecordingReader.made.append(args)
        self.calls = []

    def fn_get_hierarchypath(self, end_date, rootpath):
        self.calls.append((end_date, rootpath))
        return ["from the reader"]


def test_constructor_builds_its_reader_and_hands_it_the_path_object(monkeypatch, lines):
    monkeypatch.setattr(harvest, "databasereaders", RecordingReader)
    RecordingReader.made = []
    dbutils, paths, provider = FakeDbutils(), FakePaths(LAYER_PATHS), FakeProvider()
    finder = RetriveListofFiles(
        paths, provider, "crm", "Landing", "Bronze", "True", 7, "orders_", "job-1", FakeSpark(dbutils)
    )
    assert RecordingReader.made == [(provider, 7, "job-1")]
    assert finder.dbread.path_lister is paths
    assert (finder.a, finder.con, finder.spark.dbutils) == (paths, provider, dbutils)
    assert (finder.sourceName, finder.source_dl_layer, finder.HierarchyFlag, finder.FNT_ID, finder.FileTemplate) == (
        "crm",
        "Landing",
        "True",
        7,
        "orders_",
    )
    assert finder.discovery_error is None
    assert lines() == [str(dbutils)]


@pytest.mark.parametrize("flag, mode", [("True", 0), ("true", 1), ("False", 1), ("", 1), (None, 1), (True, 1)])
def test_hierarchy_flag_selects_the_mode(make_finder, lines, flag, mode):
    finder = make_finder(flag=flag)
    calls = []
    finder.fn_Retrive_list_of_files_hierarchy0 = lambda *args: calls.append((0, args)) or ["h0"]
    finder.fn_Retrieve_list_of_files_hierarchy1 = lambda *args: calls.append((1, args)) or ["h1"]
    assert finder.fn_Retrieve_list_of_files(END) == [f"h{mode}"]
    assert calls == [(0, (END, ROOT))] if mode == 0 else [(1, (ROOT,))]
    assert lines() == [f"File_listing_path {ROOT}", END, "hierarchy"]
    assert finder.end_date == END


@pytest.mark.parametrize("fnt_id", [7, "7"])
def test_hierarchy_mode_reads_the_pickup_time_and_lists_through_the_path_object(make_finder, fnt_id):
    answers = {"sp_get_filepickuptime": [{"LastFilePickup_Ts": "2026-12-06 07:00:00.0"}]}
    finder = make_finder(answers=answers, flag="True", fnt_id=fnt_id)
    result = finder.fn_Retrieve_list_of_files(END)
    assert result == [{"CreatedTime": "t", "FileName": "f", "FilePath": "p"}]
    assert finder.a.listings == [(ROOT, "2026-12-05 07:00:00", END)]  # a day of look-back
    assert finder.dbread.con.texts == ["exec [dbo].[sp_get_filepickuptime] @fntid='7'"]
    assert (finder.end_date, finder.rootpath, finder.discovery_error) == (END, ROOT, None)


def test_a_quote_in_the_template_id_is_doubled(make_finder):
    finder = make_finder(answers={"sp_get_filepickuptime": []}, flag="True", fnt_id="7' or 1=1 --")
    assert finder.fn_Retrieve_list_of_files(END) == []
    assert finder.dbread.con.texts == ["exec [dbo].[sp_get_filepickuptime] @fntid='7'' or 1=1 --'"]


# ---- flat mode -------------------------------------------------------------------


def ctime_text(path):
    return time.strftime("%Y-%m-%d %H:%M:%S", time.localtime(os.stat(path).st_ctime))


def test_flat_mode_keeps_the_template_files_in_listing_order(make_finder, lines, volume):
    for name in ["orders_002.csv", "orders_a:b.csv"]:
        open(f"{volume}/{name}", "w").close()
    listing = [
        FakeEntry(f"dbfs:{volume}/orders_002.csv"),
        FakeEntry(f"dbfs:{volume}/invoices_001.csv"),
        FakeEntry(f"dbfs:{volume}/orders_a:b.csv"),  # a colon in a name is part of the name
        FakeEntry(f"dbfs:{volume}/Orders_003.csv"),
    ]
    finder = make_finder(paths={"Landing": volume}, dbutils=FakeDbutils({volume: listing}))
    records = finder.fn_Retrieve_list_of_files(END)
    assert records == [
        {
            "CreatedTime": ctime_text(f"{volume}/orders_002.csv"),
            "FileName": "orders_002.csv",
            "FilePath": f"{volume}/orders_002.csv",
        },
        {
            "CreatedTime": ctime_text(f"{volume}/orders_a:b.csv"),
            "FileName": "orders_a:b.csv",
            "FilePath": f"{volume}/orders_a:b.csv",
        },
    ]
    assert list(records[0]) == ["CreatedTime", "FileName", "FilePath"]
    printed = lines()
    assert printed[3:8] == [
        f"root path is {volume}",
        "executing dbutils comand",
        "done executing dbutils comand",
        f"filelist is {listing}",
        "file template is orders_",
    ]
    assert printed[-1] == f"lst with time and path {records}"
    assert finder.discovery_error is None


def test_flat_entries_that_cannot_be_used_are_reported_and_the_others_kept(make_finder, lines, volume):
    open(f"{volume}/orders_kept.csv", "w").close()
    listing = [FakeEntry(f"dbfs:{volume}/orders_gone.csv"), FakeEntry(f"dbfs:{volume}/orders_kept.csv")]
    finder = make_finder(paths={"Landing": volume}, dbutils=FakeDbutils({volume: listing}))
    finder.discovery_problems.append("left from an earlier call")
    records = finder.fn_Retrieve_list_of_files(END)
    assert [r["FileName"] for r in records] == ["orders_kept.csv"]
    assert finder.discovery_problems == [
        {
            "step": "discovery",
            "item": f"{volume}/orders_gone.csv",
            "message": "the file was removed after its folder was listed",
        }
    ]
    assert f"Skipping {volume}/orders_gone.csv: the file was removed after its folder was listed" in lines()
    assert finder.discovery_error is None


def test_hierarchy_problems_are_reported_and_keep_the_pickup_time(make_finder):
    problem = {"step": "discovery", "item": f"{ROOT}/2026/12/06/08", "message": "the hour folder cannot be listed"}
    finder = make_finder(answers={"sp_get_filepickuptime": [{"LastFilePickup_Ts": "2026-12-06 07:00:00"}]}, flag="True")
    finder.a.fn_get_list_of_paths = lambda *args: finder.a.__dict__.update(listing_problems=[problem]) or ["kept"]
    assert finder.fn_Retrieve_list_of_files(END) == ["kept"]
    assert finder.discovery_problems == [problem]
    assert finder.discovery_error == (
        f"1 entry or folder under {ROOT} could not be picked up for template 7, "
        "so the last pickup time is kept and the next run lists them again"
    )


def test_flat_mode_without_match_gives_an_empty_list(make_finder, lines):
    finder = make_finder(dbutils=FakeDbutils({ROOT: [FakeEntry(f"dbfs:{ROOT}/invoices.csv")]}))
    assert finder.fn_Retrieve_list_of_files(END) == []
    assert lines()[-1] == "lst with time and path []"


@pytest.mark.parametrize(
    "paths, listing, message",
    [
        (None, {}, "layer folders of template 7 could not be read"),
        ({"Success": "/Volumes/s"}, {}, "no Landing folder is configured for template 7"),
        (RuntimeError("paths failed"), {}, "paths failed"),
        ({"Landing": ROOT}, {}, f"{ROOT} does not exist"),
    ],
)
def test_failed_discovery_gives_an_empty_list_and_records_the_error(make_finder, lines, paths, listing, message):
    finder = make_finder(paths=paths, dbutils=FakeDbutils(listing))
    assert finder.fn_Retrieve_list_of_files(END) == []
    printed = lines()
    assert message in printed[-1]
    assert message in finder.discovery_error
    assert "\n" not in finder.discovery_error and "\tat " not in printed[-1]  # a Py4J error by its Java line

    finder.a.paths = {"Landing": ROOT}
    finder.get_dbutils = lambda: FakeDbutils({ROOT: []})
    assert finder.fn_Retrieve_list_of_files(END) == []
    assert finder.discovery_error is None  # cleared by the next call


# ---- against the local workspace -----------------------------------------------

LOCAL_CONFIG = {
    "templates": [
        {"fnt_id": 9, "source_system": "telemetry", "file_template": "tel_", "file_type": "csv", "hierarchy": True},
    ],
}


def test_hierarchy_discovery_lists_the_hours_since_the_last_pickup(local_run, monkeypatch):
    from my_package.pathkit import Dtbaseconnect

    ws, dbcon, spark = local_run
    monkeypatch.delitem(sys.modules, "pyspark.dbutils")  # the workspace's own DBUtils
    landed = [ws.land_file(9, "tel_old.csv", "x", hours_ago=1), ws.land_file(9, "tel_new.csv", "y")]
    end = datetime.datetime.now().replace(minute=0, second=0, microsecond=0)
    start = (end - datetime.timedelta(hours=3)).strftime("%Y-%m-%d %H:%M:%S")
    statement = ws.connect().prepareCall(
        f"EXEC dbo.sp_insert_filepickupts @Job_Run_Id='job-0', @end_date='{start}', @FNT_ID='9'"
    )
    statement.execute()

    paths = Dtbaseconnect(dbcon, "telemetry", "Landing", "Bronze", "9", "tel_", "job-1", "True", spark, "False")
    finder = RetriveListofFiles(
        paths,
        dbcon,
        sourceName="telemetry",
        source_dl_layer="Landing",
        dest_dl_layer="Bronze",
        HierarchyFlag="True",
        FNT_ID="9",
        FileTemplate="tel_",
        job_run_id="job-1",
        spark1=spark,
    )
    records = finder.fn_Retrieve_list_of_files(end.strftime("%Y-%m-%d %H:%M:%S"))
    assert finder.discovery_error is None
    assert [(r["FileName"], r["FilePath"]) for r in records] == [(p.name, str(p)) for p in landed]
    assert records[0]["CreatedTime"] == ctime_text(landed[0])
