"""What each stored procedure writes and returns, fed with statements written as the intake run writes them."""

from __future__ import annotations

import pytest

from local_workspace import SQLServerException, after
from local_workspace.switches.faults import CONNECTION_DROPPED
from lw_helpers import execute, json_text, register_files, sql_literal, sql_quoted

HOSTILE_NAMES = [
    "it's.csv",
    "x'); DROP TABLE T_file_info;--.csv",
    "r\u00e9sum\u00e9_\u65e5\u672c.csv",
    "12:30:00 report.csv",
    "  spaced  name .csv",
    'back\\slash"quote.csv',
]


def _rows(small_workspace, sql, *params):
    return small_workspace.metadata.query(sql, params)


def _entries(rows):
    """File-list entries as the intake run builds them from sp_insert_T_file_info's rows."""
    return [
        {
            "FileName": r["File_Name"],
            "FK_FNT_Id": int(r["FK_FNT_Id"]),
            "PK_file_id": int(r["PK_File_Id"]),
            "FilePath": r["File_path"],
        }
        for r in rows
    ]


def _insert_deltas(connection, entries, job="J1"):
    execute(
        connection,
        f"EXEC dbo.[sp_insert_T_file_deltas_new] @json = '{json_text(entries)}' ,@job_run_id ='{job}',"
        f"@pipeline_run_id ='P1',@from_dl_layer ='Landing',@key='IntakeRun',@ref_tracking_ids='None'",
    )


def _update_validation(connection, entries, job="J1", fnt=7):
    execute(
        connection,
        f"EXEC dbo.[sp_update_log_T_file_deltas_dqf_validation] @tracking_id ='{job}-{fnt}',@json = "
        f"'{json_text(entries)}',@to_dl_layer ='None',@to_dl_layer_path ='None',@validation_status ='completed',"
        "@copy_Activity_status ='None',@validation_result=None,@key='IntakeRun',@ref_tracking_ids='None'",
    )


def _update_copy(connection, records, job="J1", fnt=7):
    execute(
        connection,
        f"EXEC dbo.[sp_update_log_T_file_deltas_intake] @tracking_id ='{job}-{fnt}',@json='{json_text(records)}',"
        "@to_dl_layer ='Bronze',@validation_status ='None',@copy_Activity_status ='completed',@key='IntakeRun',"
        "@ref_tracking_ids=None",
    )


def _alert(connection, file_id, name, job="J1", fnt=7):
    execute(
        connection,
        f"EXEC dbo.[sp_alert_Handler] @Alert_validation_Type ='Intake_Error',@FilenameTemplate_id ='{fnt}',"
        f"@remarks={sql_literal(' ' + name)},@tracking_id='{job}-{fnt}',@FK_File_id='{file_id}'",
    )


def test_file_registration_returns_one_entry_per_file_and_never_registers_a_path_twice(small_workspace, connection):
    first = register_files(connection, 7, "J1", ["a.csv", "b.csv", "a.csv"])
    assert [(r["File_Name"], r["FK_FNT_Id"], r["File_path"]) for r in first] == [
        ("a.csv", "7", "/Volumes/c/s/v/a.csv"),
        ("b.csv", "7", "/Volumes/c/s/v/b.csv"),
    ]
    again = register_files(connection, 7, "J1", ["b.csv"])
    other_job = register_files(connection, 7, "J2", ["b.csv"])
    assert again[0]["PK_File_Id"] == first[1]["PK_File_Id"]
    assert other_job[0]["PK_File_Id"] not in {r["PK_File_Id"] for r in first}
    stored = _rows(small_workspace, "SELECT Job_Run_Id, File_Name, Landing_Time FROM T_File_Info ORDER BY PK_File_Id")
    assert [(r["Job_Run_Id"], r["File_Name"]) for r in stored] == [("J1", "a.csv"), ("J1", "b.csv"), ("J2", "b.csv")]
    assert str(stored[0]["Landing_Time"]) == "2026-12-06 09:41:00"


def test_registration_for_an_unknown_template_is_refused(connection):
    with pytest.raises(
        SQLServerException, match="sp_insert_T_file_info: there is no file-name template with FNT_Id 42"
    ):
        register_files(connection, 42, "J1", ["a.csv"])


