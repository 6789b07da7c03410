"""What happened to each demo file, read back from the metadata database and set against what was expected."""

from __future__ import annotations

from dataclasses import dataclass
from typing import Sequence

from ..database import MetadataDatabase
from ..database.tds import EngineDatabase, engine_database_lines
from . import DemoFile

PASS_MARK = "✓"
FAIL_MARK = "✗"


@dataclass(frozen=True)
class FileOutcome:
    demo_file: DemoFile
    went_to: str | None  # "Success", "Error", "Suspense"; None when the file was not moved
    reasons: tuple[str, ...]  # in the words of the file's alerts, as the run's brief lines give them
    validated: bool = True  # False for a template with validation off

    @property
    def as_expected(self) -> bool:
        return self.went_to == self.demo_file.expected

    def line(self) -> str:
        f = self.demo_file
        where = self.went_to or "not moved"
        why = "; ".join(self.reasons) or self._no_reason()
        if self.as_expected:
            return f"{PASS_MARK} template {f.fnt_id} {f.name}: {where}, as expected ({f.why}): {why}"
        return f"{FAIL_MARK} template {f.fnt_id} {f.name}: expected {f.expected} ({f.why}), went to {where}: {why}"

    def _no_reason(self) -> str:
        if self.went_to != "Success":
            return "no reason recorded"
        return "every check passed" if self.validated else "no checks (validation off)"


def file_outcomes(db: MetadataDatabase, landed: Sequence[DemoFile]) -> list[FileOutcome]:
    return [_outcome(db, demo_file) for demo_file in landed]


def _outcome(db: MetadataDatabase, demo_file: DemoFile) -> FileOutcome:
    # Demo names carry a time stamp, so the newest registration of a name is this demo's file.
    # (MAX rather than LIMIT: the same query runs on SQLite and on the T-SQL engine.)
    file_id = db.query(
        "SELECT MAX(PK_File_Id) AS PK_File_Id FROM T_File_Info WHERE FK_FNT_Id = ? AND File_Name = ?",
        (demo_file.fnt_id, demo_file.name),
    )[0]["PK_File_Id"]
    if file_id is None:
        return FileOutcome(demo_file, None, ("the run did not register it",))
    moved = db.query(
        "SELECT Routing_Result FROM T_File_Deltas WHERE FK_File_Id = ? AND Copy_Activity_Status = 'completed'",
        (file_id,),
    )
    alerts = db.query("SELECT Remarks FROM T_Alerts WHERE FK_File_Id = ? ORDER BY PK_Alert_Id", (file_id,))
    reasons = [reason for row in alerts if (reason := alert_reason(row["Remarks"], demo_file.name))]
    validated = db.query("SELECT FV_Needed FROM T_META_File_Standard_Schema WHERE FNT_Id = ?", (demo_file.fnt_id,))
    return FileOutcome(
        demo_file,
        moved[0]["Routing_Result"] if moved else None,
        tuple(reasons),
        validated=bool(validated and validated[0]["FV_Needed"]),
    )


def alert_reason(remarks: str | None, file_name: str) -> str:
    """An alert's remarks without the file's name before them: the reason as the run's brief line gives it
    ("size failed (0, expected gt_0: more than 0)"); empty for an alert that only names the file."""
    text = (remarks or "").strip()
    if text == file_name:
        return ""
    return text.removeprefix(f"{file_name}: ")


def database_lines(db: MetadataDatabase) -> list[str]:
    """Where the metadata database is and a query to look at it."""
    if isinstance(db, EngineDatabase):
        return engine_database_lines(db)
    query = (
        "SELECT f.FK_FNT_Id, f.File_Name, d.Routing_Result, d.Destination_Path FROM T_File_Info f "
        "JOIN T_File_Deltas d ON d.FK_File_Id = f.PK_File_Id ORDER BY f.PK_File_Id DESC LIMIT 20;"
    )
    return [
        f"metadata database: {db.path}",
        f'  look at it:  sqlite3 -header -column {db.path} "{query}"',
        f'  alerts:      sqlite3 -header -column {db.path} "SELECT * FROM T_Alerts ORDER BY PK_Alert_Id DESC LIMIT 20;"',
    ]
