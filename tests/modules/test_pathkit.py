"""Dtbaseconnect: layer folders, file parameters, target paths and the
listing of date-partitioned landing folders."""

import datetime
import os
import time
import types

import pytest

from fakes import (
    JAVA_ERROR_SHAPES,
    FakeDbutils,
    FakeEntry,
    FakePy4JJavaError,
    FakeProvider,
    VolumeDbutils,
    VolumeFs,
    touch,
)
from my_package.pathkit import Dtbaseconnect

LAYER_SELECT = (
    "select * from T_MST_file_path fp inner join T_mst_dl_layer la on la.PK_Dl_Layer_Id=fp.fk_dl_layer_id  \n"
    "where la.PK_Dl_Layer_Id = (select PK_Dl_Layer_Id from T_mst_DL_layer where Dl_Layer_Name='Landing') "
    "or la.PK_Dl_Layer_Id = (select PK_Dl_Layer_Id from T_mst_DL_layer where Dl_Layer_Name='Bronze')"
)
PARAMS_SELECT = (
    "select typ.file_type ,fnt.batch_size from t_META_file_standard_Schema fnt inner join T_mst_file_type typ on \n"
    "          fnt.fk_file_type_id=typ.pk_file_type_id  where FNT_ID='7'"
)


def layer_row(landing=None, success=None, error=None, suspense=None, layer="Landing"):
    return {
        "Dl_Layer_Name": layer,
        "Landing_Path": landing,
        "Success_File_Path": success,
        "Error_File_Path": error,
        "Suspense_File_Path": suspense,
    }


@pytest.fixture
def make_path(lines):
    def make(answers=None, **overrides):
        args = dict(
            sourceName="crm",
            source_dl_layer="Landing",
            dest_dl_layer="Bronze",
            FNT_ID=12,
            FileTemplate="orders_",
            job_run_id="job-1",
            HierarchyFlag="False",
            spark=None,
            IOTFlag="False",
        )
        args.update(overrides)
        provider = FakeProvider(answers)
        obj = Dtbaseconnect(dbasecon=provider, **args)
        lines()  # drop the constructor's line
        return obj

    return make


def test_constructor_opens_one_connection_and_keeps_the_run_context(lines):
    provider = FakeProvider()
    obj = Dtbaseconnect(provider, "crm", "Landing", "Bronze", 7, "orders_", "job-1", "True", "spark", "False")
    assert provider.calls == 1
    assert obj.con is provider.connection and obj.dbcon is provider
    assert (obj.sourceName, obj.FNT_ID, obj.FileTemplate, obj.HierarchyFlag, obj.IOTFlag, obj.spark) == (
        "crm",
        7,
        "orders_",
        "True",
        "False",
        "spark",
    )
    assert lines() == ["Pathkit File"]


# ---- func_get_paths ----------------------------------------------------------


@pytest.mark.parametrize(
    "rows, expected",
    [
        (  # source layer first: all four keys, Landing first
            [layer_row(landing="a/l"), layer_row(success="a/s", error="a/e", suspense="a/u")],
            {
                "Landing": "/Volumes/a/l",
                "Success": "/Volumes/a/s/orders_",
                "Error": "/Volumes/a/e/orders_",
                "Suspense": "/Volumes/a/u/orders_",
            },
        ),
        (  # destination layer first: Landing is appended last
            [layer_row(success="a/s", error="a/e", suspense="a/u"), layer_row(landing="a/l")],
            {
                "Success": "/Volumes/a/s/orders_",
                "Error": "/Volumes/a/e/orders_",
                "Suspense": "/Volumes/a/u/orders_",
                "Landing": "/Volumes/a/l",
            },
        ),
        (  # the later row wins; its NULL keeps the earlier value
            [layer_row(success="first", error="e1"), layer_row(success="second", error=None)],
            {"Success": "/Volumes/second/orders_", "Error": "/Volumes/e1/orders_"},
        ),
        ([], {}),
    ],
)
def test_layer_rows_are_merged_and_resolved(make_path, lines, rows, expected):
    obj = make_path({"T_MST_file_path": rows})
    paths = obj.func_get_paths()
    assert paths == expected
    assert list(paths) == list(expected)
    assert obj.con.texts == [LAYER_SELECT]
    printed = lines()
    assert len(printed) == len(rows)
    assert all(line.startswith("paths: {") for line in printed)