@pytest.mark.parametrize("name", HOSTILE_NAMES)
def test_hostile_names_round_trip_unchanged_through_registration_deltas_and_alerts(small_workspace, connection, name):
    (row,) = register_files(connection, 7, "J1", [name])
    assert row["File_Name"] == name and row["File_path"] == f"/Volumes/c/s/v/{name}"
    entries = _entries([row])
    _insert_deltas(connection, entries)
    destination = f"/Volumes/cat/bronze/error/crm/orders_/2026/12/06/09/{name}"
    _update_copy(
        connection,
        [
            {
                "File_val_res": False,
                "File_Name": name,
                "sourcepath": f"Volumes/c/s/v/{name}",
                "destinationpath": destination,
                "File_id": entries[0]["PK_file_id"],
                "result": "Error",
            }
        ],
    )
    _alert(connection, entries[0]["PK_file_id"], name)
    (delta,) = _rows(small_workspace, "SELECT File_Name, Destination_Path FROM T_File_Deltas")
    (alert,) = _rows(small_workspace, "SELECT Remarks FROM T_Alerts")
    assert (delta["File_Name"], delta["Destination_Path"], alert["Remarks"]) == (name, destination, " " + name)
    assert _rows(small_workspace, "SELECT COUNT(*) AS n FROM T_File_Info")[0]["n"] == 1


def test_delta_log_follows_a_file_from_landing_through_validation_to_its_destination(small_workspace, connection):
    entries = _entries(register_files(connection, 7, "J1", ["a.csv", "b.csv"]))
    _insert_deltas(connection, entries)
    _update_validation(connection, entries)
    _update_copy(
        connection,
        [
            {
                "File_val_res": True,
                "File_Name": "a.csv",
                "sourcepath": "Volumes/c/s/v/a.csv",
                "destinationpath": "/Volumes/x/success/a.csv",
                "File_id": entries[0]["PK_file_id"],
                "result": "Success",
            },
            {
                "File_val_res": False,
                "File_Name": "b.csv",
                "sourcepath": "Volumes/c/s/v/b.csv",
                "destinationpath": "/Volumes/x/error/b.csv",
                "File_id": entries[1]["PK_file_id"],
                "result": "Error",
            },
        ],
    )
    rows = _rows(
        small_workspace,
        "SELECT Tracking_Id, File_Name, Source_Path, From_Dl_Layer, To_Dl_Layer, Validation_Status, File_Val_Res,"
        " Routing_Result, Destination_Path, Copy_Activity_Status, Pipeline_Run_Id, Ref_Tracking_Ids"
        " FROM T_File_Deltas ORDER BY FK_File_Id",
    )
    assert rows == [
        {
            "Tracking_Id": "J1-7",
            "File_Name": "a.csv",
            "Source_Path": "/Volumes/c/s/v/a.csv",
            "From_Dl_Layer": "Landing",
            "To_Dl_Layer": "Bronze",
            "Validation_Status": "completed",
            "File_Val_Res": 1,
            "Routing_Result": "Success",
            "Destination_Path": "/Volumes/x/success/a.csv",
            "Copy_Activity_Status": "completed",
            "Pipeline_Run_Id": "P1",
            "Ref_Tracking_Ids": None,
        },
        {
            "Tracking_Id": "J1-7",
            "File_Name": "b.csv",
            "Source_Path": "/Volumes/c/s/v/b.csv",
            "From_Dl_Layer": "Landing",
            "To_Dl_Layer": "Bronze",
            "Validation_Status": "completed",
            "File_Val_Res": 0,
            "Routing_Result": "Error",
            "Destination_Path": "/Volumes/x/error/b.csv",
            "Copy_Activity_Status": "completed",
            "Pipeline_Run_Id": "P1",
            "Ref_Tracking_Ids": None,
        },
    ]


def test_logs_about_files_that_were_never_registered_are_refused(small_workspace, connection):
    with pytest.raises(SQLServerException, match="sp_alert_Handler: there is no registered file with PK_File_Id 99"):
        _alert(connection, 99, "ghost.csv")
    with pytest.raises(SQLServerException, match="sp_insert_T_file_deltas_new: there is no registered file"):
        _insert_deltas(connection, [{"FileName": "g", "FK_FNT_Id": 7, "PK_file_id": 99, "FilePath": "/Volumes/g"}])


