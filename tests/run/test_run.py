"""The run driver: the order of a run, batching, batch processing and routing."""

import errno
import json
import os
import re
import shutil
import sys
import types
import uuid
from pathlib import Path

import pytest

import my_package.intake as intake
from fakes import (
    JAVA_ERROR_SHAPES,
    CallRecorder,
    FakeConnection,
    FakeDbutils,
    FakePy4JJavaError,
    Journal,
    journaled_class,
)
from my_package.gauge import AttributeValidator
from my_package.intake import IntakeRun, IntakeRunError

SECRETS = {
    ("kelvo-prd-scope", "ZUMA-SQLDB-ServerName"): "sql-server",
    ("kelvo-prd-scope", "ZUMA-SQLDB-DBName"): "metadata",
}
UUID4 = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")


def entries(count, fnt=7):
    return [
        {
            "FileName": f"orders_{i:03}.csv",
            "FK_FNT_Id": fnt,
            "PK_file_id": 100 + i,
            "FilePath": f"/Volumes/main/raw/landing/crm/orders_{i:03}.csv",
        }
        for i in range(count)
    ]


def calculate_file_path(fnt_id, filename, status, file_id, reqpath, srcpath):
    result = "Success" if status else "Error"
    return srcpath[1:], f"{reqpath[result]}/2026/12/06/09/{filename}", result


# The layer folders sit in a real volume, made for this module: the run keeps its batch records in the
# Success volume, while the fakes move nothing on disk.
CATALOG = f"/Volumes/test_run_{uuid.uuid4().hex}"
VOLUME = f"{CATALOG}/tests/layers"
PATHS = {"Landing": f"{VOLUME}/l", "Success": f"{VOLUME}/s", "Error": f"{VOLUME}/e", "Suspense": f"{VOLUME}/u"}


@pytest.fixture(autouse=True, scope="module")
def layer_volume():
    os.makedirs(VOLUME)
    yield
    shutil.rmtree(CATALOG)


@pytest.fixture
def run(monkeypatch):
    """A run whose collaborators are fakes; returns (journal, configure)."""
    journal = Journal()
    dbutils = FakeDbutils(secrets=SECRETS)
    spark = object()
    builder = types.SimpleNamespace()
    builder.appName = lambda name: journal.append(("builder", "appName", (name,), {})) or builder
    builder.getOrCreate = lambda: spark
    sql = types.ModuleType("pyspark.sql")
    sql.SparkSession = types.SimpleNamespace(builder=builder)
    monkeypatch.setitem(sys.modules, "pyspark.sql", sql)

    class Workspace:
        def __init__(self, s):
            journal.append(("getworkspace", "__init__", (s,), {}))
            self.dbutils = dbutils

    monkeypatch.setattr(intake, "workspace", types.SimpleNamespace(getworkspace=Workspace))

    def configure(
        files=(),
        batch_size=10,
        fv_needed=0,
        discovery_error=None,
        discovery_problems=(),
        registered="all",
        caught_errors=(),
        paths=PATHS,
        row=None,
        lock_result=0,
        mappings=(),
    ):
        registered = list(files) if registered == "all" else registered

        class Discovery(
            journaled_class(
                journal, "rtfiles", fn_Retrieve_list_of_files=lambda end: [{"FileName": f["FileName"]} for f in files]
            )
        ):
            pass

        def agreeing_row(kwargs):
            """The template's row as the run's arguments have it, with the test's changes."""
            return {
                "Source_System": kwargs["sourceName"],
                "File_Template": kwargs["FileTemplate"],
                "Is_Hierarchy": kwargs["HierarchyFlag"],
                "IS_IOT": "False",
                "FV_Needed": fv_needed,
                **(row or {}),
            }

        def discovery_init(self, *args, **kwargs):
            journal.append(("rtfiles", "__init__", args, kwargs))
            self.dbread = journaled_class(
                journal, "checks", fn_get_template_row=agreeing_row(kwargs), fn_check_attribute_mappings=list(mappings)
            )()

        Discovery.__init__ = discovery_init
        Discovery.discovery_error = discovery_error
        lock = FakeConnection(
            {
                "sp_getapplock": [{"result": lock_result}],
                "APPLOCK_MODE": [{"mode": "Exclusive"}],
                "sp_releaseapplock": [{"result": 0}],
            }
        )
        DBconnection = journaled_class(journal, "dbcon", fn_get_connection=lambda: lock)
        DBconnection.lock = lock
        Discovery.discovery_problems = list(discovery_problems)
        Logs = journaled_class(journal, "updlogs", fn_log_List_of_Files=registered)
        Logs.caught_errors = list(caught_errors)
        fakes = {
            "DBconnection": DBconnection,
            "Dtbaseconnect": journaled_class(
                journal,
                "dbasecon",
                func_get_paths=None if paths is None else dict(paths),
                fn_get_file_params={"File_Type": "csv", "Batch_Size": batch_size},
                fn_calculate_file_path=calculate_file_path,
            ),
            "RetriveListofFiles": Discovery,
            "updatinglogs": Logs,
            "commonlogs": journaled_class(journal, "cmnlogs"),
            "databasereaders": journaled_class(
                journal,
                "reader",
                fn_get_landing_time=[{"Landing_Time": "t"}],
                fn_get_file_schema_details=[{"FV_Needed": fv_needed}],
            ),
            "Retrivelistattributes": journaled_class(
                journal, "attrs", fn_file_process_slave_get_attributes=lambda e: []
            ),
            "AttributeValidator": journaled_class(journal, "validator", fn_getattributesValidation=(True, [])),
            "AttributeRetriever": journaled_class(journal, "retriever"),
        }
        fakes["AttributeValidator"].VALIDATION_TYPES = AttributeValidator.VALIDATION_TYPES
        for name, cls in fakes.items():
            monkeypatch.setattr(intake, name, cls)
        return journal, dbutils

    return configure