@pytest.mark.parametrize(
    "stored, iot_flag, expected",
    [
        ("main/{sourcesystem}/x/{sourcesystem}", "False", "/Volumes/main/crm/x/crm"),
        ("main/raw/landing", "False", "/Volumes/main/raw/landing"),
        ("/main/{SourceSystem}", "False", "/Volumes//main/{SourceSystem}"),
        ("main/raw/landing/{sourcesystem}", "true", "/Volumes/main/raw/landing/crm"),
        ("main/raw/landing/{sourcesystem}", "True", "/Volumes/main/raw/landing/crm/f1/p1"),
    ],
)
def test_landing_folder_resolution(make_path, stored, iot_flag, expected):
    answers = {
        "T_MST_file_path": [layer_row(landing=stored)],
        "T_mst_file_standard_Schema": [{"IOT_partition_name": "p1", "IOT_folder_name": "f1"}],
    }
    obj = make_path(answers, IOTFlag=iot_flag)
    assert obj.func_get_paths() == {"Landing": expected}


def test_iot_select_takes_the_last_row_and_prints_its_text(make_path, lines):
    rows = [
        {"IOT_partition_name": "p0", "IOT_folder_name": "f0"},
        {"IOT_partition_name": "p1", "IOT_folder_name": "f1"},
    ]
    obj = make_path({"T_mst_file_standard_Schema": rows}, IOTFlag="True", FNT_ID=7)
    assert obj.fn_iotfolder() == ("p1", "f1")
    text = (
        "select IOT_partition_name,IOT_folder_name from T_mst_file_standard_Schema where IS_IOT='True' and FNT_Id='7'"
    )
    assert obj.con.texts == [text]
    assert lines()[0] == text


@pytest.mark.parametrize(
    "answers, overrides, message",
    [
        (
            {"T_mst_file_standard_Schema": []},
            {"IOTFlag": "True", "FNT_ID": 7},
            "no IoT folder is configured for template 7",
        ),
        (
            {"T_mst_file_standard_Schema": [{"IOT_partition_name": None, "IOT_folder_name": "f"}]},
            {"IOTFlag": "True"},
            "the IoT partition name must be text",
        ),
        ({"T_MST_file_path": RuntimeError("database unreachable")}, {}, "database unreachable"),
        ({"T_MST_file_path": [{"Landing_Path": "l"}]}, {}, "Success_File_Path is not valid"),
        ({}, {"sourceName": None}, "sourceName must be text"),
        ({}, {"FileTemplate": 5}, "FileTemplate must be text"),
    ],
)
def test_failures_print_one_line_and_give_none(make_path, lines, answers, overrides, message):
    answers.setdefault("T_MST_file_path", [layer_row(landing="l/{sourcesystem}", success="s")])
    obj = make_path(answers, **overrides)
    assert obj.func_get_paths() is None
    assert message in lines()[-1]


def test_quotes_in_layer_names_are_doubled(make_path):
    obj = make_path({}, source_dl_layer="x'); DROP TABLE T_MST_file_path --")
    obj.func_get_paths()
    assert "Dl_Layer_Name='x''); DROP TABLE T_MST_file_path --')" in obj.con.texts[0]


# ---- fn_get_file_params and cleanNullTerms -----------------------------------


