from collections.abc import Mapping, Sequence
from typing import Any, ClassVar, Literal

from my_package import workspace as workspace
from my_package.gauge import AttributeValidator as AttributeValidator
from my_package.harvest import RetriveListofFiles as RetriveListofFiles
from my_package.ledger import updatinglogs as updatinglogs
from my_package.pathkit import Dtbaseconnect as Dtbaseconnect
from my_package.probebatch import Retrivelistattributes as Retrivelistattributes
from my_package.registry import databasereaders as databasereaders
from my_package.sqllink import DBconnection as DBconnection
from my_package.trail import commonlogs as commonlogs

class IntakeRunError(RuntimeError):
    failures: Sequence[dict[str, object]]

class IntakeRun:
    move_workers: ClassVar[int] = 1
    progress: ClassVar[Literal["full", "brief"]] = "full"
    min_file_age_seconds: ClassVar[float] = 0
    SourceSystem: str
    HierarchyFlag: str
    IOTFlag: str
    FNT_ID: int | str
    FileTemplate: str
    def __init__(
        self,
        SourceSystem: str,
        HierarchyFlag: str,
        IOTFlag: str,
        FNT_ID: int | str,
        FileTemplate: str,
    ) -> None: ...
    def validate(self) -> None: ...
    def fn_process_files(
        self,
        batchfiles: Sequence[Mapping[str, object]],
        cmnlogs: commonlogs,
        job_run_id: str,
        pipeline_run_id: str,
        source_dl_layer: str,
        dbcon: DBconnection,
        fv_flag: int,
        dbasecon: Dtbaseconnect,
        updlogs: updatinglogs,
        path: Mapping[str, str],
    ) -> list[dict[str, object]]: ...
    def fn_copyfiles(
        self,
        batchfiles: list[dict[str, object]],
        cmnlogs: commonlogs,
        job_run_id: str,
        dest_dl_layer: str,
        dbutils: Any,
    ) -> dict[int, str]: ...
