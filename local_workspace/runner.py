"""Running the intake of one template in a workspace, as a notebook would, and reading back the outcome."""

from __future__ import annotations

import time
from dataclasses import dataclass
from datetime import datetime

from .services.javaerrors import Py4JJavaError, one_line
from .summary import RunSummary, run_summary
from .workspace import Workspace


@dataclass(frozen=True)
class RunOutcome:
    summary: RunSummary
    seconds: float
    error: BaseException | None = None

    def lines(self) -> list[str]:
        head, *rest = self.summary.lines()
        status = f"run failed: {failure_line(self.error)}" if self.error else "run completed"
        return [f"{head}; {self.seconds:.2f} s", *rest, f"  {status}"]


def failure_line(error: BaseException) -> str:
    """One line naming the error: a Py4J error's Java exception line (it names its Java class), else type: message."""
    if isinstance(error, Py4JJavaError):
        return one_line(error)
    return f"{type(error).__name__}: {one_line(error)}"


def intake_run_class():
    try:
        from my_package.intake import IntakeRun
    except ImportError as err:
        raise RuntimeError(f"cannot run the intake: my_package.intake does not import ({err}); build my_package first")
    return IntakeRun


def run_template(workspace: Workspace, fnt_id: int | str, progress: str | None = None) -> RunOutcome:
    """Runs IntakeRun(...).validate() for a configured template; a failing run is reported, not raised.

    `progress` ("brief" or "full") sets the run's progress lines for this run; None keeps the class setting.
    """
    template = workspace.template(fnt_id)
    intake_run = intake_run_class()
    previous_progress = getattr(intake_run, "progress", None)
    since = datetime.now().replace(microsecond=0)
    started = time.monotonic()
    error = None
    with workspace.activate():
        try:
            if progress is not None:
                intake_run.progress = progress
            intake_run(
                template.source_system,
                template.hierarchy_flag,
                template.iot_flag,
                str(template.fnt_id),
                template.file_template,
            ).validate()
        except Exception as err:  # the run's failure is part of what the summary reports
            error = err
        finally:
            if progress is not None:
                intake_run.progress = previous_progress
    seconds = time.monotonic() - started
    return RunOutcome(run_summary(workspace.metadata, template.fnt_id, since), seconds, error)