@pytest.mark.parametrize("fnt_id", [7, "7"])
def test_file_params_take_the_last_row_and_close_the_statement(make_path, fnt_id):
    rows = [{"File_Type": "csv", "Batch_Size": 5}, {"File_Type": "jpg", "Batch_Size": 20}]
    obj = make_path({"t_META_file_standard_Schema": rows})
    params = obj.fn_get_file_params(fnt_id)
    assert params == {"File_Type": "jpg", "Batch_Size": 20}
    assert list(params) == ["File_Type", "Batch_Size"]
    assert obj.con.texts == [PARAMS_SELECT]
    assert obj.con.statements[0].closed


def test_file_params_without_row_fail_after_closing(make_path):
    obj = make_path({"t_META_file_standard_Schema": []})
    with pytest.raises(LookupError, match="template 7"):
        obj.fn_get_file_params(7)
    assert obj.con.statements[0].closed


def test_file_params_with_a_quote_in_the_id(make_path):
    obj = make_path({"t_META_file_standard_Schema": [{"File_Type": "csv", "Batch_Size": 1}]})
    obj.fn_get_file_params("7' or '1'='1")
    assert obj.con.texts[0].endswith("where FNT_ID='7'' or ''1''=''1'")


def test_clean_null_terms_drops_only_none(make_path):
    obj = make_path()
    d = {"a": None, "b": "", "c": 0, "d": False}
    assert obj.cleanNullTerms(d) == {"b": "", "c": 0, "d": False}
    assert d["a"] is None
    with pytest.raises(AttributeError):
        obj.cleanNullTerms(None)


# ---- target paths --------------------------------------------------------------

REQPATH = {"Success": "/Volumes/s/orders_", "Error": "/Volumes/e/orders_", "Suspense": "/Volumes/u/orders_"}


@pytest.mark.parametrize(
    "fnt_id, status, label",
    [
        (5, True, "Success"),
        (5, 1, "Success"),
        (5, "no", "Success"),
        (5, [0], "Success"),
        (5, False, "Error"),
        (5, None, "Error"),
        (5, 0, "Error"),
        (5, "", "Error"),
        (5, [], "Error"),
        (0, True, "Suspense"),
        (0.0, False, "Suspense"),
        (False, True, "Suspense"),
        ("0", True, "Success"),
        ("0", False, "Error"),
    ],
)
def test_outcome_label(make_path, fnt_id, status, label):
    obj = make_path()
    obj.fn_put_datepartition = lambda: "/2026/12/06/09/"
    src, dest, result = obj.fn_calculate_file_path(fnt_id, "f.csv", status, 3, REQPATH, "/Volumes/l/f.csv")
    assert result == label
    assert dest == REQPATH[label] + "/2026/12/06/09/f.csv"


@pytest.mark.parametrize("hierarchy", ["True", "False"])
def test_calculated_paths_and_printed_lines(make_path, lines, hierarchy):
    obj = make_path(HierarchyFlag=hierarchy)
    obj.fn_put_datepartition = lambda: "/2026/12/06/09/"
    result = obj.fn_calculate_file_path(12, "orders_001.csv", True, 3, REQPATH, "/Volumes/main/raw/orders_001.csv")
    assert result == ("Volumes/main/raw/orders_001.csv", "/Volumes/s/orders_/2026/12/06/09/orders_001.csv", "Success")
    assert (obj.filename, obj.srcpath) == ("orders_001.csv", "/Volumes/main/raw/orders_001.csv")
    printed = lines()
    assert printed[:3] == ["filename is  orders_001.csv", "validation status is True", "hie_folder is /2026/12/06/09/"]
    extra = [
        "path parts are /Volumes/s/orders_ orders_ /2026/12/06/09/ orders_001.csv",
        "src /Volumes/main/raw/orders_001.csv",
        "dest /Volumes/s/orders_/2026/12/06/09/orders_001.csv",
    ]
    assert printed[3:-1] == (extra if hierarchy == "True" else [])
    assert printed[-1] == (
        "src and dest are /Volumes/main/raw/orders_001.csv /Volumes/s/orders_/2026/12/06/09/orders_001.csv"
    )


