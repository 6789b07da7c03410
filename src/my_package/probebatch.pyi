from collections.abc import Iterable, Mapping

from my_package.probe import AttributeRetriever as AttributeRetriever
from my_package.registry import databasereaders as databasereaders
from my_package.sqllink import DBconnection

class Retrivelistattributes:
    a: DBconnection
    dbread: databasereaders
    fnt_attributes_master: dict[int, list[dict[str, object]] | None]
    FNT_ID: int | str
    job_run_id: str
    def __init__(self, dbcon: DBconnection, FNT_ID: int | str, job_run_id: str) -> None: ...
    def fn_file_process_slave_get_attributes(self, file: Mapping[str, object]) -> list[dict[str, object]]: ...
    def fn_retrieve_individual_files_Attributes(
        self,
        fnt_id: int,
        file_id: int,
        file_path: str,
        attributes: Iterable[Mapping[str, object]] | None,
    ) -> list[dict[str, object]]: ...
