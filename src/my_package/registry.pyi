from datetime import date
from typing import Any, ClassVar

from my_package.pathkit import Dtbaseconnect
from my_package.sqllink import DBconnection

class databasereaders:
    lookback_hours: ClassVar[int] = 24
    a: DBconnection
    con: Any
    FNT_ID: int | str
    job_run_id: str
    path_lister: Dtbaseconnect | None
    listing_problems: list[dict[str, str]]
    def __init__(self, dbcon: DBconnection, FNT_ID: int | str, job_run_id: str) -> None: ...
    def fn_get_file_schema_details(self) -> list[dict[str, object]]: ...
    def fn_get_landing_time(self, pk_file_id: int | str) -> list[dict[str, str | None]]: ...
    def fn_get_list_of_attributes(self, fnt_id: int) -> list[dict[str, object]] | None: ...
    def fn_get_hierarchypath(self, end_date: str | date, rootpath: str) -> list[dict[str, str]]: ...
