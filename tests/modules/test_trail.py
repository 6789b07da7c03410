"""commonlogs: delta-log and alert statements, their printed lines and failures."""

import json
import re

import pytest

from fakes import HOSTILE, FakeConnection, FakeProvider, sql_call
from my_package.trail import commonlogs

FILES = [{"FileName": "orders_001.csv", "FK_FNT_Id": 12, "PK_file_id": 501, "FilePath": "/Volumes/l/orders_001.csv"}]
FILES_JSON = json.dumps(FILES)


@pytest.fixture
def con():
    return FakeConnection()


@pytest.fixture
def logs(con):
    provider = FakeProvider(connection=con)
    return commonlogs(provider, "crm", "Bronze", "IntakeRun", 12, "J1", "True", "orders_*.csv", None)


def test_constructor_keeps_arguments_and_opens_its_connection(con):
    provider = FakeProvider(connection=con)
    obj = commonlogs(
        dbcon=provider,
        sourceName="crm",
        dest_dl_layer="Bronze",
        key="IntakeRun",
        FNT_ID="12",
        job_run_id="J1",
        HierarchyFlag="True",
        FileTemplate="orders_*.csv",
        spark1=object(),
    )
    assert list(vars(obj)) == [
        "key",
        "sourceName",
        "fnt_attributes_master",
        "dest_dl_layer",
        "FNT_ID",
        "job_run_id",
        "HierarchyFlag",
        "FileTemplate",
        "a",
        "con",
    ]
    assert (obj.key, obj.FNT_ID, obj.fnt_attributes_master, obj.a, obj.con) == ("IntakeRun", "12", {}, provider, con)
    assert provider.calls == 1


def test_insert_delta_logs_statement_and_lines(logs, con, lines):
    lines()
    logs.fn_insert_delta_logs(FILES, "J1", "P1", from_dl_layer="Landing")
    assert con.texts == [
        "EXEC dbo.[sp_insert_T_file_deltas_new] @json = '" + FILES_JSON + "' ,@job_run_id ='J1',"
        "@pipeline_run_id ='P1',@from_dl_layer ='Landing',@key='IntakeRun',@ref_tracking_ids='None'"
    ]
    assert lines() == ["inset logs functions", f"in func {FILES}", "IntakeRun", "False"]
    assert con.statements[0].closed


@pytest.mark.parametrize("fnt_id", [12, "12"])
def test_update_after_validation_with_defaults(con, fnt_id, lines):
    logs = commonlogs(FakeProvider(connection=con), "crm", "Bronze", "IntakeRun", fnt_id, "J0", "True", "t", None)
    lines()
    logs.fn_update_delta_logs_new(FILES, "J1", to_dl_layer=None, to_dl_layer_path=None)
    assert con.texts == [
        "EXEC dbo.[sp_update_log_T_file_deltas_dqf_validation] @tracking_id ='J1-12',@json = '"
        + FILES_JSON
        + "',@to_dl_layer ='None',@to_dl_layer_path ='None',@validation_status ='None',"
        "@copy_Activity_status ='None',@validation_result=None,@key='IntakeRun',@ref_tracking_ids='None'"
    ]
    assert lines() == ["error----- False"]
    assert con.statements[0].closed


@pytest.mark.parametrize(
    "validation_result, sent",
    [
        (True, "True"),
        (False, "False"),
        (None, "None"),
        (3, "3"),
        (1.5, "1.5"),
        ("1;DROP TABLE x", "'1;DROP TABLE x'"),
        ("it's", "'it''s'"),
    ],
)
def test_validation_result_goes_bare_only_when_safe(logs, con, validation_result, sent):
    logs.fn_update_delta_logs_new(FILES, "J1", "Bronze", "/p", "completed", "done", validation_result, "R1")
    assert ",@validation_result=" + sent + ",@key='IntakeRun'," in con.texts[0]


def test_update_after_copy_ends_in_bare_none(logs, con, lines):
    lines()
    logs.fn_update_delta_logs_newcopy(FILES, "J1", to_dl_layer="Bronze", copy_activity_status="completed")
    assert con.texts == [
        "EXEC dbo.[sp_update_log_T_file_deltas_intake] @tracking_id ='J1-12',@json='"
        + FILES_JSON
        + "',@to_dl_layer ='Bronze',@validation_status ='None',@copy_Activity_status ='completed',"
        "@key='IntakeRun',@ref_tracking_ids=None"
    ]
    assert lines() == ["False"]


@pytest.mark.parametrize("ref, ending", [(7, "@ref_tracking_ids=7"), ("a'b", "@ref_tracking_ids='a''b'")])
def test_update_after_copy_quotes_a_text_reference(logs, con, ref, ending):
    logs.fn_update_delta_logs_newcopy(FILES, "J1", "Bronze", ref_tracking_ids=ref)
    assert con.texts[0].endswith(",@key='IntakeRun'," + ending)