def test_attribute_values_and_their_validation_results_are_kept_per_file(small_workspace, connection):
    (a, b) = _entries(register_files(connection, 7, "J1", ["a.csv", "b.csv"]))

    def row(entry, value):
        return {
            "File_Attribute_Name": "size",
            "File_Attribute_Value": value,
            "Value_DataType": "int",
            "FNT_File_Attribute_Mapping_Id": "1",
            "FK_File_Attribute_Id": "1",
            "Validation_Needed": True,
            "Validation_Type": "gt_0",
            "PK_file_id": entry["PK_file_id"],
        }

    execute(
        connection,
        f"EXEC dbo.sp_insert_T_file_attribute_details_new @json = '{json_text([[row(a, 120)], [row(b, 0)]])}'",
    )
    details = [
        [{"FK_File_Attribute_Id": "1", "File_id": a["PK_file_id"], "validation_status": True}],
        [{"FK_File_Attribute_Id": "1", "File_id": b["PK_file_id"], "validation_status": False}],
    ]
    execute(connection, f"EXEC dbo.sp_update_file_attribute_validation_new @json = '{json_text(details)}'")
    stored = _rows(
        small_workspace,
        "SELECT i.File_Name, d.File_Attribute_Name, d.File_Attribute_Value, d.Validation_Type, d.Validation_Status "
        "FROM T_File_Attribute_Details d JOIN T_File_Info i ON i.PK_File_Id = d.FK_File_Id ORDER BY i.File_Name",
    )
    assert [tuple(r.values()) for r in stored] == [
        ("a.csv", "size", "120", "gt_0", 1),
        ("b.csv", "size", "0", "gt_0", 0),
    ]


def test_validation_results_apply_in_order_and_add_a_row_for_an_attribute_never_logged(small_workspace, connection):
    (entry,) = _entries(register_files(connection, 7, "J1", ["a.csv"]))
    results = [
        {"FK_File_Attribute_Id": "3", "File_id": entry["PK_file_id"], "validation_status": status}
        for status in (True, False)
    ]
    execute(connection, f"EXEC dbo.sp_update_file_attribute_validation_new @json = '{json_text([results])}'")
    stored = _rows(
        small_workspace,
        "SELECT File_Attribute_Name, Validation_Needed, Validation_Status FROM T_File_Attribute_Details",
    )
    assert stored == [{"File_Attribute_Name": "modifiedtime", "Validation_Needed": 1, "Validation_Status": 0}]


def test_a_batch_of_over_a_thousand_files_is_registered_and_checked_whole(small_workspace, connection):
    names = [f"f{i:04}.csv" for i in range(1200)]
    entries = _entries(register_files(connection, 7, "J1", names + names[:3]))
    assert [e["FileName"] for e in entries] == names
    stored = {
        r["File_Name"]: r["PK_File_Id"] for r in _rows(small_workspace, "SELECT File_Name, PK_File_Id FROM T_File_Info")
    }
    assert {e["FileName"]: e["PK_file_id"] for e in entries} == stored
    ghost = dict(entries[-1], PK_file_id=max(stored.values()) + 1)
    with pytest.raises(SQLServerException, match=f"no registered file with PK_File_Id {ghost['PK_file_id']}"):
        _insert_deltas(connection, entries + [ghost])
    _insert_deltas(connection, entries)
    assert _rows(small_workspace, "SELECT COUNT(*) AS n FROM T_File_Deltas") == [{"n": 1200}]


def test_mapped_attributes_come_in_configured_order_with_their_validation_settings(connection):
    statement = connection.prepareCall("EXEC dbo.sp_get_mapped_attributes @fnt_id = 7")
    statement.execute()
    result = statement.getResultSet()
    read = []
    while result.next():
        read.append(
            (
                result.getString("File_Attribute_Name"),
                result.getBoolean("Validtion_Needed"),
                result.getString("Validation_Type"),
                result.getString("Value_DataType"),
                result.getString("FNT_File_Attribute_Mapping_Id"),
                result.getString("FK_File_Attribute_Id"),
            )
        )
    assert read == [("size", True, "gt_0", "int", "1", "1"), ("modifiedtime", False, None, "datetime", "2", "3")]