def test_validate_builds_collaborators_in_order_with_their_arguments(run, lines):
    journal, dbutils = run(files=entries(1))
    IntakeRun("crm", "False", "False", "7", "orders_").validate()

    assert journal.names()[:13] == [
        "builder.appName",
        "getworkspace.__init__",
        "dbcon.__init__",
        "dbcon.fn_get_connection",  # the run's lock, before anything is read for the template
        "dbasecon.__init__",
        "dbasecon.func_get_paths",
        "dbasecon.fn_check_layer_folders",
        "rtfiles.__init__",
        "checks.__init__",
        "updlogs.__init__",
        "cmnlogs.__init__",
        "checks.fn_get_template_row",
        "rtfiles.fn_Retrieve_list_of_files",
    ]
    assert journal.find("builder.appName") == [(("integrity-tests",), {})]
    assert dbutils.secrets.reads == [
        ("kelvo-prd-scope", "ZUMA-SQLDB-ServerName"),
        ("kelvo-prd-scope", "ZUMA-SQLDB-DBName"),
    ]
    ((args, _),) = journal.find("dbcon.__init__")
    assert args[:2] == ("metadata", "sql-server")
    ((_, kwargs),) = journal.find("dbasecon.__init__")
    assert list(kwargs) == [
        "dbasecon",
        "sourceName",
        "source_dl_layer",
        "dest_dl_layer",
        "FNT_ID",
        "FileTemplate",
        "job_run_id",
        "HierarchyFlag",
        "spark",
        "IOTFlag",
    ]
    assert (kwargs["sourceName"], kwargs["source_dl_layer"], kwargs["dest_dl_layer"]) == ("crm", "Landing", "Bronze")
    ((_, kwargs),) = journal.find("cmnlogs.__init__")
    assert kwargs["key"] == "IntakeRun"
    job_run_id = kwargs["job_run_id"]
    assert UUID4.match(job_run_id) and lines()[0] == job_run_id
    (end_date,), _ = journal.find("rtfiles.fn_Retrieve_list_of_files")[0]
    assert re.match(r"^\d{4}-\d\d-\d\d \d\d:00:00$", end_date)
    assert journal.names()[-1] == "cmnlogs.fn_update_delta_logs_newcopy"


def test_two_runs_never_share_identifiers(run, lines):
    journal, _ = run()
    IntakeRun("crm", "False", "False", "7", "orders_").validate()
    IntakeRun("crm", "False", "False", "7", "orders_").validate()
    ids = [k["job_run_id"] for _, k in journal.find("cmnlogs.__init__")]
    assert len(set(ids)) == 2


@pytest.mark.parametrize(
    "count, batch_size, starts",
    [(25, 10, [0, 10, 20]), (25, 0, [0, 10, 20]), (3, 2, [0, 2]), (0, 10, [])],
)
def test_files_are_cut_into_batches_of_the_template_size(run, lines, count, batch_size, starts):
    journal, _ = run(files=entries(count), batch_size=batch_size)
    IntakeRun("crm", "False", "False", "7", "orders_").validate()

    inserted = [args[0] for args, _ in journal.find("cmnlogs.fn_insert_delta_logs")]
    assert [batch[0]["PK_file_id"] - 100 for batch in inserted] == starts
    assert sum(len(b) for b in inserted) == (count if starts else 0)
    assert [line for line in lines() if line.startswith("index1")] == [f"index1 {s}" for s in starts]


def test_empty_discovery_still_reads_batch_size_and_never_reads_validation_flag(run, lines):
    journal, _ = run(files=[])
    IntakeRun("crm", "True", "False", "7", "orders_").validate()
    assert journal.find("reader.fn_get_file_schema_details") == []
    assert "bs-- 10" in lines()
    assert journal.find("updlogs.fn_update_filepickup_ts")


@pytest.mark.parametrize("flag, updated", [("True", True), ("False", False)])
def test_pickup_time_advances_only_for_hierarchy_flag_true(run, lines, flag, updated):
    journal, _ = run(files=entries(1))
    IntakeRun("crm", flag, "False", "7", "orders_").validate()
    calls = journal.find("updlogs.fn_update_filepickup_ts")
    assert bool(calls) == updated
    if updated:
        (end_date, fnt), _ = calls[0]
        assert fnt == "7" and end_date.endswith(":00:00")
        assert lines()[-1] == "Timestamp updated for lastpickup field"


def test_pickup_time_is_kept_when_discovery_failed_and_the_run_says_so(run, lines):
    journal, _ = run(files=[], discovery_error="/Volumes/l does not exist")
    with pytest.raises(IntakeRunError) as raised:
        IntakeRun("crm", "True", "False", "7", "orders_").validate()
    assert raised.value.failures == [
        {"step": "discovery", "item": "template 7", "message": "/Volumes/l does not exist"}
    ]
    assert journal.find("updlogs.fn_update_filepickup_ts") == []
    assert "Timestamp updated for lastpickup field" not in lines()


