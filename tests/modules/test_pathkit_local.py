"""Dtbaseconnect against the local workspace: layer folders and file
parameters read from its metadata database."""

import pytest

from my_package.pathkit import Dtbaseconnect

LOCAL_CONFIG = {
    "templates": [
        {"fnt_id": 7, "source_system": "crm", "file_template": "orders_", "file_type": "csv", "batch_size": 3},
        {
            "fnt_id": 8,
            "source_system": "plant",
            "file_template": "iot_",
            "file_type": "json",
            "iot": {"partition_name": "p1", "folder_name": "f1"},
        },
    ],
}


@pytest.mark.parametrize(
    "fnt_id, source, template, iot, params",
    [
        (7, "crm", "orders_", "False", {"File_Type": "csv", "Batch_Size": 3}),
        (8, "plant", "iot_", "True", {"File_Type": "json", "Batch_Size": 10}),
    ],
)
def test_layer_folders_and_file_params_from_the_metadata_database(local_run, fnt_id, source, template, iot, params):
    ws, dbcon, spark = local_run
    obj = Dtbaseconnect(dbcon, source, "Landing", "Bronze", str(fnt_id), template, "job-1", "False", spark, iot)
    assert obj.func_get_paths() == {key: str(folder) for key, folder in ws.layer_folders(fnt_id).items()}
    assert obj.fn_get_file_params(fnt_id) == params