def test_pickup_time_is_null_until_a_run_records_the_end_of_its_window(small_workspace, connection):
    read = "exec [dbo].[sp_get_filepickuptime] @fntid='9'"
    assert execute(connection, read)[1] == [{"LastFilePickup_Ts": None}]
    execute(
        connection,
        "EXEC [dbo].[sp_insert_filepickupts] @Job_Run_Id ='J1',@end_date ='2024-05-01 10:00:00', @FNT_ID='9'",
    )
    assert execute(connection, read)[1] == [{"LastFilePickup_Ts": "2024-05-01 10:00:00.0"}]
    assert execute(connection, "exec [dbo].[sp_get_filepickuptime] @fntid='404'")[1] == []
    (logged,) = _rows(small_workspace, "SELECT FK_FNT_Id, Job_Run_Id FROM T_File_Pickup_Log")
    assert logged == {"FK_FNT_Id": 9, "Job_Run_Id": "J1"}


@pytest.mark.parametrize(
    "unit, value, previous, landing, late",
    [
        ("min", 5, "2026-12-06 09:00:00", "2026-12-06 09:41:00", 41 * 60 - 300),
        ("min", 5, "2026-12-06 09:40:00", "2026-12-06 09:41:00", 0),
        ("hr", 1, "2026-12-06 07:00:00", "2026-12-06 09:30:00", 5400),
        ("day", 1, "2026-12-06 07:00:00", "2026-12-06 09:00:00", 0),
        ("min", 5, None, "2026-12-06 09:41:00", 0),
    ],
)
def test_late_arrival_is_the_gap_since_the_previous_landing_beyond_the_interval(
    small_workspace, connection, unit, value, previous, landing, late
):
    small_workspace.metadata.execute(
        "UPDATE T_META_File_Standard_Schema SET Incoming_freqvalue = ?, FK_Incoming_frequnit = ? WHERE FNT_Id = 7",
        (value, unit),
    )
    if previous:
        register_files(connection, 7, "J0", ["earlier.csv"], created=previous)
    (row,) = register_files(connection, 7, "J1", ["now.csv"], created=landing)
    _, result = execute(connection, f"exec [dbo].[sp_get_Late_Arriving_Files] @file_id='{row['PK_File_Id']}'")
    assert result == [{"Landing_Time": f"{landing}.0", "Pk_file_id": row["PK_File_Id"], "TimeDiffinSeconds": str(late)}]


JSON_PROCEDURES = [
    "EXEC dbo.sp_insert_T_file_info @json = '{json}', @fntid='7' , @jobid='J1'",
    "EXEC dbo.[sp_insert_T_file_deltas_new] @json = '{json}' ,@job_run_id ='J1',@pipeline_run_id ='P1',"
    "@from_dl_layer ='Landing',@key='IntakeRun',@ref_tracking_ids='None'",
    "EXEC dbo.[sp_update_log_T_file_deltas_dqf_validation] @tracking_id ='J1-7',@json = '{json}',@to_dl_layer ='None',"
    "@to_dl_layer_path ='None',@validation_status ='completed',@copy_Activity_status ='None',@validation_result=None,"
    "@key='IntakeRun',@ref_tracking_ids='None'",
    "EXEC dbo.[sp_update_log_T_file_deltas_intake] @tracking_id ='J1-7',@json='{json}',@to_dl_layer ='Bronze',"
    "@validation_status ='None',@copy_Activity_status ='completed',@key='IntakeRun',@ref_tracking_ids=None",
    "EXEC dbo.sp_insert_T_file_attribute_details_new @json = '{json}'",
    "EXEC dbo.sp_update_file_attribute_validation_new @json = '{json}'",
]


@pytest.mark.parametrize("template", JSON_PROCEDURES, ids=lambda t: t.split()[1])
@pytest.mark.parametrize("bad_json", ['[{"FileName": ', '{"not": "a list"}', "[[1, 2]]", '[{"x": 1}]'])
def test_malformed_json_is_refused_by_name_and_writes_nothing(small_workspace, connection, template, bad_json):
    register_files(connection, 7, "J0", ["kept.csv"])
    procedure = template.split()[1].replace("dbo.", "").strip("[]")
    with pytest.raises(SQLServerException, match=f"{procedure}: @json"):
        execute(connection, template.format(json=sql_quoted(bad_json)))
    counts = _rows(
        small_workspace,
        "SELECT (SELECT COUNT(*) FROM T_File_Info) AS files, (SELECT COUNT(*) FROM T_File_Deltas) AS deltas, "
        "(SELECT COUNT(*) FROM T_File_Attribute_Details) AS details",
    )
    assert counts == [{"files": 1, "deltas": 0, "details": 0}]