@pytest.mark.parametrize("srcpath, expected", [("abc/x.csv", "bc/x.csv"), ("", "")])
def test_source_path_loses_its_first_character(make_path, srcpath, expected):
    obj = make_path()
    assert obj.fn_calculate_file_path(1, "x.csv", True, 3, REQPATH, srcpath)[0] == expected


def test_missing_layer_folder_fails(make_path):
    obj = make_path()
    with pytest.raises(KeyError):
        obj.fn_calculate_file_path(0, "x.csv", True, 3, {"Success": "s", "Error": "e"}, "/x.csv")


@pytest.fixture
def restore_tz():
    saved = os.environ.get("TZ")
    yield
    if saved is None:
        os.environ.pop("TZ", None)
    else:
        os.environ["TZ"] = saved
    time.tzset()


@pytest.mark.parametrize("zone", ["UTC", "Asia/Kathmandu", "America/St_Johns", "Pacific/Chatham"])
def test_date_partition_is_the_local_hour(make_path, restore_tz, zone):
    os.environ["TZ"] = zone
    time.tzset()
    obj = make_path()
    for _ in range(3):  # retried when the hour changes during the call
        before = time.strftime("/%Y/%m/%d/%H/", time.localtime())
        partition = obj.fn_put_datepartition()
        if before == time.strftime("/%Y/%m/%d/%H/", time.localtime()):
            break
    assert partition == before


# ---- fn_get_list_of_paths ------------------------------------------------------


def ctime_text(path):
    return time.strftime("%Y-%m-%d %H:%M:%S", time.localtime(os.stat(path).st_ctime))


@pytest.fixture
def lister(make_path):
    obj = make_path()
    obj.get_dbutils = lambda: VolumeDbutils()
    return obj


def test_whole_folder_listing_puts_files_before_sub_folders(lister, lines, volume):
    for name in ["a.csv", "b.csv", "s/c.csv", "s/t/d.csv", "z/e.csv"]:
        touch(f"{volume}/{name}")
    records = lister.fn_get_list_of_paths(volume, None, "2026-12-06 10:00:00")
    assert [r["FilePath"] for r in records] == [
        f"{volume}/{n}" for n in ["a.csv", "b.csv", "s/c.csv", "s/t/d.csv", "z/e.csv"]
    ]
    first = records[0]
    assert list(first) == ["CreatedTime", "FileName", "FilePath"]
    assert first == {"CreatedTime": ctime_text(f"{volume}/a.csv"), "FileName": "a.csv", "FilePath": f"{volume}/a.csv"}
    assert not any(line.startswith(volume) for line in lines())  # no partition lines


def test_empty_root_gives_an_empty_list(lister, volume):
    assert lister.fn_get_list_of_paths(volume, None, "2026-12-06 10:00:00") == []


def test_a_self_entry_is_not_listed_again(make_path):
    root = "dbfs:/Volumes/x/landing/"
    obj = make_path()
    obj.get_dbutils = lambda: FakeDbutils({root: [FakeEntry(root, is_dir=True)]})
    assert obj.fn_get_list_of_paths(root, None, None) == []


def test_other_dbfs_paths_are_read_under_dbfs(make_path):
    obj = make_path()
    obj.get_dbutils = lambda: FakeDbutils({"dbfs:/mnt/raw": [FakeEntry("dbfs:/mnt/raw/x:1.csv")]})
    assert obj.fn_get_list_of_paths("dbfs:/mnt/raw", None, None) == []
    assert obj.listing_problems == [
        {
            "step": "discovery",
            "item": "/dbfs/mnt/raw/x:1.csv",
            "message": "its status cannot be read: No such file or directory",
        }
    ]


