"""JDBC-like connection, statement and result-set objects over the metadata database.

They offer what the intake run calls through the Spark JVM gateway:
`prepareCall`, `execute`, `getResultSet`, `next`, `getString`, `getInt`,
`getBoolean` and `close`, with SQL Server's JDBC conventions for NULLs and
for reading numbers and date-times as text.
"""

from __future__ import annotations

import re
from dataclasses import dataclass
from datetime import datetime
from typing import Any, Callable

from .engine import MetadataDatabase, ResultTable
from .statements import StatementError, quote_statement
from ..costs import charge

_URL = re.compile(r"jdbc:sqlserver://(?P<host>[^;:/\\]+)(?::(?P<port>\d+))?;databaseName=(?P<database>[^;]+)")


class SQLServerException(Exception):
    """Any database error as the JDBC driver reports it: the message says what failed."""


@dataclass(frozen=True)
class JdbcUrl:
    server: str  # host as written, without the port
    port: int | None
    database: str


def parse_jdbc_url(url: str) -> JdbcUrl:
    match = _URL.fullmatch(url) if isinstance(url, str) else None
    if not match:
        raise SQLServerException(
            f"The connection URL {url!r} is not supported: expected jdbc:sqlserver://SERVER;databaseName=DATABASE "
            "(SERVER may carry :PORT)."
        )
    port = match.group("port")
    return JdbcUrl(match.group("host"), int(port) if port else None, match.group("database"))


def timestamp_text(value: datetime) -> str:
    """A date-time as java.sql.Timestamp prints it: 2024-05-01 10:00:00.0"""
    fraction = f"{value.microsecond:06d}".rstrip("0") or "0"
    return value.strftime("%Y-%m-%d %H:%M:%S.") + fraction


def _string_of(value: Any) -> str | None:
    if value is None:
        return None
    if isinstance(value, bool):
        return "1" if value else "0"
    if isinstance(value, datetime):
        return timestamp_text(value)
    if isinstance(value, bytes):
        return value.hex().upper()
    return str(value)


def _int_of(value: Any, label: str) -> int:
    if value is None:
        return 0
    if isinstance(value, (bool, int)):
        return int(value)
    if isinstance(value, float):
        return int(value)
    if isinstance(value, str):
        try:
            return int(value.strip())
        except ValueError:
            pass
    raise SQLServerException(f"The value {value!r} of column {label} cannot be read as an int.")


def _boolean_of(value: Any, label: str) -> bool:
    if value is None:
        return False
    if isinstance(value, (bool, int, float)):
        return value != 0
    if isinstance(value, str) and value.strip().lower() in ("1", "true"):
        return True
    if isinstance(value, str) and value.strip().lower() in ("0", "false"):
        return False
    raise SQLServerException(f"The value {value!r} of column {label} cannot be read as a boolean.")


class LocalResultSet:
    """Rows of one result; `next` moves to the next row, getters read the current row by column label."""

    def __init__(self, table: ResultTable):
        self._table = table
        self._labels = {}
        for index, column in enumerate(table.columns):
            self._labels.setdefault(column.lower(), index)
        self._row = -1
        self._closed = False

    def __repr__(self) -> str:
        return f"LocalResultSet(columns={list(self._table.columns)}, rows={len(self._table.rows)})"

    def next(self) -> bool:
        self._check_open()
        if self._row < len(self._table.rows):
            self._row += 1
        return self._row < len(self._table.rows)

    def getString(self, label: str | int) -> str | None:
        return _string_of(self._value(label))

    def getInt(self, label: str | int) -> int:
        return _int_of(self._value(label), str(label))

    def getBoolean(self, label: str | int) -> bool:
        return _boolean_of(self._value(label), str(label))

    def getObject(self, label: str | int) -> Any:
        return self._value(label)

    def wasNull(self) -> bool:
        return self._last_value is None

    def close(self) -> None:
        self._closed = True

    def isClosed(self) -> bool:
        return self._closed

    def _value(self, label: str | int) -> Any:
        self._check_open()
        if not 0 <= self._row < len(self._table.rows):
            raise SQLServerException("The result set has no current row.")
        index = self._index(label)
        self._last_value = self._table.rows[self._row][index]
        return self._last_value

    def _index(self, label: str | int) -> int:
        if isinstance(label, int) and not isinstance(label, bool):
            if 1 <= label <= len(self._table.columns):
                return label - 1
            raise SQLServerException(f"The index {label} is out of range.")
        index = self._labels.get(str(label).lower())
        if index is None:
            raise SQLServerException(f"The column name {label} is not valid.")
        return index

    def _check_open(self) -> None:
        if self._closed:
            raise SQLServerException("The result set is closed.")

    _last_value: Any = None


class LocalCallableStatement:
    """One prepared statement text; `execute` runs it on the database."""

    def __init__(self, connection: "LocalSqlConnection", text: str):
        self._connection = connection
        self._text = text
        self._result: LocalResultSet | None = None
        self._closed = False

    def __repr__(self) -> str:
        return f"LocalCallableStatement({quote_statement(self._text)[:80]!r})"

    def execute(self) -> bool:
        """Runs the statement; True when its first result is a result set."""
        charge("statement")
        self._check_open()
        table = self._connection._run(self._text)
        self._result = LocalResultSet(table) if table is not None else None
        return self._result is not None

    def executeQuery(self) -> LocalResultSet:
        if not self.execute():
            raise SQLServerException(f"The statement did not return a result set. Statement: {self._text}")
        return self._result

    def getResultSet(self) -> LocalResultSet | None:
        self._check_open()
        return self._result

    def getUpdateCount(self) -> int:
        return -1

    def close(self) -> None:
        self._closed = True

    def isClosed(self) -> bool:
        return self._closed

    def _check_open(self) -> None:
        if self._closed:
            raise SQLServerException("The statement is closed.")


class LocalSqlConnection:
    """An open connection to one metadata database of a local workspace."""

    def __init__(
        self,
        database: MetadataDatabase,
        url: JdbcUrl,
        principal: str,
        before_statement: Callable[[str], None] = lambda text: None,
    ):
        self._database = database
        self._url = url
        self._principal = principal
        self._before_statement = before_statement
        self._session = database.session()  # one SQLite connection for all statements, closed with this one
        self._closed = False

    @property
    def server(self) -> str:
        return self._url.server

    @property
    def database_name(self) -> str:
        return self._url.database

    @property
    def metadata_database(self) -> MetadataDatabase:
        return self._database

    def __repr__(self) -> str:
        return f"LocalSqlConnection(server={self._url.server!r}, database={self._url.database!r})"

    __str__ = __repr__

    def prepareCall(self, text: str) -> LocalCallableStatement:
        self._check_open()
        if not isinstance(text, str):
            raise SQLServerException(f"A statement must be a text, got {type(text).__name__}.")
        return LocalCallableStatement(self, text)

    prepareStatement = prepareCall

    def close(self) -> None:
        if not self._closed:
            self._closed = True
            self._session.close()

    def isClosed(self) -> bool:
        return self._closed

    def _run(self, text: str) -> ResultTable | None:
        self._check_open()
        self._before_statement(text)
        try:
            return self._session.run_statement(text)
        except StatementError as err:
            raise SQLServerException(str(err)) from None

    def _check_open(self) -> None:
        if self._closed:
            raise SQLServerException("The connection is closed.")
