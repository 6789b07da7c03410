"""updatinglogs: file registration, attribute and validation logs, pickup time."""

import collections
import json

import pytest

from fakes import HOSTILE, FakeConnection, FakeProvider, FakePy4JJavaError, sql_call
from my_package.ledger import updatinglogs

SQL_SERVER_EXCEPTION = "com.microsoft.sqlserver.jdbc.SQLServerException"

DISCOVERED = [
    {"CreatedTime": "2024-05-01 09:12:00", "FileName": "orders_001.csv", "FilePath": "/Volumes/l/orders_001.csv"},
    {"CreatedTime": "2024-05-01 09:13:00", "FileName": "orders_002.csv", "FilePath": "/Volumes/l/orders_002.csv"},
]


def file_info_rows(records, first_id=501):
    """What sp_insert_T_file_info answers for the records it registered."""
    return [
        {"File_Name": r["FileName"], "FK_FNT_Id": "12", "PK_File_Id": str(first_id + i), "File_path": r["FilePath"]}
        for i, r in enumerate(records)
    ]


def make_logs(con):
    return updatinglogs(FakeProvider(connection=con), "crm", "Bronze", "12", "J1", "True", "orders_*.csv", None)


def test_constructor_keeps_arguments_and_opens_its_connection():
    con = FakeConnection()
    provider = FakeProvider(connection=con)
    obj = updatinglogs(
        dbcon=provider,
        sourceName="crm",
        dest_dl_layer="Bronze",
        FNT_ID="12",
        job_run_id="J1",
        HierarchyFlag="True",
        FileTemplate="orders_*.csv",
        spark1=object(),
    )
    assert list(vars(obj)) == [
        "sourceName",
        "fnt_attributes_master",
        "dest_dl_layer",
        "FNT_ID",
        "job_run_id",
        "HierarchyFlag",
        "FileTemplate",
        "a",
        "con",
        "caught_errors",
    ]
    assert (obj.FNT_ID, obj.job_run_id, obj.fnt_attributes_master, obj.a, obj.con) == ("12", "J1", {}, provider, con)
    assert obj.caught_errors == []
    assert provider.calls == 1
    assert updatinglogs.__doc__ == "This is a class for updating logs in database"


def test_log_list_of_files_registers_and_reads_back_entries(lines):
    con = FakeConnection({"sp_insert_T_file_info": file_info_rows(DISCOVERED)})
    logs = make_logs(con)
    lines()
    entries = logs.fn_log_List_of_Files(DISCOVERED)
    text = json.dumps(DISCOVERED)
    assert con.texts == ["EXEC dbo.sp_insert_T_file_info @json = '" + text + "', @fntid='12' , @jobid='J1'"]
    assert entries == [
        {"FileName": "orders_001.csv", "FK_FNT_Id": 12, "PK_file_id": 501, "FilePath": "/Volumes/l/orders_001.csv"},
        {"FileName": "orders_002.csv", "FK_FNT_Id": 12, "PK_file_id": 502, "FilePath": "/Volumes/l/orders_002.csv"},
    ]
    assert [list(e) for e in entries] == [["FileName", "FK_FNT_Id", "PK_file_id", "FilePath"]] * 2
    assert lines() == [f"json file is {DISCOVERED}", "-------json " + text, f"Result_dict is {entries}"]
    assert con.statements[0].closed


def test_empty_file_list_sends_empty_array_and_returns_empty_list(lines):
    con = FakeConnection({"sp_insert_T_file_info": []})
    assert make_logs(con).fn_log_List_of_Files([]) == []
    assert con.texts[0].startswith("EXEC dbo.sp_insert_T_file_info @json = '[]', @fntid=")
    assert lines()[-1] == "Result_dict is []"


@pytest.mark.parametrize(
    "answer, message",
    [
        (RuntimeError("Cannot insert duplicate key"), "Cannot insert duplicate key"),
        ([{"File_Name": "a.csv"}], "The column name FK_FNT_Id is not valid."),
        (  # a driver error through the gateway: its Java exception line only, never the Java trace
            FakePy4JJavaError(SQL_SERVER_EXCEPTION, "Cannot insert duplicate key", "o9.execute"),
            f"{SQL_SERVER_EXCEPTION}: Cannot insert duplicate key",
        ),
    ],
)
def test_log_list_of_files_prints_failure_and_returns_none(answer, message, lines):
    con = FakeConnection({"sp_insert_T_file_info": answer})
    logs = make_logs(con)
    assert logs.fn_log_List_of_Files(DISCOVERED) is None
    assert lines()[-1] == message
    # The run reads what was caught, to name the cause when it ends.
    assert logs.caught_errors == [
        {
            "step": "fn_log_List_of_Files",
            "item": "template 12",
            "message": "the files could not be registered by sp_insert_T_file_info: " + message,
        }
    ]


