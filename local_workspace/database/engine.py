"""The metadata database: one SQLite file, its schema, and statement execution."""

from __future__ import annotations

import sqlite3
from contextlib import contextmanager
from dataclasses import dataclass
from datetime import datetime
from pathlib import Path
from typing import Any, Iterator, Sequence

from .schema import SCHEMA_SQL, SCHEMA_VERSION
from .statements import ProcedureCall, SelectStatement, StatementError, parse_statement, statement_error

DATETIME_TYPE = "LW_DATETIME"


def _read_datetime(raw: bytes) -> datetime:
    return datetime.fromisoformat(raw.decode("ascii"))


sqlite3.register_converter(DATETIME_TYPE, _read_datetime)


def datetime_text(value: datetime) -> str:
    """The stored form of a date-time (what LW_DATETIME columns hold)."""
    return value.isoformat(sep=" ")


@dataclass(frozen=True)
class ResultTable:
    """The rows of one result set, read completely when the statement ran."""

    columns: tuple[str, ...]
    rows: tuple[tuple[Any, ...], ...]

    def as_dicts(self) -> list[dict[str, Any]]:
        return [dict(zip(self.columns, row)) for row in self.rows]


def _create_schema(con: sqlite3.Connection) -> None:
    """Creates the tables once, in one transaction (the version mark makes later opens skip it)."""
    con.executescript(f"BEGIN IMMEDIATE; {SCHEMA_SQL}; PRAGMA user_version = {SCHEMA_VERSION}; COMMIT;")


class MetadataDatabase:
    """One metadata database file. Procedures and selects each run in their own transaction."""

    def __init__(self, path: str | Path):
        self.path = Path(path)

    def __repr__(self) -> str:
        return f"MetadataDatabase({str(self.path)!r})"

    @contextmanager
    def open(self) -> Iterator[sqlite3.Connection]:
        """A SQLite connection with the schema in place, closed afterwards."""
        self.path.parent.mkdir(parents=True, exist_ok=True)
        con = sqlite3.connect(self.path, detect_types=sqlite3.PARSE_DECLTYPES, isolation_level=None, timeout=30)
        try:
            con.execute("PRAGMA foreign_keys = ON")
            if con.execute("PRAGMA user_version").fetchone()[0] != SCHEMA_VERSION:
                _create_schema(con)
            yield con
        finally:
            con.close()

    @contextmanager
    def transaction(self) -> Iterator[sqlite3.Connection]:
        with self.open() as con:
            con.execute("BEGIN IMMEDIATE")
            try:
                yield con
            except BaseException:
                con.execute("ROLLBACK")
                raise
            con.execute("COMMIT")

    def query(self, sql: str, params: Sequence[Any] = ()) -> list[dict[str, Any]]:
        """Runs one read-only SQL statement and returns its rows as dictionaries."""
        return self._select(sql, params).as_dicts()

    def execute(self, sql: str, params: Sequence[Any] = ()) -> None:
        """Runs one writing SQL statement in its own transaction (for tests and tools)."""
        with self.transaction() as con:
            con.execute(sql, params)

    def call(self, procedure: str, **arguments: Any) -> ResultTable | None:
        """Runs a stored procedure by name with keyword arguments (names without '@')."""
        from .procedures import run_procedure

        return run_procedure(self, ProcedureCall("dbo", procedure, arguments), f"EXEC {procedure} (direct call)")

    def run_statement(self, text: str) -> ResultTable | None:
        """Runs one statement text as the intake run sends it: a result table, or None without one."""
        from .procedures import run_procedure

        statement = parse_statement(text)
        if isinstance(statement, SelectStatement):
            try:
                return self._select(statement.sql)
            except sqlite3.Error as err:
                raise statement_error(f"The select failed: {err}.", text) from None
        return run_procedure(self, statement, text)

    def _select(self, sql: str, params: Sequence[Any] = ()) -> ResultTable:
        with self.open() as con:
            con.execute("PRAGMA query_only = ON")
            cursor = con.execute(sql, params)
            columns = tuple(d[0] for d in cursor.description or ())
            return ResultTable(columns, tuple(cursor.fetchall()))


__all__ = ["MetadataDatabase", "ResultTable", "StatementError", "datetime_text"]