def test_a_failing_item_rolls_back_the_whole_call(small_workspace, connection):
    (good,) = _entries(register_files(connection, 7, "J1", ["a.csv"]))
    ghost = dict(good, PK_file_id=99)
    with pytest.raises(SQLServerException):
        _insert_deltas(connection, [good, ghost])
    assert _rows(small_workspace, "SELECT COUNT(*) AS n FROM T_File_Deltas") == [{"n": 0}]


def test_injected_faults_refuse_connections_and_fail_statements_from_a_point_on(small_workspace, connection):
    with small_workspace.database_faults(refuse_connections=True):
        with pytest.raises(SQLServerException, match="refused the connection"):
            small_workspace.connect()
    with small_workspace.database_faults(fail_statement=after(1, lambda text: "sp_insert_T_file_info" in text)):
        register_files(connection, 7, "J1", ["first.csv"])
        execute(connection, "exec [dbo].[sp_get_filepickuptime] @fntid='7'")
        with pytest.raises(SQLServerException, match="injected fault"):
            register_files(connection, 7, "J1", ["second.csv"])
    register_files(connection, 7, "J1", ["third.csv"])
    names = [r["File_Name"] for r in _rows(small_workspace, "SELECT File_Name FROM T_File_Info ORDER BY PK_File_Id")]
    assert names == ["first.csv", "third.csv"]


@pytest.mark.parametrize(
    "end_date, stored",
    [
        ("2024-05-01 10:00:00", "2024-05-01 10:00:00.0"),
        ("2024-05-01 10:00:00.0", "2024-05-01 10:00:00.0"),
        ("2024-05-01T10:00:00.1234567", "2024-05-01 10:00:00.123456"),
    ],
)
def test_pickup_time_accepts_date_times_with_any_fraction(connection, end_date, stored):
    execute(connection, f"EXEC [dbo].[sp_insert_filepickupts] @Job_Run_Id ='J1',@end_date ='{end_date}', @FNT_ID='9'")
    assert execute(connection, "exec [dbo].[sp_get_filepickuptime] @fntid='9'")[1] == [{"LastFilePickup_Ts": stored}]


@pytest.mark.parametrize("end_date", ["2024-05-01", "01/05/2024 10:00:00", "None", "2024-13-01 10:00:00"])
def test_pickup_time_refuses_what_is_not_a_date_time(connection, end_date):
    with pytest.raises(SQLServerException, match="sp_insert_filepickupts: @end_date must be a date-time"):
        execute(
            connection, f"EXEC [dbo].[sp_insert_filepickupts] @Job_Run_Id ='J1',@end_date ='{end_date}', @FNT_ID='9'"
        )


# The rows a batch owes the database, each written by one call that may be sent again after its answer was lost.
# A case: the call for a file and a variant; the query showing its rows; the variants (the second differs in the
# status, alert type, attribute, job or end date); the rows after the first call repeated and after the second.
def _owed_copy_log(file_id, status):
    record = {"File_val_res": True, "File_Name": "a.csv", "sourcepath": "Volumes/c/s/v/a.csv",
              "destinationpath": "/Volumes/x/success/a.csv", "File_id": file_id, "result": "Success"}  # fmt: skip
    return (
        f"EXEC dbo.[sp_update_log_T_file_deltas_intake] @tracking_id ='J1-7',@json='{json_text([record])}',"
        f"@to_dl_layer ='Bronze',@validation_status ='None',@copy_Activity_status ='{status}',@key='IntakeRun',"
        "@ref_tracking_ids=None"
    )


