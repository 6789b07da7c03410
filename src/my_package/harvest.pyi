from datetime import date
from typing import Any

from my_package.pathkit import Dtbaseconnect
from my_package.registry import databasereaders as databasereaders
from my_package.sqllink import DBconnection

class RetriveListofFiles:
    a: Dtbaseconnect
    con: DBconnection
    dbread: databasereaders
    discovery_error: str | None
    discovery_problems: list[dict[str, str]]
    spark: Any
    sourceName: str
    source_dl_layer: str
    dest_dl_layer: str
    HierarchyFlag: str
    FNT_ID: int | str
    FileTemplate: str
    job_run_id: str
    def __init__(
        self,
        dbcon: Dtbaseconnect,
        con: DBconnection,
        sourceName: str,
        source_dl_layer: str,
        dest_dl_layer: str,
        HierarchyFlag: str,
        FNT_ID: int | str,
        FileTemplate: str,
        job_run_id: str,
        spark1: Any,
    ) -> None: ...
    def get_dbutils(self) -> Any: ...
    def fn_Retrieve_list_of_files(self, end_date: str | date) -> list[dict[str, str]]: ...
    def fn_Retrive_list_of_files_hierarchy0(self, endate: str | date, rootpath: str) -> list[dict[str, str]]: ...
    def fn_Retrieve_list_of_files_hierarchy1(self, rootpath: str) -> list[dict[str, str]]: ...