@pytest.mark.parametrize(
    "start, end",
    [
        ("2026-12-06 07:30:00", "2026-12-06 10:00:00"),
        ("2026-12-06 07:30:00.0", "2026-12-06T10:00:00"),
        ("2026-12-06T07:30:00.000", datetime.datetime(2026, 12, 6, 10)),
        (datetime.datetime(2026, 12, 6, 7, 30), "2026-12-06 10:29:59.9999999"),
    ],
)
def test_window_lists_one_folder_per_hour(lister, lines, volume, start, end):
    touch(f"{volume}/2026/12/06/08/orders_1.csv")
    touch(f"{volume}/2026/12/06/08/sub/orders_2.csv")
    touch(f"{volume}/2026/12/06/10/late.csv")
    records = lister.fn_get_list_of_paths(volume, start, end)
    assert [r["FileName"] for r in records] == ["orders_1.csv", "orders_2.csv"]
    printed = lines()
    hours = [f"{volume}/2026/12/06/{h}" for h in ("07", "08", "09")]
    assert [line for line in printed if line.startswith(volume)] == hours
    assert sum("does not exist" in line for line in printed) == 2


@pytest.mark.parametrize(
    "start, folder",
    [
        ("0987-05-01 00:00:00", "0987/05/01/00"),
        (datetime.datetime(987, 5, 1, 0, 59), "0987/05/01/00"),
        ("2027-01-01 00:05:00", "2027/01/01/00"),
        ("2024-02-28 23:10:00", "2024/02/28/23"),
    ],
)
def test_partition_folder_names_are_padded(lister, lines, volume, start, folder):
    touch(f"{volume}/{folder}/f.csv")
    records = lister.fn_get_list_of_paths(volume, start, start)
    assert [r["FilePath"] for r in records] == [f"{volume}/{folder}/f.csv"]
    assert f"{volume}/{folder}" in lines()


def test_window_crosses_a_leap_day(make_path, lines, volume):
    obj = make_path()
    obj.get_dbutils = lambda: FakeDbutils()
    # hours without deliveries have no folder: an empty window, not a failure
    assert obj.fn_get_list_of_paths(volume, "2024-02-28 23:00:00", "2024-02-29 01:00:00") == []
    assert obj.listing_problems == []
    assert [line for line in lines() if line.startswith(volume + "/") and " " not in line] == [
        f"{volume}/2024/02/28/23",
        f"{volume}/2024/02/29/00",
        f"{volume}/2024/02/29/01",
    ]


def test_a_window_in_a_landing_folder_that_is_not_there_fails(lister, volume):
    with pytest.raises(LookupError, match=f"the landing folder {volume}/gone does not exist"):
        lister.fn_get_list_of_paths(f"{volume}/gone", "2024-02-28 23:00:00", "2024-02-29 01:00:00")


@pytest.mark.parametrize(
    "start, end, error, message",
    [
        ("2026-12-06 10:00:00", "2026-12-06 09:00:00", ValueError, "its start is later than its end"),
        ("06/12/2026 07:00", "2026-12-06 09:00:00", ValueError, "06/12/2026 07:00"),
        ("2026-02-30 07:00:00", "2026-12-06 09:00:00", ValueError, "2026-02-30"),
        ("2026-12-0\udcff 07:00:00", "2026-12-06 09:00:00", ValueError, r"2026-12-0\\xff 07:00:00"),  # escaped
        (20261206, "2026-12-06 09:00:00", TypeError, "20261206"),
    ],
)
def test_window_without_listing_ends_in_an_error(lister, volume, start, end, error, message):
    with pytest.raises(error, match=message):
        lister.fn_get_list_of_paths(volume, start, end)


def test_empty_start_text_is_not_a_missing_start(lister, volume):
    with pytest.raises(ValueError):
        lister.fn_get_list_of_paths(volume, "", "2026-12-06 09:00:00")


