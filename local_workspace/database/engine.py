"""The metadata database: one SQLite file, its schema, and statement execution."""

from __future__ import annotations

import re
import sqlite3
import threading
from contextlib import contextmanager
from dataclasses import dataclass
from datetime import datetime
from pathlib import Path
from typing import Any, Callable, Iterator, Sequence

from .schema import SCHEMA_SQL, SCHEMA_VERSION
from .statements import (
    ProcedureCall,
    SelectStatement,
    StatementError,
    StatusBatch,
    parse_statement,
    server_message,
    sqlite_error_number,
    statement_error,
)

_WRITE = re.compile(r"\s*(?:insert|update|delete|replace)\b", re.IGNORECASE)

DATETIME_TYPE = "LW_DATETIME"


def _read_datetime(raw: bytes) -> datetime:
    return datetime.fromisoformat(raw.decode("ascii"))


sqlite3.register_converter(DATETIME_TYPE, _read_datetime)


def datetime_text(value: datetime) -> str:
    """The stored form of a date-time (what LW_DATETIME columns hold)."""
    return value.isoformat(sep=" ")


# The stored procedures (procedures.py, which builds on this module), handed over by
# the database package when it loads them.
ProcedureRunner = Callable[["DatabaseSession", ProcedureCall, str], "ResultTable | int | None"]
_run_procedure: ProcedureRunner | None = None


def use_procedures(run_procedure: ProcedureRunner) -> None:
    global _run_procedure
    _run_procedure = run_procedure


# Functions of the session's SQL that answer from what the session holds (APPLOCK_MODE: its application
# locks), handed over by the modules that keep it: each gives the function's name, its number of arguments
# and the function, for one session.
SessionFunction = Callable[["DatabaseSession"], "tuple[str, int, Callable[..., Any]]"]
_session_functions: list[SessionFunction] = []


def use_session_function(make: SessionFunction) -> None:
    _session_functions.append(make)


@dataclass(frozen=True)
class ResultTable:
    """The rows of one result set, read completely when the statement ran."""

    columns: tuple[str, ...]
    rows: tuple[tuple[Any, ...], ...]

    def as_dicts(self) -> list[dict[str, Any]]:
        return [dict(zip(self.columns, row)) for row in self.rows]


def _create_schema(con: sqlite3.Connection) -> None:
    """Creates the tables once, in one transaction (the version mark makes later opens skip it).

    The database keeps a write-ahead log: a read then takes a lock in shared
    memory instead of checking the file for a hot journal, and a commit
    appends to the log. (The mode stays with the file; while another
    connection is open it cannot change and stays as it was.)
    """
    con.execute("PRAGMA journal_mode = WAL")
    con.executescript(f"BEGIN IMMEDIATE; {SCHEMA_SQL}; PRAGMA user_version = {SCHEMA_VERSION}; COMMIT;")


class DatabaseSession:
    """One open SQLite connection to a metadata database, until close().

    Statements run one at a time (a lock guards the connection, so a session
    may be shared by threads); each procedure and each select is its own
    transaction, so between statements the session holds no lock on the file
    and other connections and processes see every committed write.
    """

    def __init__(self, database: "MetadataDatabase"):
        self.database = database
        self.connection = database.connect_sqlite()
        self._lock = threading.RLock()
        self.update_counts: list[int] = []  # rows changed by each writing statement of the last statement text
        # What else the session holds (its application locks) is let go by these, when it closes.
        self.on_close: list[Callable[[], None]] = []
        for make in _session_functions:
            name, arguments, function = make(self)
            self.connection.create_function(name, arguments, function)

    def __repr__(self) -> str:
        return f"DatabaseSession({str(self.database.path)!r})"

    def close(self) -> None:
        try:
            for release in self.on_close:
                release()
        finally:
            self.on_close = []
            self.connection.close()

    def __enter__(self) -> "DatabaseSession":
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.close()

    @contextmanager
    def transaction(self) -> Iterator[sqlite3.Connection]:
        """Writes in one transaction: all of them are committed, or none (also when the commit fails)."""
        con = self.connection
        with self._lock:
            con.execute("BEGIN IMMEDIATE")
            try:
                yield _CountingConnection(con, self.update_counts)  # type: ignore[misc]
                con.execute("COMMIT")
            except BaseException:
                if con.in_transaction:
                    con.execute("ROLLBACK")
                raise

    def select(self, sql: str, params: Sequence[Any] = ()) -> ResultTable:
        """Runs one SELECT and reads all its rows.

        It cannot write: in SQLite's grammar a statement that begins with
        SELECT is a query, and the driver refuses a text holding a second
        statement before running any of it. (Switching on PRAGMA query_only
        around it would cost a recompilation of every cached statement.)
        """
        with self._lock:
            cursor = self.connection.execute(sql, params)
            columns = tuple(d[0] for d in cursor.description or ())
            return ResultTable(columns, tuple(cursor.fetchall()))

    def call(self, call: ProcedureCall, text: str) -> ResultTable | int | None:
        """A procedure's result table, its return status (an int) or None."""
        if _run_procedure is None:
            raise RuntimeError("the stored procedures are not loaded: import local_workspace.database")
        with self._lock:
            return _run_procedure(self, call, text)

    def status_of(self, batch: StatusBatch, text: str) -> ResultTable:
        """The one-row result of a procedure's status batch; a procedure without a status of its own returns 0."""
        result = self.call(batch.call, text)
        if isinstance(result, ResultTable):
            raise statement_error(f"{batch.call.name} returns rows, not a status.", text)
        return ResultTable((batch.label,), ((0 if result is None else result,),))

    def run_statement(self, text: str) -> ResultTable | None:
        """Runs one statement text as the intake run sends it: a result table, or None without one.
        `update_counts` then holds the rows changed by each of its writing statements, in order."""
        self.update_counts.clear()
        statement = parse_statement(text)
        if isinstance(statement, SelectStatement):
            try:
                return self.select(statement.sql)
            except (sqlite3.Error, sqlite3.Warning) as err:  # Python 3.10 warns of a second statement
                problem = server_message(err) or f"The select failed: {err}."
                raise statement_error(problem, text, sqlite_error_number(err)) from None
        if isinstance(statement, StatusBatch):
            return self.status_of(statement, text)
        result = self.call(statement, text)
        return None if isinstance(result, int) else result


