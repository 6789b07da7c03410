"""The metadata database of a local workspace: SQLite tables and stored procedures."""

from .engine import DatabaseSession, MetadataDatabase, ResultTable, datetime_text
from .engine import use_procedures
from .procedures import PROCEDURES, ProcedureError, run_procedure
from .statements import StatementError, parse_statement
from . import applocks  # noqa: F401  (registers sp_getapplock and sp_releaseapplock)

use_procedures(run_procedure)

__all__ = [
    "DatabaseSession",
    "MetadataDatabase",
    "ResultTable",
    "datetime_text",
    "PROCEDURES",
    "ProcedureError",
    "StatementError",
    "parse_statement",
]