def _owed_attribute(file_id, attribute_id):
    row = {"File_Attribute_Name": "size", "File_Attribute_Value": 42, "Value_DataType": "int",
           "FNT_File_Attribute_Mapping_Id": 1, "FK_File_Attribute_Id": attribute_id, "Validation_Needed": True,
           "Validation_Type": "gt_0", "PK_file_id": file_id}  # fmt: skip
    return f"EXEC dbo.sp_insert_T_file_attribute_details_new @json = '{json_text([[row]])}'"


def _owed_validation(file_id, attribute_id):
    detail = {"FK_File_Attribute_Id": attribute_id, "File_id": file_id, "validation_status": False}
    return f"EXEC dbo.sp_update_file_attribute_validation_new @json = '{json_text([[detail]])}'"


def _owed_delta_start(file_id, job):
    entry = {"FileName": "a.csv", "FK_FNT_Id": 7, "PK_file_id": file_id, "FilePath": "/Volumes/c/s/v/a.csv"}
    return (
        f"EXEC dbo.[sp_insert_T_file_deltas_new] @json = '{json_text([entry])}' ,@job_run_id ='{job}',"
        "@pipeline_run_id ='P1',@from_dl_layer ='Landing',@key='IntakeRun',@ref_tracking_ids='None'"
    )


def _owed_validation_step(file_id, status):
    return (
        f"EXEC dbo.[sp_update_log_T_file_deltas_dqf_validation] @tracking_id ='J1-7',@json = "
        f"'{json_text([{'PK_file_id': file_id}])}',@to_dl_layer ='Bronze',@to_dl_layer_path ='None',"
        f"@validation_status ='{status}',@copy_Activity_status ='None',@validation_result=True,@key='IntakeRun',"
        "@ref_tracking_ids='None'"
    )


def _owed_alert(file_id, alert_type):
    return (
        f"EXEC dbo.[sp_alert_Handler] @Alert_validation_Type ='{alert_type}',@FilenameTemplate_id ='7',"
        f"@remarks=' a.csv: size failed',@tracking_id='J1-7',@FK_File_id='{file_id}'"
    )


def _owed_run_alert(file_id, remarks):
    return (
        "EXEC dbo.[sp_alert_Handler] @Alert_validation_Type ='Intake_Error',@FilenameTemplate_id ='7',"
        f"@remarks='{remarks}',@tracking_id='J1-7',@FK_File_id='None'"
    )


def _owed_pickup(file_id, end_date):
    return f"EXEC [dbo].[sp_insert_filepickupts] @Job_Run_Id ='J1',@end_date ='{end_date}', @FNT_ID='7'"


OWED_ROWS = {
    "delta log started": (
        _owed_delta_start, "SELECT Tracking_Id FROM T_File_Deltas ORDER BY 1", ("J1", "J2"),
        [("J1-7",)], [("J1-7",), ("J2-7",)],
    ),
    "validation step": (
        _owed_validation_step, "SELECT Tracking_Id, Validation_Status FROM T_File_Deltas", ("completed", "failed"),
        [("J1-7", "completed")], [("J1-7", "failed")],  # one row per tracking id and file: the later status holds
    ),
    "copy log": (
        _owed_copy_log, "SELECT Tracking_Id, Copy_Activity_Status FROM T_File_Deltas",
        ("completed", "not copied: still in landing"),
        [("J1-7", "completed")], [("J1-7", "not copied: still in landing")],
    ),
    "alert": (
        _owed_alert, "SELECT Alert_Validation_Type, Remarks FROM T_Alerts ORDER BY PK_Alert_Id",
        ("Intake_Error", "Intake_Warning"),
        [("Intake_Error", " a.csv: size failed")],
        [("Intake_Error", " a.csv: size failed"), ("Intake_Warning", " a.csv: size failed")],
    ),
    "alert about no file": (
        _owed_run_alert, "SELECT FK_File_Id, Remarks FROM T_Alerts ORDER BY PK_Alert_Id",
        ("listing failed", "moving failed"),
        [(None, "listing failed")], [(None, "listing failed"), (None, "moving failed")],
    ),
    "attribute log": (
        _owed_attribute, "SELECT FK_File_Attribute_Id, File_Attribute_Value FROM T_File_Attribute_Details ORDER BY 1",
        (1, 3), [(1, "42")], [(1, "42"), (3, "42")],
    ),
    "validation log": (
        _owed_validation, "SELECT FK_File_Attribute_Id, Validation_Status FROM T_File_Attribute_Details ORDER BY 1",
        (1, 3), [(1, 0)], [(1, 0), (3, 0)],
    ),
    "pickup log": (
        _owed_pickup, "SELECT Job_Run_Id, End_Date FROM T_File_Pickup_Log ORDER BY End_Date",
        ("2026-12-06 10:00:00", "2026-12-06 11:00:00"),
        [("J1", "2026-12-06 10:00:00")], [("J1", "2026-12-06 10:00:00"), ("J1", "2026-12-06 11:00:00")],
    ),
}  # fmt: skip


