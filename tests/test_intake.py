"""The run driver: the order of a run, batching, batch processing and routing."""

import json
import re
import sys
import types

import pytest

import my_package.intake as intake
from fakes import FakeDbutils
from my_package.intake import IntakeRun

SECRETS = {
    ("kelvo-prd-scope", "ZUMA-SQLDB-ServerName"): "sql-server",
    ("kelvo-prd-scope", "ZUMA-SQLDB-DBName"): "metadata",
}
UUID4 = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")


class Journal(list):
    """The calls of every fake collaborator, in order: (who, what, args, kwargs)."""

    def names(self):
        return [f"{who}.{what}" for who, what, _, _ in self]

    def find(self, name):
        return [(a, k) for who, what, a, k in self if f"{who}.{what}" == name]


def fake_class(journal, who, **answers):
    """A collaborator class whose constructor and methods are journaled; a
    method answers with answers[name] (called with the arguments when callable)."""

    class Fake:
        def __init__(self, *args, **kwargs):
            journal.append((who, "__init__", args, kwargs))

        def __getattr__(self, name):
            def method(*args, **kwargs):
                journal.append((who, name, args, kwargs))
                answer = answers.get(name)
                return answer(*args, **kwargs) if callable(answer) else answer

            return method

    return Fake


def entries(count, fnt=7):
    return [
        {"FileName": f"orders_{i:03}.csv", "FK_FNT_Id": fnt, "PK_file_id": 100 + i,
         "FilePath": f"/Volumes/main/raw/landing/crm/orders_{i:03}.csv"}
        for i in range(count)
    ]


def calculate_file_path(fnt_id, filename, status, file_id, reqpath, srcpath):
    result = "Success" if status else "Error"
    return srcpath[1:], f"{reqpath[result]}/2026/12/06/09/{filename}", result


PATHS = {"Landing": "/Volumes/l", "Success": "/Volumes/s", "Error": "/Volumes/e", "Suspense": "/Volumes/u"}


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

    def configure(files=(), batch_size=10, fv_needed=0, discovery_error=None, registered="all"):
        registered = list(files) if registered == "all" else registered

        class Discovery(fake_class(journal, "rtfiles", fn_Retrieve_list_of_files=lambda end: [{"FileName": f["FileName"]} for f in files])):
            pass

        Discovery.discovery_error = discovery_error
        fakes = {
            "DBconnection": fake_class(journal, "dbcon"),
            "Dtbaseconnect": fake_class(journal, "dbasecon", func_get_paths=dict(PATHS),
                                        fn_get_file_params={"File_Type": "csv", "Batch_Size": batch_size},
                                        fn_calculate_file_path=calculate_file_path),
            "RetriveListofFiles": Discovery,
            "updatinglogs": fake_class(journal, "updlogs", fn_log_List_of_Files=registered),
            "commonlogs": fake_class(journal, "cmnlogs"),
            "databasereaders": fake_class(journal, "reader", fn_get_landing_time=[{"Landing_Time": "t"}],
                                          fn_get_file_schema_details=[{"FV_Needed": fv_needed}]),
            "Retrivelistattributes": fake_class(journal, "attrs", fn_file_process_slave_get_attributes=lambda e: []),
            "AttributeValidator": fake_class(journal, "validator", fn_getattributesValidation=(True, [])),
        }
        for name, cls in fakes.items():
            monkeypatch.setattr(intake, name, cls)
        return journal, dbutils

    return configure


