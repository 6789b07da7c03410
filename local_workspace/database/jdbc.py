"""JDBC-like connection, statement and result-set objects over the metadata database.

They offer what the intake run calls through the Spark JVM gateway:
`prepareCall`, `execute`, `getResultSet`, `getUpdateCount`, `getMoreResults`,
`next`, `getString`, `getInt`, `getBoolean` and `close`, with SQL Server's JDBC
conventions for NULLs and for reading numbers and date-times as text.

A procedure may report the rows it changed as an update count before its
result set (as one without SET NOCOUNT ON does): `execute()` is then False and
`getResultSet()` None until `getMoreResults()` has passed the count. Errors are
SQLServerException, shaped as a cluster's Python sees the driver's errors: a
Py4J error whose `java_exception.getErrorCode()` is SQL Server's error number.
"""

from __future__ import annotations

import re
import uuid
from dataclasses import dataclass
from datetime import datetime
from typing import Any, Callable, Sequence

from ..services.javaerrors import GATEWAY_FRAMES, JavaSQLException, Py4JJavaError, gateway_method, new_object_id
from .engine import MetadataDatabase, ResultTable
from .statements import StatementError, quote_statement
from ..switches.costs import charge

_URL = re.compile(r"jdbc:sqlserver://(?P<host>[^;:/\\]+)(?::(?P<port>\d+))?;databaseName=(?P<database>[^;]+)")


DRIVER_CLASS = "com.microsoft.sqlserver.jdbc.SQLServerException"
_DRIVER = "com.microsoft.sqlserver.jdbc."
STATEMENT_FRAMES = (
    f"{_DRIVER}SQLServerException.makeFromDatabaseError(SQLServerException.java)",
    f"{_DRIVER}SQLServerStatement.getNextResult(SQLServerStatement.java)",
    f"{_DRIVER}SQLServerPreparedStatement.doExecutePreparedStatement(SQLServerPreparedStatement.java)",
    f"{_DRIVER}SQLServerPreparedStatement$PrepStmtExecCmd.doExecute(SQLServerPreparedStatement.java)",
    f"{_DRIVER}TDSCommand.execute(IOBuffer.java)",
    f"{_DRIVER}SQLServerConnection.executeCommand(SQLServerConnection.java)",
    f"{_DRIVER}SQLServerStatement.executeCommand(SQLServerStatement.java)",
    f"{_DRIVER}SQLServerStatement.executeStatement(SQLServerStatement.java)",
    f"{_DRIVER}SQLServerPreparedStatement.execute(SQLServerPreparedStatement.java)",
    *GATEWAY_FRAMES,
)
CONNECT_FRAMES = (
    f"{_DRIVER}SQLServerException.makeFromDatabaseError(SQLServerException.java)",
    f"{_DRIVER}TDSTokenHandler.onEOF(tdsparser.java)",
    f"{_DRIVER}TDSParser.parse(tdsparser.java)",
    f"{_DRIVER}SQLServerConnection.sendLogon(SQLServerConnection.java)",
    f"{_DRIVER}SQLServerConnection.logon(SQLServerConnection.java)",
    f"{_DRIVER}SQLServerConnection.connectHelper(SQLServerConnection.java)",
    f"{_DRIVER}SQLServerConnection.login(SQLServerConnection.java)",
    f"{_DRIVER}SQLServerConnection.connectInternal(SQLServerConnection.java)",
    f"{_DRIVER}SQLServerConnection.connect(SQLServerConnection.java)",
    f"{_DRIVER}SQLServerDriver.connect(SQLServerDriver.java)",
    "java.sql.DriverManager.getConnection(DriverManager.java)",
    *GATEWAY_FRAMES,
)
GET_CONNECTION_CALL = "z:java.sql.DriverManager.getConnection"


# The SQLStates the driver derives from a server error number (SQLServerException.generateStateCode, SQL-99
# states); any other number gives "S000" and the error's state, 1 for most errors.
_DRIVER_SQL_STATES = {
    8152: "22001",
    515: "23000",
    547: "23000",
    2601: "23000",
    2627: "23000",
    2714: "S0001",
    208: "S0002",
    1205: "40001",
}
# The states the server sends with some errors (Msg 2812, Level 16, State 62).
_SERVER_STATES = {2812: 62, 201: 4}


