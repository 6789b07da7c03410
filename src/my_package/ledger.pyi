from collections.abc import Mapping, Sequence
from typing import Any

from my_package.sqllink import DBconnection

class updatinglogs:
    a: DBconnection
    con: Any
    caught_errors: list[dict[str, object]]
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
        FNT_ID: int | str,
        job_run_id: str,
        HierarchyFlag: str,
        FileTemplate: str,
        spark1: Any,
    ) -> None: ...
    def fn_log_List_of_Files(
        self, Json_file_list: Sequence[Mapping[str, object]]
    ) -> list[dict[str, object]] | None: ...
    def fn_log_attribute_values(self, jsonip: str) -> None: ...
    def fn_update_attribute_validation(self, jsonip: str) -> None: ...
    def fn_update_filepickup_ts(self, end_date: str, FNT_ID: int | str) -> None: ...