def test_a_run_does_all_its_work_then_raises_one_error_listing_every_failure(run, lines):
    skipped = {"step": "listing", "item": "orders_x.csv", "message": "a dangling link"}
    unlogged = {"step": "fn_update_attribute_validation", "item": "template 7", "message": "deadlock"}
    journal, dbutils = run(files=entries(3), batch_size=2, discovery_problems=[skipped], caught_errors=[unlogged])

    with pytest.raises(IntakeRunError) as raised:
        IntakeRun("crm", "True", "False", "7", "orders_").validate()

    assert isinstance(raised.value, RuntimeError)
    assert raised.value.failures == [skipped, unlogged]
    assert "2 things failed" in str(raised.value)
    assert "- listing, orders_x.csv: a dangling link" in str(raised.value)
    assert len(dbutils.fs.moves) == 3 and journal.find("updlogs.fn_update_filepickup_ts")


def test_a_failed_registration_ends_the_run_naming_its_cause(run, lines):
    cause = {
        "step": "fn_log_List_of_Files",
        "item": "template 7",
        "message": "the files could not be registered by sp_insert_T_file_info: Login failed",
    }
    journal, _ = run(files=entries(2), registered=None, caught_errors=[cause])  # the caught failure gives None
    with pytest.raises(IntakeRunError, match="sp_insert_T_file_info: Login failed") as raised:
        IntakeRun("crm", "True", "False", "7", "orders_").validate()
    assert raised.value.failures == [cause]
    assert journal.find("cmnlogs.fn_insert_delta_logs") == [] and journal.find("updlogs.fn_update_filepickup_ts") == []


def test_a_py4j_failure_is_one_line_of_the_run_error(run):
    java = FakePy4JJavaError("com.microsoft.sqlserver.jdbc.SQLServerException", "Login failed", "o7.execute")
    cause = {"step": "fn_log_List_of_Files", "item": "template 7", "message": str(java)}
    run(files=entries(2), registered=None, caught_errors=[cause], discovery_error=str(java))
    with pytest.raises(IntakeRunError) as raised:
        IntakeRun("crm", "True", "False", "7", "orders_").validate()
    assert str(raised.value).splitlines()[1:] == [
        "- discovery, template 7: com.microsoft.sqlserver.jdbc.SQLServerException: Login failed",
        "- fn_log_List_of_Files, template 7: com.microsoft.sqlserver.jdbc.SQLServerException: Login failed",
    ]


# ---- input checks -------------------------------------------------------------


@pytest.mark.parametrize(
    "arguments, error, named",
    [
        ((None, "7", "orders_"), TypeError, "SourceSystem"),
        (("", "7", "orders_"), ValueError, "SourceSystem"),
        (("crm", None, "orders_"), TypeError, "FNT_ID"),
        (("crm", "", "orders_"), ValueError, "FNT_ID"),
        (("crm", "seven", "orders_"), ValueError, "FNT_ID"),
        (("crm", " 7", "orders_"), ValueError, "FNT_ID"),
        (("crm", -7, "orders_"), ValueError, "FNT_ID"),
        (("crm", True, "orders_"), TypeError, "FNT_ID"),
        (("crm", 7.0, "orders_"), TypeError, "FNT_ID"),
        (("crm", "7", None), TypeError, "FileTemplate"),
        (("crm", "7", ""), ValueError, "FileTemplate"),
        (("crm", "7", b"orders_"), TypeError, "FileTemplate"),
    ],
)
def test_bad_arguments_are_refused_naming_the_argument_before_anything_is_touched(run, arguments, error, named):
    journal, _ = run(files=entries(1))
    source, fnt_id, prefix = arguments
    with pytest.raises(error, match=named):
        IntakeRun(source, "False", "False", fnt_id, prefix)
    made = IntakeRun("crm", "False", "False", "7", "orders_")
    made.SourceSystem, made.FNT_ID, made.FileTemplate = arguments  # changed after construction
    with pytest.raises(error, match=named):
        made.validate()
    assert journal == []


def test_an_int_template_id_works_like_its_text(run, lines):
    journal, dbutils = run(files=entries(2))
    IntakeRun("crm", "True", "False", 7, "orders_").validate()
    handed_on = [k["FNT_ID"] for who, what, _, k in journal if what == "__init__" and "FNT_ID" in k]
    assert handed_on == ["7"] * 4
    (_, fnt_id), _ = journal.find("updlogs.fn_update_filepickup_ts")[0]
    assert fnt_id == "7" and len(dbutils.fs.moves) == 2


@pytest.mark.parametrize(
    "setting, error, named",
    [
        ({"batch_size": -1}, ValueError, "template 7 has the batch size -1"),
        ({"paths": None}, LookupError, "layer folders of template 7 could not be read"),
        ({"paths": {k: v for k, v in PATHS.items() if k != "Error"}}, LookupError, "template 7 has no Error folder"),
        (
            {"paths": {k: v for k, v in PATHS.items() if k != "Suspense"}},
            LookupError,
            "template 7 has no Suspense folder",
        ),
        (
            {"paths": {k: v for k, v in PATHS.items() if k != "Success"}},
            LookupError,
            "template 7 has no Success folder",
        ),
    ],
)
def test_an_unusable_template_is_refused_before_any_file_is_registered(run, lines, setting, error, named):
    journal, dbutils = run(files=entries(2), **setting)
    with pytest.raises(error, match=named):
        IntakeRun("crm", "False", "False", "7", "orders_").validate()
    assert journal.find("updlogs.fn_log_List_of_Files") == [] and dbutils.fs.moves == []


