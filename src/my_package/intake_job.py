"""The intake run as a job: ``python -m my_package.intake_job`` or the console script ``my_package_intake``.

A wheel task calls it with the run's arguments:

    my_package_intake --source-system crm --hierarchy False --iot False --template-id 7 --prefix orders_

and, optionally, the run's settings (IntakeRun's class settings, for this run
only): --progress, --move-workers, --reuse-file-params, --reuse-connection,
--reuse-file-status, --min-file-age-seconds. A setting not given keeps the
run's default.

The process ends with SystemExit carrying its exit status, so a scheduler
that calls the entry point and ignores what it returns (a wheel task) still
sees it:
    0  the run did everything (and, with --fail-on-rejected, no file went to Error)
    1  the run raised: each failure is printed on a line of its own on standard error
    2  the arguments are wrong (the message names the argument)
    3  --fail-on-rejected was given and the run sent files to Error

The files sent to Error are counted in the report validate() returns (its
files whose outcome is "Error"), in either progress mode; each is named on
standard error with its reason.
"""

from __future__ import annotations

import argparse
import sys
from collections.abc import Sequence
from typing import Any, NoReturn

EXIT_OK = 0
EXIT_RUN_FAILED = 1
EXIT_BAD_ARGUMENTS = 2
EXIT_REJECTED = 3


# The run's reuse settings (class attributes of IntakeRun), each a flag of its own name.
REUSE_SETTINGS = {
    "reuse_file_params": "read the template's file parameters once per run",
    "reuse_connection": "one database connection for the whole run",
    "reuse_file_status": "answer size, times and type from the status call that checks each file",
}
RUN_SETTINGS = ("progress", "move_workers", *REUSE_SETTINGS, "min_file_age_seconds")


def _parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(prog="my_package_intake", description="Runs the intake of one file-name template.")
    parser.add_argument("--source-system", required=True, help="source system of the template, e.g. crm")
    parser.add_argument("--hierarchy", required=True, choices=("True", "False"), help="hour-partitioned landing")
    parser.add_argument("--iot", required=True, choices=("True", "False"), help="IoT template")
    parser.add_argument("--template-id", required=True, help="FNT id of the template, e.g. 7")
    parser.add_argument("--prefix", required=True, help="file-name template (prefix), e.g. orders_")
    parser.add_argument("--progress", choices=("full", "brief"), help="progress lines (default: the run's, full)")
    parser.add_argument("--move-workers", type=int, help="files moved at once per batch (default 1)")
    for name, what in REUSE_SETTINGS.items():
        flag = "--" + name.replace("_", "-")
        parser.add_argument(flag, action="store_true", default=None, help=f"{what} (IntakeRun.{name})")
    parser.add_argument(
        "--min-file-age-seconds",
        type=float,
        help="leave files modified less than this many seconds before their move in landing for the next run",
    )
    parser.add_argument(
        "--fail-on-rejected",
        action="store_true",
        help="exit with 3 when any file went to its Error folder",
    )
    return parser


def _arguments(argv: Sequence[str] | None) -> argparse.Namespace:
    parser = _parser()
    args = parser.parse_args(argv)
    for name in ("source_system", "template_id", "prefix"):
        if not getattr(args, name).strip():
            parser.error(f"--{name.replace('_', '-')} must not be empty")
    if args.move_workers is not None and args.move_workers < 1:
        parser.error(f"--move-workers must be 1 or more, got {args.move_workers}")
    age = args.min_file_age_seconds
    if age is not None and not (0 <= age < float("inf")):
        parser.error(f"--min-file-age-seconds must be 0 or more, got {age}")
    return args


def _failure_lines(error: BaseException) -> list[str]:
    failures = getattr(error, "failures", None)
    if failures:
        return [f"  {failure}" for failure in failures]
    return [f"  {type(error).__name__}: {error}"]


def _rejected(report: Any) -> list[dict[str, Any]] | None:
    """The report's files that went to Error; None when the run gave no report."""
    files = getattr(report, "files", None)
    if files is None:
        return None
    return [entry for entry in files if entry.get("outcome") == "Error"]


def main(argv: Sequence[str] | None = None, run_class: Any = None) -> NoReturn:
    """Runs one intake and ends with SystemExit carrying the exit status the module docstring lists."""
    raise SystemExit(run(argv, run_class))


def run(argv: Sequence[str] | None = None, run_class: Any = None) -> int:
    """Runs one intake and returns the exit status; `run_class` replaces IntakeRun (tests).

    Bad arguments end it with SystemExit(2), as argparse does."""
    args = _arguments(argv)
    if run_class is None:
        from my_package.intake import IntakeRun

        run_class = IntakeRun
    settings = {name: getattr(args, name) for name in RUN_SETTINGS}
    before = {name: getattr(run_class, name) for name, value in settings.items() if value is not None}
    try:
        for name in before:
            setattr(run_class, name, settings[name])
        report = run_class(args.source_system, args.hierarchy, args.iot, args.template_id, args.prefix).validate()
    except Exception as error:  # the job's status is the answer; the lines say why
        print(f"intake of template {args.template_id} failed:", file=sys.stderr)
        print("\n".join(_failure_lines(error)), file=sys.stderr)
        return EXIT_RUN_FAILED
    finally:
        for name, value in before.items():  # the class settings are the caller's again
            setattr(run_class, name, value)
    if args.fail_on_rejected:
        rejected = _rejected(report)
        if rejected is None:
            print(f"intake of template {args.template_id}: the run returned no report to count", file=sys.stderr)
            return EXIT_RUN_FAILED
        if rejected:
            print(f"intake of template {args.template_id}: {len(rejected)} file(s) went to Error:", file=sys.stderr)
            for entry in rejected:
                print(f"  {entry.get('file')}: {entry.get('reason') or 'no reason given'}", file=sys.stderr)
            return EXIT_REJECTED
    return EXIT_OK


if __name__ == "__main__":
    main()