def test_a_file_gone_before_its_time_read_is_skipped(make_path, lines, volume):
    hour7, hour8 = f"{volume}/2026/12/06/07", f"{volume}/2026/12/06/08"
    touch(f"{hour7}/kept.csv")
    touch(f"{hour8}/later.csv")
    listings = {
        hour7: [FakeEntry(f"dbfs:{hour7}/gone.csv"), FakeEntry(f"dbfs:{hour7}/kept.csv")],
        hour8: [FakeEntry(f"dbfs:{hour8}/later.csv")],
    }
    obj = make_path()
    obj.get_dbutils = lambda: FakeDbutils(listings)
    records = obj.fn_get_list_of_paths(volume, "2026-12-06 07:00:00", "2026-12-06 08:00:00")
    assert [r["FilePath"] for r in records] == [f"{hour7}/kept.csv", f"{hour8}/later.csv"]
    assert f"Skipping {hour7}/gone.csv: the file was removed after its folder was listed" in lines()


@pytest.mark.parametrize(
    "bad_path, message",
    [
        ("{hour8}/f.csv/inner.csv", "its status cannot be read: Not a directory"),  # a file where a folder should be
        ("/mnt/nowhere/x.csv", "its status cannot be read: No such file or directory"),  # no local folder
    ],
)
def test_an_entry_whose_time_cannot_be_read_is_reported_and_the_rest_kept(make_path, lines, volume, bad_path, message):
    hour7, hour8 = f"{volume}/2026/12/06/07", f"{volume}/2026/12/06/08"
    touch(f"{hour7}/first.csv")
    touch(f"{hour8}/f.csv")
    listings = {
        hour7: [FakeEntry(f"dbfs:{hour7}/first.csv")],
        hour8: [FakeEntry("dbfs:" + bad_path.format(hour8=hour8)), FakeEntry(f"dbfs:{hour8}/f.csv")],
    }
    obj = make_path()
    obj.get_dbutils = lambda: FakeDbutils(listings)
    records = obj.fn_get_list_of_paths(volume, "2026-12-06 07:00:00", "2026-12-06 08:00:00")
    assert [r["FileName"] for r in records] == ["first.csv", "f.csv"]
    bad_local = bad_path.format(hour8=hour8).replace("/mnt/", "/dbfs/mnt/")
    assert obj.listing_problems == [{"step": "discovery", "item": bad_local, "message": message}]
    assert f"Skipping {bad_local}: {message}" in lines()


def test_entries_that_cannot_be_recorded_are_reported_and_links_never_followed(lister, lines, volume):
    hour = f"{volume}/2026/12/06/07"
    touch(f"{hour}/good.csv")
    touch(f"{volume}/elsewhere/inside.csv")
    os.symlink("/dev/null", f"{hour}/outside_link.csv")  # a file outside the volume: a record, read as the link
    os.symlink(f"{hour}/nowhere.csv", f"{hour}/dangling.csv")
    os.symlink(f"{volume}/elsewhere", f"{hour}/folder_link")
    open(os.fsencode(hour) + b"/bad\xff.csv", "w").close()

    records = lister.fn_get_list_of_paths(volume, "2026-12-06 07:00:00", "2026-12-06 07:00:00")

    assert [r["FileName"] for r in records] == ["good.csv", "outside_link.csv"]
    link_time = time.strftime("%Y-%m-%d %H:%M:%S", time.localtime(os.lstat(f"{hour}/outside_link.csv").st_ctime))
    assert records[1]["CreatedTime"] == link_time != ctime_text("/dev/null")
    assert lister.listing_problems == [
        {
            "step": "discovery",
            "item": f"{hour}/folder_link",
            "message": "it is a symbolic link to a folder; links in landing are not followed",
        },
        {
            "step": "discovery",
            "item": f"{hour}/bad\\xff.csv",
            "message": "its name is not valid UTF-8 text, so the database cannot record it; rename the file",
        },
        {
            "step": "discovery",
            "item": f"{hour}/dangling.csv",
            "message": "it is a symbolic link whose target does not exist",
        },
    ]
    assert (
        f"Skipping {hour}/bad\\xff.csv: its name is not valid UTF-8 text, so the database cannot record it; "
        "rename the file" in lines()
    )