@pytest.mark.parametrize(
    "value",
    [
        'tab\there "quoted" back\\slash \x00\x1f\x7f\n\r\b\f',
        "naïve 文件 \U0001f600",
        "not UTF-8 \udcff",  # a name read from the file system with surrogateescape
        0.1,
        1e16,
        -0.0,
        float("nan"),
        float("inf"),
        -float("inf"),
        10**30,
        True,
        None,
        [1, (2, "x"), []],
        {"nested": {"a": {}}},
        {1: "an int key"},  # these two are handed to json.dumps whole
        collections.OrderedDict(a=1),
    ],
)
def test_the_json_a_statement_carries_is_what_json_dumps_writes(value):
    records = [{"CreatedTime": "2024-05-01 09:12:00", "FileName": "a.csv", "FilePath": "/l/a.csv", "extra": value}]
    con = FakeConnection({"sp_insert_T_file_info": []})
    make_logs(con).fn_log_List_of_Files(records)
    _, params = sql_call(con.texts[0])
    assert params[0][1] == json.dumps(records)


@pytest.mark.parametrize("name", HOSTILE)
def test_hostile_file_names_are_registered_and_read_back_unchanged(name):
    records = [{"CreatedTime": "2024-05-01 09:12:00", "FileName": name, "FilePath": "/Volumes/l/" + name}]
    con = FakeConnection({"sp_insert_T_file_info": file_info_rows(records)})
    logs = make_logs(con)
    logs.FNT_ID = logs.job_run_id = name
    entries = logs.fn_log_List_of_Files(records)
    proc, params = sql_call(con.texts[0])
    assert proc == "dbo.sp_insert_T_file_info"
    assert [p for p, _ in params] == ["@json", "@fntid", "@jobid"]
    assert json.loads(params[0][1]) == records
    assert params[1][1] == params[2][1] == name
    assert (entries[0]["FileName"], entries[0]["FilePath"]) == (name, "/Volumes/l/" + name)


def test_log_attribute_values_statement_and_lines(lines):
    con = FakeConnection()
    payload = json.dumps([[{"File_Attribute_Name": "File_Size", "File_Attribute_Value": 10, "PK_file_id": 501}]])
    lines()
    make_logs(con).fn_log_attribute_values(payload)
    text = "EXEC dbo.sp_insert_T_file_attribute_details_new @json = '" + payload + "'"
    assert con.texts == [text]
    assert lines() == ["trying to log into table " + payload, "fn_log_attribute_values - statement " + text, "False"]
    assert con.statements[0].closed


def test_update_attribute_validation_statement_and_lines(lines):
    con = FakeConnection()
    payload = json.dumps([[{"FK_File_Attribute_Id": 3, "File_id": 501, "validation_status": True}]])
    lines()
    assert make_logs(con).fn_update_attribute_validation(payload) is None
    assert con.texts == ["EXEC dbo.sp_update_file_attribute_validation_new @json = '" + payload + "'"]
    assert lines() == ["jsonis " + payload, "False"]
    assert con.statements[0].closed


def test_update_attribute_validation_prints_failure_and_returns_none(lines):
    con = FakeConnection(lambda text: RuntimeError("String or binary data would be truncated."))
    lines()
    logs = make_logs(con)
    assert logs.fn_update_attribute_validation("[]") is None
    assert lines() == ["jsonis []", "String or binary data would be truncated."]
    assert [e["message"] for e in logs.caught_errors] == [
        "the validation results could not be logged by sp_update_file_attribute_validation_new: "
        "String or binary data would be truncated."
    ]
    assert not con.statements[0].closed


def test_update_filepickup_ts_uses_the_argument_template(lines):
    con = FakeConnection()
    logs = make_logs(con)
    lines()
    logs.fn_update_filepickup_ts("2024-05-01 10:00:00", 7)
    assert con.texts == [
        "EXEC [dbo].[sp_insert_filepickupts] @Job_Run_Id ='J1',@end_date ='2024-05-01 10:00:00', @FNT_ID='7'"
    ]
    assert lines() == ["False"]
    assert con.statements[0].closed


@pytest.mark.parametrize("name", HOSTILE)
def test_hostile_values_in_the_writing_statements_stay_literals(name):
    con = FakeConnection()
    logs = make_logs(con)
    logs.job_run_id = name
    payload = json.dumps([[{"File_Attribute_Name": "File_Name", "File_Attribute_Value": name}]])
    logs.fn_log_attribute_values(payload)
    logs.fn_update_attribute_validation(payload)
    logs.fn_update_filepickup_ts(name, name)
    assert [sql_call(text) for text in con.texts] == [
        ("dbo.sp_insert_T_file_attribute_details_new", [("@json", payload)]),
        ("dbo.sp_update_file_attribute_validation_new", [("@json", payload)]),
        ("[dbo].[sp_insert_filepickupts]", [("@Job_Run_Id", name), ("@end_date", name), ("@FNT_ID", name)]),
    ]


@pytest.mark.parametrize(
    "call",
    [
        lambda logs: logs.fn_log_attribute_values("[]"),
        lambda logs: logs.fn_update_filepickup_ts("2024-05-01 10:00:00", 7),
    ],
)
def test_uncaught_database_error_propagates_and_leaves_the_statement_open(call, lines):
    con = FakeConnection(lambda text: RuntimeError("Could not find stored procedure"))
    with pytest.raises(RuntimeError, match="Could not find stored procedure"):
        call(make_logs(con))
    assert len(con.statements) == 1 and not con.statements[0].closed
    assert "False" not in lines()