def test_validate_builds_collaborators_in_order_with_their_arguments(run, lines):
    journal, dbutils = run(files=entries(1))
    IntakeRun("crm", "False", "False", "7", "orders_").validate()

    assert journal.names()[:9] == [
        "builder.appName", "getworkspace.__init__", "dbcon.__init__", "dbasecon.__init__",
        "dbasecon.func_get_paths", "rtfiles.__init__", "updlogs.__init__", "cmnlogs.__init__",
        "rtfiles.fn_Retrieve_list_of_files",
    ]
    assert journal.find("builder.appName") == [(("integrity-tests",), {})]
    assert dbutils.secrets.reads == [("kelvo-prd-scope", "ZUMA-SQLDB-ServerName"), ("kelvo-prd-scope", "ZUMA-SQLDB-DBName")]
    (args, _), = journal.find("dbcon.__init__")
    assert args[:2] == ("metadata", "sql-server")
    (_, kwargs), = journal.find("dbasecon.__init__")
    assert list(kwargs) == ["dbasecon", "sourceName", "source_dl_layer", "dest_dl_layer", "FNT_ID",
                            "FileTemplate", "job_run_id", "HierarchyFlag", "spark", "IOTFlag"]
    assert (kwargs["sourceName"], kwargs["source_dl_layer"], kwargs["dest_dl_layer"]) == ("crm", "Landing", "Bronze")
    (_, kwargs), = journal.find("cmnlogs.__init__")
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
    [(25, 10, [0, 10, 20]), (25, 0, [0, 10, 20]), (3, 2, [0, 2]), (5, -1, []), (0, 10, [])],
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


@pytest.mark.parametrize("flag, updated", [("True", True), ("true", False), ("TRUE", False), ("False", False)])
def test_pickup_time_advances_only_for_hierarchy_flag_true(run, lines, flag, updated):
    journal, _ = run(files=entries(1))
    IntakeRun("crm", flag, "False", "7", "orders_").validate()
    calls = journal.find("updlogs.fn_update_filepickup_ts")
    assert bool(calls) == updated
    if updated:
        (end_date, fnt), _ = calls[0]
        assert fnt == "7" and end_date.endswith(":00:00")
        assert lines()[-1] == "Timestamp updated for lastpickup field"


def test_pickup_time_is_kept_when_discovery_failed(run, lines):
    journal, _ = run(files=[], discovery_error="/Volumes/l does not exist")
    IntakeRun("crm", "True", "False", "7", "orders_").validate()
    assert journal.find("updlogs.fn_update_filepickup_ts") == []
    assert "Timestamp updated for lastpickup field" not in lines()


def test_a_failed_registration_ends_the_run(run, lines):
    journal, _ = run(files=entries(2), registered=None)  # the caught failure gives None
    with pytest.raises(TypeError):
        IntakeRun("crm", "False", "False", "7", "orders_").validate()
    assert journal.find("cmnlogs.fn_insert_delta_logs") == []


# ---- batch processing -------------------------------------------------------


class Recorder:
    def __init__(self, **answers):
        self.calls = []
        self.answers = answers

    def __getattr__(self, name):
        def method(*args, **kwargs):
            self.calls.append((name, args, kwargs))
            answer = self.answers.get(name)
            return answer(*args, **kwargs) if callable(answer) else answer

        return method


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
    cmnlogs, updlogs = Recorder(), Recorder()
    dbasecon = Recorder(fn_calculate_file_path=calculate_file_path)
    routing = IntakeRun("crm", "False", "False", "7", "orders_").fn_process_files(
        batch, cmnlogs, "job-1", "pipe-1", source_dl_layer="Landing", dbcon="dbcon",
        fv_flag=fv_flag, dbasecon=dbasecon, updlogs=updlogs, path=PATHS)
    return routing, cmnlogs, updlogs, made


def test_validation_off_routes_every_file_as_valid(monkeypatch, lines):
    routing, cmnlogs, updlogs, made = process(monkeypatch, entries(2), fv_flag=0)

    assert [list(r) for r in routing] == [["File_val_res", "File_Name", "sourcepath", "destinationpath", "File_id", "result"]] * 2
    assert routing[0] == {"File_val_res": True, "File_Name": "orders_000.csv",
                          "sourcepath": "Volumes/main/raw/landing/crm/orders_000.csv",
                          "destinationpath": "/Volumes/s/2026/12/06/09/orders_000.csv", "File_id": 100, "result": "Success"}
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
    assert attr_json == json.dumps([[{"File_Attribute_Name": "size", "File_Attribute_Value": 0, "PK_file_id": 100}], []])
    assert json.loads(detail_json) == [[{"FK_File_Attribute_Id": "1", "File_id": 100, "validation_status": False}],
                                       [{"FK_File_Attribute_Id": "1", "File_id": 101, "validation_status": True}]]
    assert [(r["File_val_res"], r["result"]) for r in routing] == [(False, "Error"), (True, "Success")]
    assert [args for kind, args in made if kind == "validator"][1] == ([], 101, "7")
    printed = lines()
    assert "in step 3 updating attribute details log" in printed
    details = json.loads(detail_json)
    assert [line for line in printed if line.startswith("details status resis")] == [
        f"details status resis {details[:1]}", f"details status resis {details}"]


