from collections.abc import Mapping
from datetime import date
from typing import Any, Final, TypeVar

from my_package.sqllink import DBconnection

_K = TypeVar("_K")
_V = TypeVar("_V")

class Dtbaseconnect:
    VOLUMES_PATH: Final = "/Volumes/"
    SOURCE_SYSTEM_PLACEHOLDER: Final = "{sourcesystem}"
    dbcon: DBconnection
    con: Any
    spark: Any
    sourceName: str
    source_dl_layer: str
    dest_dl_layer: str
    FNT_ID: int | str
    FileTemplate: str
    job_run_id: str
    HierarchyFlag: str
    IOTFlag: str
    layer_rows: list[tuple[str | None, dict[str, str]]]
    def __init__(
        self,
        dbasecon: DBconnection,
        sourceName: str,
        source_dl_layer: str,
        dest_dl_layer: str,
        FNT_ID: int | str,
        FileTemplate: str,
        job_run_id: str,
        HierarchyFlag: str,
        spark: Any,
        IOTFlag: str,
    ) -> None: ...
    def get_dbutils(self) -> Any: ...
    def cleanNullTerms(self, d: Mapping[_K, _V | None]) -> dict[_K, _V]: ...
    def func_get_paths(self) -> dict[str, str] | None: ...
    def fn_check_layer_folders(self, path: Mapping[str, str]) -> None: ...
    def fn_iotfolder(self) -> tuple[str | None, str | None]: ...
    def fn_get_list_of_paths(
        self, path: str, start: str | date | None, end: str | date | None
    ) -> list[dict[str, str]]: ...
    def fn_put_datepartition(self) -> str: ...
    def fn_get_file_params(self, FNT_ID: int | str) -> dict[str, object]: ...
    def fn_calculate_file_path(
        self,
        fnt_id: int | str,
        filename: str,
        validation_status: object,
        file_id: int,
        reqpath: Mapping[str, str],
        srcpath: str,
    ) -> tuple[str, str, str]: ...
    def fn_get_src_dest_path(self, srcpath: str, destPath: str, file_id: object, filename: str) -> tuple[str, str]: ...
