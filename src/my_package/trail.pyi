from collections.abc import Mapping, Sequence
from typing import Any

from my_package.sqllink import DBconnection

class commonlogs:
    a: DBconnection
    con: Any
    key: str
    fnt_attributes_master: dict[object, object]
    sourceName: str
    dest_dl_layer: str
    FNT_ID: int | str
    job_run_id: str
    HierarchyFlag: str
    FileTemplate: str
    def __init__(
        self,
        dbcon: DBconnection,
        sourceName: str,
        dest_dl_layer: str,
        key: str,
        FNT_ID: int | str,
        job_run_id: str,
        HierarchyFlag: str,
        FileTemplate: str,
        spark1: Any,
    ) -> None: ...
    def fn_insert_delta_logs(
        self,
        file: Sequence[Mapping[str, object]],
        job_id: str,
        pipeline_run_id: str,
        from_dl_layer: str,
        ref_tracking_ids: str | None = None,
    ) -> None: ...
    def fn_update_delta_logs_new(
        self,
        file: Sequence[Mapping[str, object]],
        job_id: str,
        to_dl_layer: str | None,
        to_dl_layer_path: str | None,
        validation_status: str | None = None,
        copy_activity_status: str | None = None,
        validation_result: bool | int | float | str | None = None,
        ref_tracking_ids: str | None = None,
    ) -> None: ...
    def fn_update_delta_logs_newcopy(
        self,
        file: Sequence[Mapping[str, object]],
        job_id: str,
        to_dl_layer: str,
        validation_status: str | None = None,
        copy_activity_status: str | None = None,
        ref_tracking_ids: bool | int | float | str | None = None,
    ) -> None: ...
    def fn_add_alerts(
        self, fnt_id: int | str, alert_type: str, remarks: str, tracking_id: str, file_id: int | str
    ) -> None: ...