# ---- batch processing -------------------------------------------------------


def process(monkeypatch, batch, fv_flag, rows_of=lambda entry: [], verdicts=None):
    verdicts = verdicts or {}
    made = []

    class Attrs:
        def __init__(self, *args):
            made.append(("attrs", args))

        def fn_file_process_slave_get_attributes(self, entry):
            return rows_of(entry)

    class Validator:
        def __init__(self, dbasecon, rows, file_id, fnt_id):
            made.append(("validator", (rows, file_id, fnt_id)))
            self.file_id = file_id

        def fn_getattributesValidation(self):
            ok = verdicts.get(self.file_id, True)
            return ok, [{"FK_File_Attribute_Id": "1", "File_id": self.file_id, "validation_status": ok}]

    monkeypatch.setattr(intake, "Retrivelistattributes", Attrs)
    monkeypatch.setattr(intake, "AttributeValidator", Validator)
    cmnlogs, updlogs = CallRecorder(), CallRecorder()
    dbasecon = CallRecorder(fn_calculate_file_path=calculate_file_path)
    routing = IntakeRun("crm", "False", "False", "7", "orders_").fn_process_files(
        batch,
        cmnlogs,
        "job-1",
        "pipe-1",
        source_dl_layer="Landing",
        dbcon="dbcon",
        fv_flag=fv_flag,
        dbasecon=dbasecon,
        updlogs=updlogs,
        path=PATHS,
    )
    return routing, cmnlogs, updlogs, made


def test_validation_off_routes_every_file_as_valid(monkeypatch, lines):
    routing, cmnlogs, updlogs, made = process(monkeypatch, entries(2), fv_flag=0)

    assert [list(r) for r in routing] == [
        ["File_val_res", "File_Name", "sourcepath", "destinationpath", "File_id", "result"]
    ] * 2
    assert routing[0] == {
        "File_val_res": True,
        "File_Name": "orders_000.csv",
        "sourcepath": "Volumes/main/raw/landing/crm/orders_000.csv",
        "destinationpath": f"{PATHS['Success']}/2026/12/06/09/orders_000.csv",
        "File_id": 100,
        "result": "Success",
    }
    assert [c[0] for c in cmnlogs.calls] == ["fn_insert_delta_logs", "fn_update_delta_logs_new"]
    assert cmnlogs.calls[0][2] == {"from_dl_layer": "Landing"}
    assert cmnlogs.calls[1][2] == {"to_dl_layer": None, "to_dl_layer_path": None, "validation_status": "completed"}
    assert updlogs.calls == [] and made == [("attrs", ("dbcon", "7", "job-1"))]
    printed = lines()
    assert "in step 3 updating attribute details log" not in printed
    assert "in step 1 inserting delta logs for 2 files" in printed


@pytest.mark.parametrize("fv_flag", [1, 2])
def test_validation_on_logs_attributes_and_details_as_json(monkeypatch, lines, fv_flag):
    batch = entries(2)

    def rows_of(entry):
        return [] if entry["PK_file_id"] == 101 else [{"File_Attribute_Name": "size", "File_Attribute_Value": 0}]

    routing, cmnlogs, updlogs, made = process(monkeypatch, batch, fv_flag, rows_of, verdicts={100: False})

    (name, (attr_json,), _), (name2, (detail_json,), _) = updlogs.calls
    assert (name, name2) == ("fn_log_attribute_values", "fn_update_attribute_validation")
    assert attr_json == json.dumps(
        [[{"File_Attribute_Name": "size", "File_Attribute_Value": 0, "PK_file_id": 100}], []]
    )
    assert json.loads(detail_json) == [
        [{"FK_File_Attribute_Id": "1", "File_id": 100, "validation_status": False}],
        [{"FK_File_Attribute_Id": "1", "File_id": 101, "validation_status": True}],
    ]
    assert [(r["File_val_res"], r["result"]) for r in routing] == [(False, "Error"), (True, "Success")]
    assert [args for kind, args in made if kind == "validator"][1] == ([], 101, "7")
    printed = lines()
    assert "in step 3 updating attribute details log" in printed
    details = json.loads(detail_json)
    assert [line for line in printed if line.startswith("details status resis")] == [
        f"details status resis {details[:1]}",
        f"details status resis {details}",
    ]


def noted(error, attribute="videodimension"):
    """An error as the retriever raises it from an attribute operation."""
    error.failed_attribute = attribute
    return error