def test_a_path_calculation_without_three_values_ends_the_batch(monkeypatch, lines):
    cmnlogs = Recorder()
    dbasecon = Recorder(fn_calculate_file_path=("only", "two"))
    monkeypatch.setattr(intake, "Retrivelistattributes", lambda *a: None)
    with pytest.raises(ValueError, match="expected 3"):
        IntakeRun("crm", "False", "False", "7", "orders_").fn_process_files(
            entries(1), cmnlogs, "job-1", "pipe-1", source_dl_layer="Landing", dbcon=None,
            fv_flag=0, dbasecon=dbasecon, updlogs=None, path=PATHS)
    assert [c[0] for c in cmnlogs.calls] == ["fn_insert_delta_logs"]


# ---- routing ----------------------------------------------------------------


def record(name, result, file_id, source):
    return {"File_val_res": result != "Error", "File_Name": name, "sourcepath": source,
            "destinationpath": f"/Volumes/dest/{name}", "File_id": file_id, "result": result}


def test_copy_moves_every_file_and_alerts_errors_first(lines):
    run = IntakeRun("crm", "False", "False", "7", "orders_")
    cmnlogs = Recorder()
    dbutils = FakeDbutils()
    order = []
    cmnlogs.answers["fn_add_alerts"] = lambda *a: order.append("alert")
    dbutils.fs.mv = lambda src, dst, recurse=False: order.append(("mv", src, dst, recurse))
    # only a leading "Volumes/" gets its slash back
    batch = [record("a.csv", "Success", 1, "Volumes/main/raw/a.csv"),
             record("b.csv", "Error", 2, "Volumes/main/camVolumes/b.csv"),
             record("c.csv", "Suspense", 3, "/Volumes/main/raw/c.csv")]

    result = run.fn_copyfiles(batch, cmnlogs=cmnlogs, job_run_id="job-1", dest_dl_layer="Bronze", dbutils=dbutils)

    assert result == {1: "processed", 2: "processed", 3: "processed"}
    assert order == [
        ("mv", "/Volumes/main/raw/a.csv", "/Volumes/dest/a.csv", True),
        "alert",
        ("mv", "/Volumes/main/camVolumes/b.csv", "/Volumes/dest/b.csv", True),
        ("mv", "/Volumes/main/raw/c.csv", "/Volumes/dest/c.csv", True),
    ]
    (_, alert_args, _), (_, update_args, update_kwargs) = cmnlogs.calls
    assert alert_args == ("7", "Intake_Error", " b.csv", "job-1-7", 2)
    assert update_args == (batch, "job-1") and update_kwargs == {"to_dl_layer": "Bronze", "copy_activity_status": "completed"}
    assert lines()[0] == "source and destination paths are  /Volumes/main/raw/a.csv /Volumes/dest/a.csv"


def test_empty_batch_still_updates_the_copy_log(lines):
    cmnlogs = Recorder()
    result = IntakeRun("crm", "False", "False", "7", "orders_").fn_copyfiles(
        [], cmnlogs=cmnlogs, job_run_id="job-1", dest_dl_layer="Bronze", dbutils=FakeDbutils())
    assert result == {} and [c[0] for c in cmnlogs.calls] == ["fn_update_delta_logs_newcopy"]


def test_copy_never_overwrites_an_existing_destination(tmp_path, lines):
    existing = tmp_path / "a.csv"
    existing.write_text("already here")
    dbutils = FakeDbutils()
    rec = record("a.csv", "Success", 1, "Volumes/x/a.csv")
    rec["destinationpath"] = str(existing)
    cmnlogs = Recorder()

    with pytest.raises(FileExistsError, match="a.csv"):
        IntakeRun("crm", "False", "False", "7", "orders_").fn_copyfiles(
            [rec], cmnlogs=cmnlogs, job_run_id="job-1", dest_dl_layer="Bronze", dbutils=dbutils)
    assert dbutils.fs.moves == [] and cmnlogs.calls == []
    assert existing.read_text() == "already here"