def test_an_hour_folder_that_cannot_be_listed_is_reported_and_the_other_hours_kept(make_path, lines, volume):
    hour7, hour8 = f"{volume}/2026/12/06/07", f"{volume}/2026/12/06/08"
    touch(f"{hour7}/a.csv")
    touch(f"{hour8}/b.csv")
    touch(f"{hour8}/sub/c.csv")
    obj = make_path()
    obj.get_dbutils = lambda: VolumeDbutils(refused=[hour7, f"{hour8}/sub"])
    records = obj.fn_get_list_of_paths(volume, "2026-12-06 07:00:00", "2026-12-06 09:00:00")  # hour 9: no folder
    assert [r["FileName"] for r in records] == ["b.csv"]
    assert obj.listing_problems == [
        {
            "step": "discovery",
            "item": hour7,
            "message": f"the hour folder cannot be listed: java.nio.file.AccessDeniedException: Permission denied: {hour7}",
        },
        {
            "step": "discovery",
            "item": f"{hour8}/sub",
            "message": "the folder cannot be listed: java.nio.file.AccessDeniedException: Permission denied: "
            f"dbfs:{hour8}/sub/",
        },
    ]
    assert sum("does not exist" in line for line in lines()) == 1  # only the absent hour 9 is passed over


MISSING_CLASSES = ["java.io.FileNotFoundException", "java.nio.file.NoSuchFileException"]


@pytest.mark.parametrize(
    "error, absent",
    [
        *[
            (lambda path, shape=shape, java_class=java_class: shape(java_class, f"File {path} does not exist."), True)
            for java_class in MISSING_CLASSES
            for shape in JAVA_ERROR_SHAPES.values()
        ],
        (lambda path: FakePy4JJavaError("java.io.IOException", f"File {path} does not exist."), False),
        (lambda path: Exception(f"java.io.IOException: File {path} does not exist."), False),
        (lambda path: Exception(f"failed: java.io.FileNotFoundException: {path}"), False),  # not its first word
        (lambda path: FileNotFoundError(path), False),  # a Python error type is never the platform's word
    ],
    ids=[
        *[f"{java_class.rsplit('.', 1)[1]}, {shape}" for java_class in MISSING_CLASSES for shape in JAVA_ERROR_SHAPES],
        "IOException",
        "IOException text",
        "class inside the text",
        "Python FileNotFoundError",
    ],
)
def test_an_hour_folder_is_absent_only_by_the_java_class_of_its_listing_error(make_path, volume, error, absent):
    touch(f"{volume}/2026/12/06/08/a.csv")

    class Fs(VolumeFs):
        def ls(self, path):
            if path.endswith("/09"):
                raise error(path)
            return super().ls(path)

    obj = make_path()
    obj.get_dbutils = lambda: types.SimpleNamespace(fs=Fs())
    records = obj.fn_get_list_of_paths(volume, "2026-12-06 08:00:00", "2026-12-06 10:00:00")
    assert [r["FileName"] for r in records] == ["a.csv"]
    assert [p["item"] for p in obj.listing_problems] == ([] if absent else [f"{volume}/2026/12/06/09"])


def test_the_listing_goes_a_bounded_number_of_folders_deep(lister, volume):
    deep = os.path.join(volume, *["d"] * 34)
    touch(f"{deep}/too_deep.csv")
    touch(f"{volume}/d/shallow.csv")
    records = lister.fn_get_list_of_paths(volume, None, None)
    assert [r["FileName"] for r in records] == ["shallow.csv"]
    assert lister.listing_problems == [
        {
            "step": "discovery",
            "item": os.path.join(volume, *["d"] * 33),
            "message": "the folder lies more than 32 folders deep, so it was not listed",
        }
    ]