@pytest.mark.parametrize(
    "error, files_own",
    [
        (noted(ValueError("no video stream in x.mp4")), True),
        (noted(OSError(errno.EIO, "Input/output error")), False),  # the storage, not the file
        (noted(ImportError("libavformat.so.59 could not be loaded")), False),
        (LookupError("the attribute mappings of template 7 could not be read"), False),
    ],
    ids=["unreadable file", "storage failing", "library missing", "mapping unreadable"],
)
def test_only_trouble_reading_a_file_is_that_files_outcome(monkeypatch, lines, error, files_own):
    def rows_of(entry):
        if entry["PK_file_id"] == 100:
            raise error
        return []

    if not files_own:
        with pytest.raises(type(error)):
            process(monkeypatch, entries(2), 1, rows_of)
        return
    routing, _, updlogs, made = process(monkeypatch, entries(2), 1, rows_of)
    assert [(r["File_val_res"], r["result"]) for r in routing] == [(False, "Error"), (True, "Success")]
    assert routing[0]["problems"] == [
        {
            "step": "attributes",
            "item": "orders_000.csv",
            "message": "its attribute videodimension could not be read (ValueError: no video stream in x.mp4)",
        }
    ]
    assert [args[1] for kind, args in made if kind == "validator"] == [101]
    assert [json.loads(args[0]) for name, args, _ in updlogs.calls] == [
        [[], []],
        [[], [{"FK_File_Attribute_Id": "1", "File_id": 101, "validation_status": True}]],
    ]


@pytest.mark.parametrize("fv_flag", [0, 1])
def test_a_link_in_landing_is_never_read_and_goes_to_error(monkeypatch, tmp_path, lines, fv_flag):
    outside = tmp_path / "outside.csv"
    outside.write_text("not for this volume")
    link = tmp_path / "orders_000.csv"
    link.symlink_to(outside)
    batch = entries(2)
    batch[0]["FilePath"] = str(link)
    read = []

    routing, *_ = process(monkeypatch, batch, fv_flag, rows_of=lambda entry: read.append(entry["PK_file_id"]) or [])

    assert [r["result"] for r in routing] == ["Error", "Success"]
    assert routing[0]["problems"][0]["message"] == "it is a symbolic link, and links in landing are never followed"
    assert read == ([] if fv_flag == 0 else [101])


def test_a_path_calculation_without_three_values_ends_the_batch(monkeypatch, lines):
    cmnlogs = CallRecorder()
    dbasecon = CallRecorder(fn_calculate_file_path=("only", "two"))
    monkeypatch.setattr(intake, "Retrivelistattributes", lambda *a: None)
    with pytest.raises(ValueError, match="expected 3"):
        IntakeRun("crm", "False", "False", "7", "orders_").fn_process_files(
            entries(1),
            cmnlogs,
            "job-1",
            "pipe-1",
            source_dl_layer="Landing",
            dbcon=None,
            fv_flag=0,
            dbasecon=dbasecon,
            updlogs=None,
            path=PATHS,
        )
    assert [c[0] for c in cmnlogs.calls] == ["fn_insert_delta_logs"]


# ---- routing ----------------------------------------------------------------


def record(name, result, file_id, source):
    return {
        "File_val_res": result != "Error",
        "File_Name": name,
        "sourcepath": source,
        "destinationpath": f"/Volumes/dest/{name}",
        "File_id": file_id,
        "result": result,
    }


def test_copy_moves_every_file_then_reports_each_in_batch_order(lines):
    run = IntakeRun("crm", "False", "False", "7", "orders_")
    cmnlogs = CallRecorder()
    dbutils = FakeDbutils()
    order = []
    cmnlogs.answers["fn_add_alerts"] = lambda *a: order.append("alert")
    dbutils.fs.mv = lambda src, dst, recurse=False: order.append(("mv", src, dst, recurse))
    # only a leading "Volumes/" gets its slash back
    batch = [
        record("a.csv", "Success", 1, "Volumes/main/raw/a.csv"),
        record("b.csv", "Error", 2, "Volumes/main/camVolumes/b.csv"),
        record("c.csv", "Suspense", 3, "/Volumes/main/raw/c.csv"),
    ]

    result = run.fn_copyfiles(batch, cmnlogs=cmnlogs, job_run_id="job-1", dest_dl_layer="Bronze", dbutils=dbutils)

    assert result == {1: "processed", 2: "processed", 3: "processed"}
    # Only a leading "Volumes/" gets its slash back.
    assert order == [
        ("mv", "/Volumes/main/raw/a.csv", "/Volumes/dest/a.csv", True),
        ("mv", "/Volumes/main/camVolumes/b.csv", "/Volumes/dest/b.csv", True),
        ("mv", "/Volumes/main/raw/c.csv", "/Volumes/dest/c.csv", True),
        "alert",
    ]
    (_, alert_args, _), (_, update_args, update_kwargs) = cmnlogs.calls
    assert alert_args == ("7", "Intake_Error", " b.csv", "job-1-7", 2)
    assert update_args == (batch, "job-1") and update_kwargs == {
        "to_dl_layer": "Bronze",
        "copy_activity_status": "completed",
    }
    assert [line for line in lines() if line.startswith("source and")] == [
        "source and destination paths are  /Volumes/main/raw/a.csv /Volumes/dest/a.csv",
        "source and destination paths are  /Volumes/main/camVolumes/b.csv /Volumes/dest/b.csv",
        "source and destination paths are  /Volumes/main/raw/c.csv /Volumes/dest/c.csv",
    ]


def test_empty_batch_still_updates_the_copy_log(lines):
    cmnlogs = CallRecorder()
    result = IntakeRun("crm", "False", "False", "7", "orders_").fn_copyfiles(
        [], cmnlogs=cmnlogs, job_run_id="job-1", dest_dl_layer="Bronze", dbutils=FakeDbutils()
    )
    assert result == {} and [c[0] for c in cmnlogs.calls] == ["fn_update_delta_logs_newcopy"]