def test_add_alerts_statement_and_lines(logs, con, lines):
    lines()
    logs.fn_add_alerts("7", "Intake_Error", " orders_001.csv", "JX-7", 501)
    text = (
        "EXEC dbo.[sp_alert_Handler] @Alert_validation_Type ='Intake_Error',@FilenameTemplate_id ='7',"
        "@remarks=' orders_001.csv',@tracking_id='JX-7',@FK_File_id='501'"
    )
    assert con.texts == [text]
    assert lines() == [
        "trying to insert  to alerts",
        "alert type Intake_Error",
        "fnt_id 7",
        "remarks  orders_001.csv",
        "Statement is  " + text,
        "False",
    ]
    assert con.statements[0].closed


def test_non_ascii_file_name_is_escaped_in_the_json(logs, con):
    logs.fn_insert_delta_logs([{"FileName": "café.csv"}], "J1", "P1", "Landing")
    assert '@json = \'[{"FileName": "caf\\u00e9.csv"}]\'' in con.texts[0]


def each_operation(logs, name, files):
    """Every operation with `name` in each quoted slot and `files` as the file JSON."""
    logs.key = name
    logs.fn_insert_delta_logs(files, name, name, name, name)
    logs.fn_update_delta_logs_new(files, name, name, name, name, name, name, name)
    logs.fn_update_delta_logs_newcopy(files, name, name, name, name, name)
    logs.fn_add_alerts(name, name, name, name, name)


@pytest.mark.parametrize("name", HOSTILE)
def test_hostile_values_reach_the_procedures_unchanged(logs, con, name):
    files = [{"FileName": name, "FK_FNT_Id": 12, "PK_file_id": 501, "FilePath": "/Volumes/l/" + name}]
    each_operation(logs, name, files)
    calls = [sql_call(text) for text in con.texts]
    assert [(proc, [p for p, _ in params]) for proc, params in calls] == [
        (
            "dbo.[sp_insert_T_file_deltas_new]",
            ["@json", "@job_run_id", "@pipeline_run_id", "@from_dl_layer", "@key", "@ref_tracking_ids"],
        ),
        (
            "dbo.[sp_update_log_T_file_deltas_dqf_validation]",
            [
                "@tracking_id",
                "@json",
                "@to_dl_layer",
                "@to_dl_layer_path",
                "@validation_status",
                "@copy_Activity_status",
                "@validation_result",
                "@key",
                "@ref_tracking_ids",
            ],
        ),
        (
            "dbo.[sp_update_log_T_file_deltas_intake]",
            [
                "@tracking_id",
                "@json",
                "@to_dl_layer",
                "@validation_status",
                "@copy_Activity_status",
                "@key",
                "@ref_tracking_ids",
            ],
        ),
        (
            "dbo.[sp_alert_Handler]",
            ["@Alert_validation_Type", "@FilenameTemplate_id", "@remarks", "@tracking_id", "@FK_File_id"],
        ),
    ]
    for _, params in calls:
        for param, value in params:
            if param == "@json":
                assert json.loads(value) == files
            elif param == "@tracking_id" and value != name:
                assert value == name + "-12"
            else:
                assert value == name


@pytest.mark.parametrize(
    "update",
    [
        lambda logs, job_id: logs.fn_update_delta_logs_new(FILES, job_id, None, None),
        lambda logs, job_id: logs.fn_update_delta_logs_newcopy(FILES, job_id, "Bronze"),
    ],
)
def test_job_id_that_is_not_text_fails_before_sending(logs, con, update):
    with pytest.raises(TypeError, match=r"unsupported operand type\(s\) for \+: 'int' and 'str'"):
        update(logs, 5)
    assert con.texts == []


def test_file_that_json_cannot_encode_fails_before_sending(logs, con):
    with pytest.raises(TypeError, match="not JSON serializable"):
        logs.fn_insert_delta_logs([{"FileName": {1, 2}}], "J1", "P1", "Landing")
    assert con.texts == []


@pytest.mark.parametrize(
    "call",
    [
        lambda logs: logs.fn_insert_delta_logs(FILES, "J1", "P1", "Landing"),
        lambda logs: logs.fn_update_delta_logs_new(FILES, "J1", None, None),
        lambda logs: logs.fn_update_delta_logs_newcopy(FILES, "J1", "Bronze"),
        lambda logs: logs.fn_add_alerts("7", "Intake_Error", " a.csv", "J1-7", 501),
    ],
)
def test_database_error_propagates_and_leaves_the_statement_open(call, lines):
    con = FakeConnection(lambda text: RuntimeError("Incorrect syntax near 's'."))
    logs = commonlogs(FakeProvider(connection=con), "crm", "Bronze", "IntakeRun", 12, "J1", "True", "t", None)
    lines()
    with pytest.raises(RuntimeError, match="Incorrect syntax"):
        call(logs)
    assert len(con.statements) == 1 and not con.statements[0].closed
    assert not {"False", "error----- False"} & set(lines())