@pytest.mark.parametrize("owed", OWED_ROWS, ids=str)
@pytest.mark.parametrize(
    "lost, again",
    [(40197, "same"), (CONNECTION_DROPPED, "same"), (None, "other")],
    ids=["answer lost 40197, sent again", "connection dropped, sent again", "a different call"],
)
def test_an_owed_row_sent_again_after_its_answer_was_lost_is_written_once(
    small_workspace, connection, owed, lost, again
):
    call, query, (first, second), repeated, different = OWED_ROWS[owed]
    (entry,) = register_files(connection, 7, "J1", ["a.csv"])
    file_id = int(entry["PK_File_Id"])
    with small_workspace.database_faults() as faults:
        faults.lose_answer = [] if lost is None else [lost]
        if lost is None:
            execute(connection, call(file_id, first))
        else:
            with pytest.raises(SQLServerException) as raised:
                execute(connection, call(file_id, first))
            if lost == CONNECTION_DROPPED:  # as the driver gives it: no server error number, the connection closed
                assert raised.value.java_exception.getSQLState() == "08S01" and raised.value.error_code == 0
                with pytest.raises(SQLServerException, match="connection is closed"):
                    connection.prepareCall("exec [dbo].[sp_get_filepickuptime] @fntid='7'")
            else:
                assert raised.value.error_code == 40197
        resend = small_workspace.connect()
        execute(resend, call(file_id, first if again == "same" else second))
    rows = [tuple(map(_shown, row.values())) for row in _rows(small_workspace, query)]
    assert rows == [tuple(map(_shown, row)) for row in (repeated if again == "same" else different)]


def _shown(value):
    return None if value is None else str(value)


def test_a_lost_answer_is_given_to_the_chosen_writes_only(small_workspace, connection):
    """A list of outcomes is used up by writes (reads pass untouched); a function of the text picks the call."""
    with small_workspace.database_faults() as faults:
        faults.lose_answer = [40197]
        assert execute(connection, "exec [dbo].[sp_get_filepickuptime] @fntid='7'")[1] == [{"LastFilePickup_Ts": None}]
        with pytest.raises(SQLServerException, match="Please try again"):
            register_files(connection, 7, "J1", ["a.csv"])
        register_files(connection, 7, "J1", ["b.csv"])
        faults.lose_answer = lambda text: 40613 if "sp_alert_Handler" in text else None
        (entry,) = register_files(connection, 7, "J1", ["c.csv"])
        with pytest.raises(SQLServerException, match="is not currently available"):
            _alert(connection, entry["PK_File_Id"], "c.csv")
    names = [r["File_Name"] for r in _rows(small_workspace, "SELECT File_Name FROM T_File_Info ORDER BY PK_File_Id")]
    assert names == ["a.csv", "b.csv", "c.csv"]
    assert _rows(small_workspace, "SELECT COUNT(*) AS n FROM T_Alerts") == [{"n": 1}]


def test_attribute_values_sent_after_their_validation_fill_the_row_the_validation_added(small_workspace, connection):
    (entry,) = register_files(connection, 7, "J1", ["a.csv"])
    file_id = int(entry["PK_File_Id"])
    execute(connection, _owed_validation(file_id, 1))
    execute(connection, _owed_attribute(file_id, 1))
    stored = _rows(
        small_workspace,
        "SELECT File_Attribute_Name, File_Attribute_Value, Validation_Type, Validation_Status FROM T_File_Attribute_Details",
    )
    assert stored == [
        {"File_Attribute_Name": "size", "File_Attribute_Value": "42", "Validation_Type": "gt_0", "Validation_Status": 0}
    ]
