"""The metadata database of a local workspace: SQLite tables and stored procedures."""

from .engine import DatabaseSession, MetadataDatabase, ResultTable, datetime_text
from .procedures import PROCEDURES, ProcedureError
from .statements import StatementError, parse_statement
from . import applocks  # noqa: F401  (registers sp_getapplock and sp_releaseapplock)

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
