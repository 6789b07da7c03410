"""updatinglogs against the local workspace: registrations, attribute and
validation logs and the pickup time reach its stored procedures, and hostile
values are stored unchanged."""

import json

import pytest

from fakes import HOSTILE, FakeProvider, hostile_job_id
from my_package.ledger import updatinglogs


@pytest.mark.parametrize("name", HOSTILE)
def test_local_workspace_stores_hostile_values_unchanged(logs_workspace, name):
    job = hostile_job_id(name)
    landing = "/Volumes/lw/raw/landing/crm/" + name
    logs = updatinglogs(
        FakeProvider(connection=logs_workspace.connect()), "crm", "Bronze", 7, job, "True", "orders_", None
    )

    entries = logs.fn_log_List_of_Files([{"CreatedTime": "2024-05-01 09:12:00", "FileName": name, "FilePath": landing}])
    (entry,) = entries
    assert (entry["FileName"], entry["FK_FNT_Id"], entry["FilePath"]) == (name, 7, landing)
    pk = entry["PK_file_id"]
    assert logs_workspace.metadata.query(
        "SELECT File_Name, File_Path, Job_Run_Id FROM T_File_Info WHERE PK_File_Id = ?", [pk]
    ) == [{"File_Name": name, "File_Path": landing, "Job_Run_Id": job}]

    row = {
        "File_Attribute_Name": "filetype",
        "File_Attribute_Value": name,
        "Value_DataType": "string",
        "FNT_File_Attribute_Mapping_Id": None,
        "FK_File_Attribute_Id": 4,
        "Validation_Needed": True,
        "Validation_Type": "file_type",
        "PK_file_id": pk,
    }
    logs.fn_log_attribute_values(json.dumps([[row]]))
    assert (
        logs.fn_update_attribute_validation(
            json.dumps([[{"FK_File_Attribute_Id": 4, "File_id": pk, "validation_status": False}]])
        )
        is None
    )
    assert logs_workspace.metadata.query(
        "SELECT File_Attribute_Value, Validation_Status FROM T_File_Attribute_Details WHERE FK_File_Id = ?", [pk]
    ) == [{"File_Attribute_Value": name, "Validation_Status": 0}]

    logs.fn_update_filepickup_ts("2024-05-01 10:00:00", "7")
    assert logs_workspace.metadata.query("SELECT FK_FNT_Id FROM T_File_Pickup_Log WHERE Job_Run_Id = ?", [job]) == [
        {"FK_FNT_Id": 7}
    ]
