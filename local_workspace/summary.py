"""What a run did, read back from the metadata database."""

from __future__ import annotations

from dataclasses import dataclass, field
from datetime import datetime

from .database import MetadataDatabase, datetime_text


@dataclass(frozen=True)
class RunSummary:
    fnt_id: int
    job_run_ids: tuple[str, ...]
    files_found: int
    moved: dict[str, int] = field(default_factory=dict)  # routing result ("Success", "Error", "Suspense") -> files
    alerts: int = 0

    def lines(self) -> list[str]:
        moved = ", ".join(f"{self.moved.get(k, 0)} {k}" for k in ("Success", "Error", "Suspense"))
        return [
            f"template {self.fnt_id}: {self.files_found} file(s) found; moved: {moved}; {self.alerts} alert(s)",
            *(f"  job run {job}" for job in self.job_run_ids),
        ]


def run_summary(db: MetadataDatabase, fnt_id: int | str, since: datetime) -> RunSummary:
    """Files registered for the template since `since`, where their jobs moved them, and the alerts raised."""
    fnt = int(fnt_id)
    start = datetime_text(since.replace(microsecond=0))
    jobs = tuple(
        row["Job_Run_Id"]
        for row in db.query(
            "SELECT Job_Run_Id FROM T_File_Info WHERE FK_FNT_Id = ? AND Registered_Ts >= ? "
            "GROUP BY Job_Run_Id ORDER BY MIN(Registered_Ts)",
            (fnt, start),
        )
    )
    if not jobs:  # (and `IN ()` is no T-SQL)
        return RunSummary(fnt, jobs, 0)
    marks = ",".join("?" * len(jobs))
    tracking = [f"{job}-{fnt}" for job in jobs]
    found = db.query(
        f"SELECT COUNT(*) AS n FROM T_File_Info WHERE FK_FNT_Id = ? AND Job_Run_Id IN ({marks})", (fnt, *jobs)
    )[0]["n"]
    moved = {
        row["Routing_Result"]: row["n"]
        for row in db.query(
            f"SELECT Routing_Result, COUNT(*) AS n FROM T_File_Deltas WHERE Tracking_Id IN ({marks}) "
            "AND Copy_Activity_Status = 'completed' GROUP BY Routing_Result",
            tracking,
        )
    }
    alerts = db.query(f"SELECT COUNT(*) AS n FROM T_Alerts WHERE Tracking_Id IN ({marks})", tracking)[0]["n"]
    return RunSummary(fnt, jobs, found, moved, alerts)
