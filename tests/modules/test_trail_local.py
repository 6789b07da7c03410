"""commonlogs against the local workspace: the real statements reach its
stored procedures, and hostile values are stored unchanged."""

import json
import uuid

import pytest

from fakes import HOSTILE, FakeProvider, hostile_job_id
from my_package.trail import commonlogs


@pytest.mark.parametrize("name", HOSTILE)
def test_local_workspace_stores_hostile_values_unchanged(logs_workspace, name):
    job = hostile_job_id(name)
    landing = "/Volumes/lw/raw/landing/crm/" + name
    record = {"CreatedTime": "2024-05-01 09:12:00", "FileName": name, "FilePath": landing}
    logs_workspace.metadata.call("sp_insert_T_file_info", json=json.dumps([record]), fntid=7, jobid=job)
    (registered,) = logs_workspace.metadata.query("SELECT PK_File_Id FROM T_File_Info WHERE Job_Run_Id = ?", [job])
    pk = registered["PK_File_Id"]
    entries = [{"FileName": name, "FK_FNT_Id": 7, "PK_file_id": pk, "FilePath": landing}]
    destination = "/Volumes/lw/bronze/error/crm/orders_/" + name
    routing = [
        {
            "File_val_res": False,
            "File_Name": name,
            "sourcepath": landing[1:],
            "destinationpath": destination,
            "File_id": pk,
            "result": "Error",
        }
    ]

    logs = commonlogs(
        FakeProvider(connection=logs_workspace.connect()),
        "crm",
        "Bronze",
        "Intake'Run",
        7,
        job,
        "False",
        "orders_",
        None,
    )
    logs.fn_insert_delta_logs(entries, job, "pipe'" + name, from_dl_layer="Landing", ref_tracking_ids=name)
    logs.fn_update_delta_logs_new(
        entries,
        job,
        to_dl_layer="Bronze",
        to_dl_layer_path=destination,
        validation_status="completed",
        validation_result=True,
    )
    logs.fn_add_alerts(7, "Intake_Error", " " + name, job + "-7", pk)
    logs.fn_update_delta_logs_newcopy(
        routing, job, to_dl_layer="Bronze", copy_activity_status="completed", ref_tracking_ids=name
    )

    columns = (
        "Tracking_Id, File_Name, Source_Path, Job_Run_Id, Pipeline_Run_Id, Process_Key, Ref_Tracking_Ids, "
        "To_Dl_Layer_Path, Validation_Status, Validation_Result, File_Val_Res, Routing_Result, "
        "Destination_Path, Copy_Activity_Status"
    )
    assert logs_workspace.metadata.query(f"SELECT {columns} FROM T_File_Deltas WHERE FK_File_Id = ?", [pk]) == [
        {
            "Tracking_Id": job + "-7",
            "File_Name": name,
            "Source_Path": landing,
            "Job_Run_Id": job,
            "Pipeline_Run_Id": "pipe'" + name,
            "Process_Key": "Intake'Run",
            "Ref_Tracking_Ids": name,
            "To_Dl_Layer_Path": destination,
            "Validation_Status": "completed",
            "Validation_Result": 1,
            "File_Val_Res": 0,
            "Routing_Result": "Error",
            "Destination_Path": destination,
            "Copy_Activity_Status": "completed",
        }
    ]
    assert logs_workspace.metadata.query(
        "SELECT Alert_Validation_Type, FK_FNT_Id, Remarks, Tracking_Id FROM T_Alerts WHERE FK_File_Id = ?", [pk]
    ) == [{"Alert_Validation_Type": "Intake_Error", "FK_FNT_Id": 7, "Remarks": " " + name, "Tracking_Id": job + "-7"}]


def test_an_alert_names_a_file_outside_code_page_1252_unchanged(logs_workspace):
    """The local database reads a plain literal in code page 1252, as SQL Server
    does; the alert's remarks go as a Unicode literal and keep the name."""
    job = f"job-{uuid.uuid4()}"
    records = [
        {"CreatedTime": "2024-05-01 09:12:00", "FileName": "注文_1.csv", "FilePath": f"/Volumes/lw/{n}/注文_1.csv"}
        for n in (1, 2)
    ]
    logs_workspace.metadata.call("sp_insert_T_file_info", json=json.dumps(records), fntid=7, jobid=job)
    first, second = (
        row["PK_File_Id"]
        for row in logs_workspace.metadata.query(
            "SELECT PK_File_Id FROM T_File_Info WHERE Job_Run_Id = ? ORDER BY PK_File_Id", [job]
        )
    )
    logs = commonlogs(
        FakeProvider(connection=logs_workspace.connect()),
        "crm",
        "Bronze",
        "IntakeRun",
        7,
        job,
        "False",
        "orders_",
        None,
    )

    logs.fn_add_alerts(7, "Intake_Error", " 注文_1.csv", job + "-7", first)
    logs.con.prepareCall(  # the same call with a plain literal, as it was sent before
        f"EXEC dbo.[sp_alert_Handler] @Alert_validation_Type ='Intake_Error',@FilenameTemplate_id ='7',"
        f"@remarks=' 注文_1.csv',@tracking_id='{job}-7',@FK_File_id='{second}'"
    ).execute()

    # The T-SQL engine departs from SQL Server here (docs/local_workspace.md): its plain literals are UTF-8 text
    # and keep every character, so only SQLite shows what SQL Server makes of the plain literal.
    plain = " 注文_1.csv" if logs_workspace.config.database_engine == "tsql-engine" else " ??_1.csv"
    assert logs_workspace.metadata.query(
        "SELECT Remarks FROM T_Alerts WHERE Tracking_Id = ? ORDER BY FK_File_Id", [job + "-7"]
    ) == [{"Remarks": " 注文_1.csv"}, {"Remarks": plain}]