def sql_state_of(error_code: int) -> str | None:
    """The SQLState the driver gives a server error; None for the driver's own errors (number 0)."""
    if not error_code:
        return None
    return _DRIVER_SQL_STATES.get(error_code) or f"S000{_SERVER_STATES.get(error_code, 1)}"


class SQLServerException(Py4JJavaError):
    """A database error as a cluster's Python sees the JDBC driver's: the message says what failed.

    `error_code` is SQL Server's error number (0: the driver's own error), read
    back as `java_exception.getErrorCode()`; getSQLState() is derived from it
    as the driver derives it.
    """

    def __init__(
        self,
        message: str,
        error_code: int = 0,
        *,
        call: str | None = None,
        frames: Sequence[str] = STATEMENT_FRAMES,
        sql_state: str | None = None,
    ):
        state = sql_state or sql_state_of(error_code)
        super().__init__(JavaSQLException(DRIVER_CLASS, message, frames, error_code, state), call)

    @property
    def error_code(self) -> int:
        return int(self.java_exception.getErrorCode())  # type: ignore[attr-defined]


# The SQLState of a connection that failed under a statement (SQL-99 class 08: connection exception).
CONNECTION_LOST_STATE = "08S01"


def connection_reset(detail: str = "") -> SQLServerException:
    """What the driver raises when the connection breaks under a statement: no server error number, SQLState
    08S01; the connection is closed from then on."""
    client = str(uuid.uuid4()).upper()
    return SQLServerException(
        f"Connection reset ClientConnectionId:{client}" + (f" {detail}" if detail else ""),
        sql_state=CONNECTION_LOST_STATE,
    )


def is_connection_lost(error: SQLServerException) -> bool:
    return error.java_exception.getSQLState() == CONNECTION_LOST_STATE  # type: ignore[attr-defined]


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
        self._object_id = new_object_id()
        self._table = table
        self._labels: dict[str, int] = {}
        for index, column in enumerate(table.columns):
            self._labels.setdefault(column.lower(), index)
        self._row = -1
        self._closed = False

    def __repr__(self) -> str:
        return f"LocalResultSet(columns={list(self._table.columns)}, rows={len(self._table.rows)})"

    @gateway_method
    def next(self) -> bool:
        self._check_open()
        if self._row < len(self._table.rows):
            self._row += 1
        return self._row < len(self._table.rows)

    @gateway_method
    def getString(self, label: str | int) -> str | None:
        return _string_of(self._value(label))

    @gateway_method
    def getInt(self, label: str | int) -> int:
        return _int_of(self._value(label), str(label))

    @gateway_method
    def getBoolean(self, label: str | int) -> bool:
        return _boolean_of(self._value(label), str(label))

    @gateway_method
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
    """One prepared statement text; `execute` runs it on the database.

    Its results come one at a time, as JDBC gives them: the current one is an
    update count (`getUpdateCount`, else -1) or a result set (`getResultSet`,
    else None); `getMoreResults` moves to the next.
    """

    def __init__(self, connection: "LocalSqlConnection", text: str):
        self._object_id = new_object_id()
        self._connection = connection
        self._text = text
        self._results: list[int | LocalResultSet] = []
        self._closed = False

    def __repr__(self) -> str:
        return f"LocalCallableStatement({quote_statement(self._text)[:80]!r})"

    @gateway_method
    def execute(self) -> bool:
        """Runs the statement; True when its first result is a result set."""
        charge("statement")
        self._check_open()
        table, update_counts = self._connection._run(self._text)
        self._results = [*update_counts, *([LocalResultSet(table)] if table is not None else [])]
        return self._current_is_result_set()

    def _current_result_set(self) -> LocalResultSet:
        current = self._results[0]
        assert isinstance(current, LocalResultSet), "the current result is an update count"
        return current

    @gateway_method
    def executeQuery(self) -> LocalResultSet:
        self.execute()
        while not self._current_is_result_set():
            if self.getUpdateCount() == -1:
                raise SQLServerException(f"The statement did not return a result set. Statement: {self._text}")
            self.getMoreResults()
        return self._current_result_set()

    @gateway_method
    def getResultSet(self) -> LocalResultSet | None:
        self._check_open()
        return self._current_result_set() if self._current_is_result_set() else None

    @gateway_method
    def getUpdateCount(self) -> int:
        self._check_open()
        current = self._results[0] if self._results else None
        return current if isinstance(current, int) else -1

    @gateway_method
    def getMoreResults(self) -> bool:
        """Moves to the next result (closing a current result set); True when it is a result set."""
        self._check_open()
        if self._results:
            passed = self._results.pop(0)
            if isinstance(passed, LocalResultSet):
                passed.close()
        return self._current_is_result_set()

    def close(self) -> None:
        self._closed = True

    def isClosed(self) -> bool:
        return self._closed

    def _current_is_result_set(self) -> bool:
        return bool(self._results) and isinstance(self._results[0], LocalResultSet)

    def _check_open(self) -> None:
        if self._closed:
            raise SQLServerException("The statement is closed.")