@pytest.mark.parametrize("shape", JAVA_ERROR_SHAPES)
@pytest.mark.parametrize(
    "java_class, taken",
    [
        ("org.apache.hadoop.fs.FileAlreadyExistsException", True),
        ("java.nio.file.FileAlreadyExistsException", True),
        ("java.io.IOException", False),
    ],
)
def test_a_name_the_storage_service_says_is_taken_is_known_in_every_shape(lines, shape, java_class, taken):
    # The file and its destination are seen only by the storage service: its word alone tells a taken name.
    tried = []

    def mv(src, dst, recurse=False):
        tried.append(dst)
        raise JAVA_ERROR_SHAPES[shape](java_class, f"{dst} already exists")

    dbutils = FakeDbutils()
    dbutils.fs.mv = mv
    rec = record("a.csv", "Success", 1, "/Volumes/main/raw/a.csv")

    result = IntakeRun("crm", "False", "False", "7", "orders_").fn_copyfiles(
        [rec], cmnlogs=CallRecorder(), job_run_id="job-1", dest_dl_layer="Bronze", dbutils=dbutils
    )

    assert result == {}
    (problem,) = rec["problems"]
    taken_message = "every name it could be given at /Volumes/dest was taken, so it stays in landing"
    if taken:  # chosen again, a few times, then given up: the storage's name is never replaced
        assert problem["message"] == taken_message and rec["destinationpath"] == "/Volumes/main/raw/a.csv"
        assert len(tried) > 1 and set(tried) == {"/Volumes/dest/a.csv"}
    else:  # any other failure is no taken name: not tried again
        assert problem["message"] != taken_message and tried == ["/Volumes/dest/a.csv"]


class LocalMoves:
    """dbutils whose fs.mv moves on the local file system and never replaces a file."""

    class fs:
        @staticmethod
        def mv(src, dst, recurse=False):
            os.makedirs(os.path.dirname(dst), exist_ok=True)
            os.link(src, dst)  # FileExistsError when the name is taken
            os.unlink(src)


def tree(folder):
    """Every entry under a folder: file name -> its text, or ("link", target) for a link."""
    found = {}
    for root, dirs, names in os.walk(folder):
        for name in names + [d for d in dirs if os.path.islink(os.path.join(root, d))]:
            path = os.path.join(root, name)
            found[os.path.relpath(path, folder)] = (
                ("link", os.readlink(path)) if os.path.islink(path) else Path(path).read_text()
            )
    return found


@pytest.mark.parametrize(
    "landed, at_destination, placed, remark",
    [
        ("new", {}, {"out/a.csv": "new"}, None),
        ("same", {"out/a.csv": "same"}, {"out/a.csv": "same"}, None),
        ("new", {"out/a.csv": "old"}, {"out/a.csv": "old", "out/a~5.csv": "new"}, "so it was moved as a~5.csv"),
        (
            "new",
            {"out/a.csv": "old", "out/a~5.csv": "older"},
            {"out/a.csv": "old", "out/a~5.csv": "older", "out/a~5~2.csv": "new"},
            "so it was moved as a~5~2.csv",
        ),
        (
            "again",
            {"out/a.csv": "old", "out/a~5.csv": "older", "out/a~5~2.csv": "again"},
            {"out/a.csv": "old", "out/a~5.csv": "older", "out/a~5~2.csv": "again"},
            None,
        ),
        # Another file's distinct name holds other bytes as far as this file is concerned: a new delivery.
        (
            "again",
            {"out/a.csv": "old", "out/a~3.csv": "again"},
            {"out/a.csv": "old", "out/a~3.csv": "again", "out/a~5.csv": "again"},
            "so it was moved as a~5.csv",
        ),
        (None, {}, {}, "it was no longer in landing"),
        (("link", "/etc/hostname"), {}, {"out/a.csv": ("link", "/etc/hostname")}, None),
    ],
    ids=[
        "free",
        "same bytes",
        "different bytes",
        "distinct name taken",
        "its own earlier copy",
        "another file's copy",
        "vanished",
        "link",
    ],
)
def test_a_taken_destination_never_blocks_and_is_never_overwritten(
    volume, lines, landed, at_destination, placed, remark
):
    source = os.path.join(volume, "in", "a.csv")
    os.makedirs(os.path.dirname(source))
    if isinstance(landed, tuple):
        os.symlink(landed[1], source)
    elif landed is not None:
        Path(source).write_text(landed)
    for name, text in at_destination.items():
        os.makedirs(os.path.join(volume, os.path.dirname(name)), exist_ok=True)
        Path(volume, name).write_text(text)
    rec = {
        "File_val_res": True,
        "File_Name": "a.csv",
        "sourcepath": source[1:],
        "destinationpath": os.path.join(volume, "out", "a.csv"),
        "File_id": 5,
        "result": "Success",
    }
    cmnlogs = CallRecorder()

    result = IntakeRun("crm", "False", "False", "7", "orders_").fn_copyfiles(
        [rec], cmnlogs=cmnlogs, job_run_id="job-1", dest_dl_layer="Bronze", dbutils=LocalMoves()
    )

    assert tree(volume) == placed  # nothing left in landing, nothing replaced
    alerts = [args[2] for name, args, _ in cmnlogs.calls if name == "fn_add_alerts"]
    assert len(alerts) == (remark is not None) and all(a.startswith(" a.csv: ") and remark in a for a in alerts)
    if landed is None:
        assert result == {} and rec["destinationpath"] is None and rec["problems"][0]["step"] == "landing"
    else:
        where = [name for name, value in placed.items() if value == landed][-1]  # the file's own copy
        assert result == {5: "processed"} and rec["destinationpath"] == os.path.join(volume, where)
    (_, (logged, _), _) = cmnlogs.calls[-1]
    assert logged == [rec]  # the copy log carries the path the file really has