class _CountingConnection:
    """The connection of a transaction, noting the rows each writing statement changed, one count per
    statement (an executemany is one set-based statement), as SQL Server reports them."""

    def __init__(self, connection: sqlite3.Connection, counts: list[int]):
        self._connection = connection
        self._counts = counts

    def execute(self, sql: str, params: Sequence[Any] = ()) -> sqlite3.Cursor:
        cursor = self._connection.execute(sql, params)
        self._note(sql, cursor)
        return cursor

    def executemany(self, sql: str, rows: Any) -> sqlite3.Cursor:
        cursor = self._connection.executemany(sql, rows)
        self._note(sql, cursor)
        return cursor

    def _note(self, sql: str, cursor: sqlite3.Cursor) -> None:
        if _WRITE.match(sql):
            self._counts.append(max(cursor.rowcount, 0))

    def __getattr__(self, name: str) -> Any:
        return getattr(self._connection, name)


class MetadataDatabase:
    """One metadata database file. Procedures and selects each run in their own transaction.

    A JDBC connection keeps one session (one SQLite connection) for all its
    statements; the methods here open a session for one call (tests, tools).
    """

    def __init__(self, path: str | Path):
        self.path = Path(path)

    def __repr__(self) -> str:
        return f"MetadataDatabase({str(self.path)!r})"

    def connect_sqlite(self) -> sqlite3.Connection:
        """A new SQLite connection in autocommit mode, with the schema in place."""
        self.path.parent.mkdir(parents=True, exist_ok=True)
        con = sqlite3.connect(
            self.path,
            detect_types=sqlite3.PARSE_DECLTYPES,
            isolation_level=None,
            timeout=30,
            check_same_thread=False,
        )
        try:
            con.execute("PRAGMA foreign_keys = ON")
            if con.execute("PRAGMA journal_mode").fetchone()[0] == "wal":
                # With the write-ahead log, NORMAL never corrupts the file; a power cut may lose the last commits.
                con.execute("PRAGMA synchronous = NORMAL")
            if con.execute("PRAGMA user_version").fetchone()[0] != SCHEMA_VERSION:
                _create_schema(con)
        except BaseException:
            con.close()
            raise
        return con

    def session(self) -> DatabaseSession:
        """An open session; close it (or use it as a context manager)."""
        return DatabaseSession(self)

    @contextmanager
    def open(self) -> Iterator[sqlite3.Connection]:
        """A SQLite connection with the schema in place, closed afterwards."""
        with self.session() as session:
            yield session.connection

    @contextmanager
    def transaction(self) -> Iterator[sqlite3.Connection]:
        with self.session() as session, session.transaction() as con:
            yield con

    def query(self, sql: str, params: Sequence[Any] = ()) -> list[dict[str, Any]]:
        """Runs one read-only SQL statement and returns its rows as dictionaries."""
        with self.session() as session:
            return session.select(sql, params).as_dicts()

    def execute(self, sql: str, params: Sequence[Any] = ()) -> None:
        """Runs one writing SQL statement in its own transaction (for tests and tools)."""
        with self.transaction() as con:
            con.execute(sql, params)

    def call(self, procedure: str, **arguments: Any) -> ResultTable | int | None:
        """Runs a stored procedure by name with keyword arguments (names without '@')."""
        with self.session() as session:
            return session.call(ProcedureCall("dbo", procedure, arguments), f"EXEC {procedure} (direct call)")

    def run_statement(self, text: str) -> ResultTable | None:
        """Runs one statement text as the intake run sends it: a result table, or None without one."""
        with self.session() as session:
            return session.run_statement(text)


__all__ = ["DatabaseSession", "MetadataDatabase", "ResultTable", "StatementError", "datetime_text"]