# The procedures that only read; every other procedure writes, and reports the rows it changed as an
# update count when the database is set to (as a procedure without SET NOCOUNT ON does).
READING_PROCEDURES = frozenset({"sp_get_late_arriving_files", "sp_get_mapped_attributes", "sp_get_filepickuptime"})
_CALLED_PROCEDURE = re.compile(r"\s*exec(?:ute)?\s*(?:\[?dbo\]?\s*\.\s*)?\[?([A-Za-z_#][\w#$@]*)", re.IGNORECASE)
_SELECT = re.compile(r"\s*select\b", re.IGNORECASE)


def called_procedure(text: str) -> str | None:
    """The (lower-case) name of the procedure a statement calls, or None for any other statement."""
    match = _CALLED_PROCEDURE.match(text)
    return match.group(1).lower() if match else None


def reads_only(text: str) -> bool:
    """A select, or a call of a procedure that only reads."""
    return _SELECT.match(text) is not None or called_procedure(text) in READING_PROCEDURES


class LocalSqlConnection:
    """An open connection (a database session) to one metadata database of a local workspace.

    `before_statement(text)` runs before each statement (injected faults);
    what it returns, when not None, is called after the statement has run and
    committed, and may fail it as if its answer was lost (a connection that
    breaks so is closed); `report_update_counts` makes each procedure report the rows it changed as
    an update count before its result set; `on_close` runs once, when the
    connection closes (the session count).
    """

    def __init__(
        self,
        database: MetadataDatabase,
        url: JdbcUrl,
        principal: str,
        before_statement: Callable[[str], Callable[[], None] | None] = lambda text: None,
        *,
        report_update_counts: bool = False,
        on_close: Callable[[], None] = lambda: None,
    ):
        self._object_id = new_object_id()
        self._database = database
        self._url = url
        self._principal = principal
        self._before_statement = before_statement
        self._report_update_counts = report_update_counts
        self._on_close = on_close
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

    @gateway_method
    def prepareCall(self, text: str) -> LocalCallableStatement:
        self._check_open()
        if not isinstance(text, str):
            raise SQLServerException(f"A statement must be a text, got {type(text).__name__}.")
        return LocalCallableStatement(self, text)

    prepareStatement = prepareCall

    def close(self) -> None:
        if not self._closed:
            self._closed = True
            try:
                self._session.close()
            finally:
                self._on_close()

    def isClosed(self) -> bool:
        return self._closed

    def _run(self, text: str) -> tuple[ResultTable | None, list[int]]:
        """The statement's result table (or None) and the update counts that come before it."""
        self._check_open()
        after_run = self._before_statement(text)
        try:
            table = self._session.run_statement(text)
        except StatementError as err:
            raise SQLServerException(str(err), err.number) from None
        if after_run is not None:
            self._lose_answer_if_told(after_run)
        reports_count = self._report_update_counts and called_procedure(text) not in (None, *READING_PROCEDURES)
        return table, list(self._session.update_counts) if reports_count else []

    def _lose_answer_if_told(self, after_run: Callable[[], None]) -> None:
        try:
            after_run()
        except SQLServerException as err:
            if is_connection_lost(err):
                self.close()
            raise

    def _check_open(self) -> None:
        if self._closed:
            raise SQLServerException("The connection is closed.")