# ---- one run per template, and a template checked before registration ---------------------------

LOCK = (
    "DECLARE @result int; EXEC @result = sp_getapplock @Resource = N'my_package.intake/7', @LockMode = 'Exclusive',"
    " @LockOwner = 'Session', @LockTimeout = 0; SELECT @result AS result"
)
RELEASE = (
    "DECLARE @result int; EXEC @result = sp_releaseapplock @Resource = N'my_package.intake/7',"
    " @LockOwner = 'Session'; SELECT @result AS result"
)
STILL_HELD = "SELECT APPLOCK_MODE('public', N'my_package.intake/7', 'Session') AS mode"


@pytest.mark.parametrize("fails", [False, True])
def test_a_run_holds_the_templates_lock_on_its_own_session_checks_it_and_releases_it_however_it_ends(run, lines, fails):
    journal, dbutils = run(
        files=entries(2), caught_errors=[{"step": "s", "item": "i", "message": "m"}] if fails else ()
    )
    if fails:
        with pytest.raises(IntakeRunError):
            IntakeRun("crm", "False", "False", "7", "orders_").validate()
    else:
        IntakeRun("crm", "False", "False", "7", "orders_").validate()
    lock = intake.DBconnection.lock
    assert lock.texts == [LOCK, STILL_HELD, RELEASE] and lock.closed


@pytest.mark.parametrize(
    "result, message",
    [
        (-1, "another intake run of template 7 holds the lock my_package.intake/7"),
        (
            -999,
            r"the metadata database refused the lock my_package.intake/7 of template 7 \(sp_getapplock returned -999\)",
        ),
    ],
)
def test_a_run_without_the_lock_stops_before_reading_its_template(run, lines, result, message):
    journal, dbutils = run(files=entries(2), lock_result=result)
    with pytest.raises(RuntimeError, match=message):
        IntakeRun("crm", "False", "False", "7", "orders_").validate()
    lock = intake.DBconnection.lock
    assert lock.texts == [LOCK] and lock.closed  # nothing to release
    assert "dbasecon.__init__" not in journal.names() and dbutils.fs.moves == []


@pytest.mark.parametrize("flag", [True, "true", "TRUE", "Yes", None])
@pytest.mark.parametrize("name", ["HierarchyFlag", "IOTFlag"])
def test_a_flag_is_the_text_True_or_False_and_nothing_else(run, name, flag):
    journal, _ = run(files=entries(1))
    flags = {"HierarchyFlag": "False", "IOTFlag": "False", name: flag}
    with pytest.raises((TypeError, ValueError), match=f'{name} must be the text "True" or "False", not'):
        IntakeRun("crm", flags["HierarchyFlag"], flags["IOTFlag"], "7", "orders_")
    assert journal == []


@pytest.mark.parametrize(
    "row, message",
    [
        ({"File_Template": "orders"}, "the run's FileTemplate 'orders_' contradicts .* File_Template is 'orders'"),
        ({"Source_System": "erp"}, "the run's SourceSystem 'crm' contradicts .* Source_System is 'erp'"),
        ({"Source_System": None}, "the run's SourceSystem 'crm' contradicts .* Source_System is NULL"),
        ({"Is_Hierarchy": "True"}, "the run's HierarchyFlag 'False' contradicts .* Is_Hierarchy is 'True'"),
        ({"IS_IOT": "TRUE"}, "the run's IOTFlag 'False' contradicts .* IS_IOT is 'TRUE'"),
        ({"IS_IOT": "Yes"}, "template 7 in T_META_File_Standard_Schema has IS_IOT 'Yes'; it must be"),
    ],
)
def test_arguments_that_contradict_the_templates_row_are_refused_naming_both_values(run, row, message):
    journal, dbutils = run(files=entries(2), row=row)
    with pytest.raises(ValueError, match=message):
        IntakeRun("crm", "False", "False", "7", "orders_").validate()
    assert journal.find("rtfiles.fn_Retrieve_list_of_files") == [] and dbutils.fs.moves == []


def test_a_validating_template_has_its_mappings_and_libraries_checked_before_discovery(run, monkeypatch):
    mappings = [{"File_Attribute_Name": "imgresolution"}]
    journal, _ = run(files=entries(1), fv_needed=1, mappings=mappings)

    def missing_pillow(attributes):
        assert attributes == mappings
        raise ImportError("the attributes imgresolution are read with Pillow ...: install Pillow>=9.4.0")

    monkeypatch.setattr(intake.AttributeRetriever, "fn_check_libraries", staticmethod(missing_pillow), raising=False)
    with pytest.raises(ImportError, match=r"^template 7: .*install Pillow>=9.4.0; nothing was registered or moved$"):
        IntakeRun("crm", "False", "False", "7", "orders_").validate()
    ((types,), _) = journal.find("checks.fn_check_attribute_mappings")[0]
    assert types == AttributeValidator.VALIDATION_TYPES and "Within_domain" in types
    assert journal.find("rtfiles.fn_Retrieve_list_of_files") == []


# ---- reasons people can see, and the run's report -----------------------------------------------


def row(name, value, validation_type, attribute_id, needed=True):
    return {
        "File_Attribute_Name": name,
        "File_Attribute_Value": value,
        "Value_DataType": "string",
        "FNT_File_Attribute_Mapping_Id": attribute_id,
        "FK_File_Attribute_Id": attribute_id,
        "Validation_Needed": needed,
        "Validation_Type": validation_type,
    }


MODES = "one of L, RGBA, HSB, RGB, CMYK, Grey scale, Bitmap"


@pytest.mark.parametrize(
    "rows, reason",
    [
        ([row("size", 0, "gt_0", 1)], "size failed (0, expected gt_0: more than 0)"),
        ([row("filetype", ".txt", "Within_domain", 2)], "filetype failed (.txt, expected Within_domain: .csv)"),
        ([row("filetype", "", "Within_domain", 2)], "filetype failed (empty, expected Within_domain: .csv)"),
        (
            [row("resolution", "(299, 4000)", "(300,300)", 3)],
            "resolution failed ((299, 4000), expected (300,300): at least (300, 300), width first)",
        ),
        ([row("colourmode", "P", "modes", 4)], f"colourmode failed (P, expected modes: {MODES})"),
        (
            [row("dimension", "[1000, 1000]", "within_dim", 5)],
            "dimension failed ([1000, 1000], expected within_dim: more than (1000, 1000), width first)",
        ),
        ([row("duration", 0, "duration_gt_0", 6)], "duration failed (0, expected duration_gt_0: more than 0)"),
        ([row("bitrate", 0, "bit_gt_0", 7)], "bitrate failed (0, expected bit_gt_0: more than 0)"),
        (
            [row("created", "2000-01-01 00:00:00", "within_5_days", 8)],
            "created failed (2000-01-01 00:00:00, expected within_5_days: at most 5 days old)",
        ),
        (  # only the failed checks, in their order; an unchecked row is no check
            [
                row("size", 0, "gt_0", 1),
                row("filetype", ".csv", "Within_domain", 2),
                row("colourmode", "P", "modes", 4, needed=False),
                row("filetype2", "csv", "Within_domain", 9),
            ],
            "size failed (0, expected gt_0: more than 0); filetype2 failed (csv, expected Within_domain: .csv)",
        ),
    ],
    ids=["gt_0", "domain", "empty", "resolution", "mode", "dimension", "duration", "bitrate", "age", "several"],
)
def test_an_error_files_alert_brief_line_and_report_say_which_check_failed(run, monkeypatch, lines, rows, reason):
    journal, dbutils = run(files=entries(2), fv_needed=1)
    monkeypatch.setattr(intake, "AttributeValidator", AttributeValidator)  # the real checks and rules
    monkeypatch.setattr(
        intake,
        "Retrivelistattributes",
        journaled_class(
            journal, "attrs", fn_file_process_slave_get_attributes=lambda e: rows if e["PK_file_id"] == 100 else []
        ),
    )
    monkeypatch.setattr(intake.AttributeRetriever, "fn_check_libraries", staticmethod(lambda a: None), raising=False)
    monkeypatch.setattr(IntakeRun, "progress", "brief")

    report = IntakeRun("crm", "False", "False", "7", "orders_").validate()

    ((args, _),) = journal.find("cmnlogs.fn_add_alerts")
    assert args == ("7", "Intake_Error", f" orders_000.csv: {reason}", args[3], 100)
    brief = [line for line in lines() if line.startswith("orders_")]
    assert brief == [
        f"orders_000.csv Error {PATHS['Error']}/2026/12/06/09/orders_000.csv - {reason}",
        f"orders_001.csv Success {PATHS['Success']}/2026/12/06/09/orders_001.csv",
    ]
    assert [(f["file"], f["outcome"], f["reason"]) for f in report.files] == [
        ("orders_000.csv", "Error", reason),
        ("orders_001.csv", "Success", None),
    ]
    assert report.alerts == [{"file": "orders_000.csv", "file_id": 100, "remarks": f" orders_000.csv: {reason}"}]


def test_a_run_returns_its_report_even_with_nothing_found_and_attaches_it_to_its_error(run, lines):
    run(files=[])
    report = IntakeRun("crm", "False", "False", "7", "orders_").validate()
    assert isinstance(report, intake.IntakeReport)
    assert (report.template, report.files_found, report.files, report.alerts, report.failures) == ("7", 0, [], [], [])
    assert UUID4.match(report.job_run_id)

    unlogged = {"step": "fn_update_attribute_validation", "item": "template 7", "message": "deadlock"}
    run(files=entries(2), caught_errors=[unlogged])
    with pytest.raises(IntakeRunError) as raised:
        IntakeRun("crm", "False", "False", "7", "orders_").validate()
    report = raised.value.report
    assert report.files_found == 2 and report.failures == [unlogged]
    assert [(f["file"], f["outcome"]) for f in report.files] == [
        ("orders_000.csv", "Success"),
        ("orders_001.csv", "Success"),
    ]
