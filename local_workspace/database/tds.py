"""The metadata database on the local T-SQL engine (scripts/tsql-engine.sh), reached over TDS.

A workspace whose config says `"database_engine": "tsql-engine"` keeps each of
its metadata databases in a database of its own on the engine, made from
`sql/` as it is deployed on Azure SQL (`scripts/sql-deploy.sh --target
tsql-engine`) and seeded by T-SQL. The JDBC stand-in then sends the run's
statements to it unchanged, through Debian's FreeTDS (`python3-pymssql`), and
the engine's own errors come back with their numbers and messages.

The workspace knows such a database by a small marker file where the SQLite
file would be; it holds the engine database's name, and removing the
workspace drops the database.
"""

from __future__ import annotations

import atexit
import functools
import hashlib
import json
import os
import re
import subprocess
import threading
from contextlib import contextmanager
from dataclasses import dataclass
from pathlib import Path
from typing import Any, Iterable, Iterator, Sequence

from ..setup.config import KNOWN_ATTRIBUTES, TSQL_ENGINE
from .engine import DatabaseSession, MetadataDatabase, ResultTable
from .statements import StatementError

MARKER_SUFFIX = ".tsql-engine"

_PARAMETER = re.compile(r"[A-Za-z_]\w*")
_SCRIPT_MARKER = re.compile(r"^-- ==== (\S+)", re.MULTILINE)  # sql-deploy.sh's line before each script
_GO = re.compile(r"^[ \t]*GO[ \t]*$", re.IGNORECASE | re.MULTILINE)
# FreeTDS appends its own note to every server message ("DB-Lib error message 20018, severity 16: ...").
_DBLIB_NOTE = re.compile(r"\s*DB-Lib error message \d+.*\Z", re.DOTALL)
# FreeTDS's own errors (a connection that failed, ...) are numbered as DB-Lib numbers them.
_DBLIB_ERRORS = range(20000, 21000)


class EngineUnavailable(RuntimeError):
    """The T-SQL engine is not built or not running; the message says how to start it."""


@dataclass(frozen=True)
class EngineLogin:
    host: str
    port: int
    user: str
    password: str

    def __repr__(self) -> str:
        return f"EngineLogin(host={self.host!r}, port={self.port}, user={self.user!r}, password=***)"


def repository_file(relative: str) -> Path:
    """A file of the checkout this package runs from (its scripts), found upwards from here."""
    for folder in Path(__file__).resolve().parents:
        candidate = folder / relative
        if candidate.is_file():
            return candidate
    raise EngineUnavailable(f"{relative} is not found above {Path(__file__).parent}: run from a checkout")


@functools.lru_cache(maxsize=1)
def engine_login() -> EngineLogin:
    """The running engine's login: the JSON file $TSQL_ENGINE_LOGIN names, else what
    `scripts/tsql-engine.sh connection` prints."""
    named = os.environ.get("TSQL_ENGINE_LOGIN")
    if named:
        try:
            text = Path(named).read_text(encoding="utf-8")
        except OSError as err:
            raise EngineUnavailable(f"TSQL_ENGINE_LOGIN names {named}, which cannot be read: {err}") from None
    else:
        script = repository_file("scripts/tsql-engine.sh")
        done = subprocess.run(["bash", str(script), "connection"], capture_output=True, text=True)
        if done.returncode != 0:
            raise EngineUnavailable(done.stderr.strip() or f"{script} connection failed")
        text = done.stdout
    data = json.loads(text)
    return EngineLogin(str(data["host"]), int(data["port"]), str(data["user"]), str(data["password"]))


def engine_available() -> str | None:
    """None when the engine answers, else why not (for a test's skip reason)."""
    try:
        connect("master").close()
    except (EngineUnavailable, StatementError) as err:
        return str(err)
    except ImportError as err:
        return f"python3-pymssql is not installed ({err}); scripts/tsql-engine.sh installs it"
    return None


def _server_error(err: Exception) -> StatementError:
    """The engine's error as the driver reports it: its number and message (without FreeTDS's note)."""
    args = err.args[0] if len(err.args) == 1 and isinstance(err.args[0], tuple) else err.args  # a login error's
    number, text = (tuple(args) + (None, None))[:2]
    if isinstance(text, bytes):
        text = text.decode("utf-8", "replace")
    message = _DBLIB_NOTE.sub("", str(text if text is not None else err)).strip()
    code = number if isinstance(number, int) and number not in _DBLIB_ERRORS else 0
    return StatementError(message or str(err), code)


def connect(database: str) -> Any:
    """A pymssql connection to a database of the engine, committing each statement (the driver's default)."""
    import pymssql  # Debian's python3-pymssql: only the engine needs it

    login = engine_login()
    try:
        return pymssql.connect(
            server=login.host,
            port=str(login.port),
            user=login.user,
            password=login.password,
            database=database,
            autocommit=True,
            charset="UTF-8",
            tds_version="7.3",  # the newest this pymssql names
            login_timeout=15,
        )
    except pymssql.Error as err:
        raise _server_error(err) from None


def _placeholders(sql: str) -> str:
    """A query with `?` marks (SQLite's and JDBC's) in pymssql's form (%s); a `?` in quoted text stays."""
    parts = re.split(r"('(?:[^']|'')*')", sql.replace("%", "%%"))
    return "".join(part if i % 2 else part.replace("?", "%s") for i, part in enumerate(parts))


def _tables(cursor: Any) -> list[ResultTable]:
    """Every result set of the statement just run, read completely."""
    tables = []
    while True:
        if cursor.description:
            columns = tuple(column[0] for column in cursor.description)
            tables.append(ResultTable(columns, tuple(tuple(row) for row in cursor.fetchall())))
        if not cursor.nextset():
            return tables


class EngineSession(DatabaseSession):
    """One open connection to a database of the engine, until close(): what the JDBC stand-in runs statements on.

    Of a SQLite session it offers `run_statement` and `close` (and `run`, with
    `?` marks); the procedures are the engine's. The engine reports the rows
    its procedures change as the procedures say (they SET NOCOUNT ON), so
    `update_counts` stays empty.
    """

    def __init__(self, database_name: str):  # pylint: disable=super-init-not-called
        self.database_name = database_name
        self.connection = connect(database_name)
        self._lock = threading.RLock()
        self.update_counts: list[int] = []
        self.on_close = []

    def __repr__(self) -> str:
        return f"EngineSession({self.database_name!r})"

    def close(self) -> None:
        self.connection.close()

    def __enter__(self) -> "EngineSession":
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.close()

    def run(self, sql: str, params: Sequence[Any] | None = None) -> list[ResultTable]:
        """Runs a statement text (with `?` marks when params are given) and reads all its result sets."""
        import pymssql

        with self._lock:
            cursor = self.connection.cursor()
            try:
                if params is None:
                    cursor.execute(sql)
                else:
                    cursor.execute(_placeholders(sql), tuple(params))
                return _tables(cursor)
            except pymssql.Error as err:
                raise _server_error(err) from None
            finally:
                cursor.close()

    def run_statement(self, text: str) -> ResultTable | None:
        """Runs one statement text as the intake run sends it, unchanged: its first result set, or None."""
        tables = self.run(text)
        return tables[0] if tables else None

    def select(self, sql: str, params: Sequence[Any] = ()) -> ResultTable:
        tables = self.run(sql, params)
        return tables[0] if tables else ResultTable((), ())

    @contextmanager
    def transaction(self) -> Iterator[Any]:
        raise NotImplementedError(f"{self} is on the T-SQL engine: send it T-SQL with run()")
        yield  # a generator, as the context manager needs

    def call(self, call: Any, text: str) -> ResultTable | int | None:
        raise NotImplementedError(f"{self} is on the T-SQL engine: its procedures run by run_statement()")


class EngineDatabase(MetadataDatabase):
    """One metadata database on the engine, known to its workspace by the marker file `path`.

    Offers what the workspace, its tools and the tests use of a SQLite
    metadata database: `session()`, `query()`, `execute()`, `run_statement()`
    (queries take `?` marks); what only SQLite has fails, saying so.
    """

    def __repr__(self) -> str:
        return f"EngineDatabase({str(self.path)!r})"

    @property
    def name(self) -> str:
        """The database's name on the engine: from the marker, else the one `create` will give it."""
        if self.path.is_file():
            return self.path.read_text(encoding="utf-8").strip()
        return "lw_" + hashlib.sha256(str(self.path.resolve()).encode()).hexdigest()[:24]

    def create(self, seed_sql: str) -> None:
        """Makes the database on the engine with sql/ deployed (or takes an emptied one this process made
        before), runs `seed_sql`, and writes the marker."""
        pooled = _POOL.take()
        name = pooled or self.name
        try:
            with EngineSession(name) if pooled else _deployed_database(name) as session:
                if seed_sql.strip():
                    session.run(seed_sql)
        except BaseException:
            _drop(name)
            raise
        _POOL.made.add(name)
        self.path.parent.mkdir(parents=True, exist_ok=True)
        self.path.write_text(name + "\n", encoding="utf-8")

    def drop(self) -> None:
        """Removes the marker and the database: one this process made is emptied and kept for the next
        workspace of the process (deploying sql/ on the engine takes seconds), dropped when it exits."""
        if self.path.is_file():
            name = self.name
            self.path.unlink()
            if not _POOL.give_back(name):
                _drop(name)

    def session(self) -> EngineSession:
        return EngineSession(self.name)

    def query(self, sql: str, params: Sequence[Any] = ()) -> list[dict[str, Any]]:
        """Runs one read-only statement (`?` marks) and returns its rows as dictionaries."""
        with self.session() as session:
            tables = session.run(sql, params)
        return tables[0].as_dicts() if tables else []

    def execute(self, sql: str, params: Sequence[Any] = ()) -> None:
        """Runs one writing statement (`?` marks), committed on its own (for tests and tools)."""
        with self.session() as session:
            session.run(sql, params)

    def run_statement(self, text: str) -> ResultTable | None:
        with self.session() as session:
            return session.run_statement(text)

    def connect_sqlite(self) -> Any:
        raise NotImplementedError(f"{self} is on the T-SQL engine, not in SQLite")

    @contextmanager
    def transaction(self) -> Iterator[Any]:
        raise NotImplementedError(f"{self} is on the T-SQL engine: send it T-SQL with execute()")
        yield  # a generator, as the context manager needs

    def call(self, procedure: str, **arguments: Any) -> ResultTable | int | None:
        """Runs a procedure by name with keyword arguments (names without '@'), the values sent as parameters:
        its first result set, or None."""
        for name in arguments:
            if not _PARAMETER.fullmatch(name):
                raise ValueError(f"{name!r} is not a parameter name")
        settings = ", ".join(f"@{name} = ?" for name in arguments)
        text = f"EXEC dbo.[{procedure.replace(']', ']]')}] {settings}"
        with self.session() as session:
            tables = session.run(text, tuple(arguments.values()))
        return tables[0] if tables else None


def _deployed_database(name: str) -> EngineSession:
    """A session on a new database of that name with sql/ deployed on it."""
    with EngineSession("master") as master:
        # A database of this name without its marker is left from a removed workspace.
        master.run(f"IF DB_ID(N'{name}') IS NOT NULL DROP DATABASE [{name}]")
        master.run(f"CREATE DATABASE [{name}]")
    session = EngineSession(name)
    try:
        for source, batch in deploy_batches():
            _deploy(session, source, batch)
    except BaseException:
        session.close()
        raise
    return session


class _Pool:
    """The databases this process made and emptied, for its next workspaces; dropped when it exits.

    Emptying deletes every row but the schema version and the known attributes, so a reused database
    holds what a new one holds; only its identity columns go on counting where they were."""

    def __init__(self) -> None:
        self.made: set[str] = set()
        self._free: list[str] = []
        self._lock = threading.Lock()
        atexit.register(self._drop_all)

    def take(self) -> str | None:
        with self._lock:
            return self._free.pop() if self._free else None

    def give_back(self, name: str) -> bool:
        if name not in self.made:
            return False
        try:
            _empty(name)
        except (EngineUnavailable, StatementError):
            return False
        with self._lock:
            self._free.append(name)
        return True

    def _drop_all(self) -> None:
        with self._lock:
            free, self._free = self._free, []
        for name in free:
            _drop(name)


def _empty(name: str) -> None:
    """Deletes the rows of every table but the schema version's and the known attributes', tables that others
    refer to last (found by trying: a refused delete is tried again after the others)."""
    known = ", ".join(f"N'{attribute}'" for attribute in KNOWN_ATTRIBUTES)
    with EngineSession(name) as session:
        tables = [
            row[0] for row in session.run("SELECT name FROM sys.tables WHERE schema_id = SCHEMA_ID('dbo')")[0].rows
        ]
        pending = [t for t in tables if t.lower() != "t_schema_version"]
        for _ in range(len(pending) + 1):
            refused = []
            for table in pending:
                keep = f" WHERE File_Attribute_Name NOT IN ({known})" if table.lower() == "t_mst_file_attribute" else ""
                try:
                    session.run(f"DELETE FROM dbo.[{table}]{keep}")
                except StatementError:
                    refused.append(table)
            if not refused:
                return
            pending = refused
        raise StatementError(f"emptying {name} on the T-SQL engine failed: {', '.join(pending)} kept rows", 0)


_POOL = _Pool()


def _drop(name: str) -> None:
    try:
        with EngineSession("master") as master:
            master.run(f"IF DB_ID(N'{name}') IS NOT NULL DROP DATABASE [{name}]")
    except (EngineUnavailable, StatementError):
        pass  # an engine that is gone took the database with it, or it is dropped with the engine's data


def _deploy(session: EngineSession, source: str, batch: str) -> None:
    try:
        session.run(batch)
    except StatementError as err:
        head = next((line.strip() for line in batch.splitlines() if line.strip() and not line.startswith("--")), "")
        raise StatementError(
            f"deploying sql/ on the T-SQL engine failed in {source}, at the batch starting {head[:80]!r}: {err}",
            err.number,
        ) from None


@functools.lru_cache(maxsize=1)
def deploy_batches() -> tuple[tuple[str, str], ...]:
    """The batches of `scripts/sql-deploy.sh --target tsql-engine` (split at its GO lines), each with its script."""
    script = repository_file("scripts/sql-deploy.sh")
    done = subprocess.run(["bash", str(script), "--target", TSQL_ENGINE], capture_output=True, text=True)
    if done.returncode != 0:
        raise EngineUnavailable(f"scripts/sql-deploy.sh failed: {done.stderr.strip()}")
    batches, source = [], "sql/"
    for batch in _GO.split(done.stdout):
        marker = _SCRIPT_MARKER.search(batch)
        source = marker.group(1) if marker else source
        if not _only_comments(batch):
            batches.append((source, batch))
    return tuple(batches)


def _only_comments(batch: str) -> bool:
    return all(not line.strip() or line.strip().startswith("--") for line in batch.splitlines())


def drop_engine_databases(folder: Path) -> None:
    """Drops the engine databases of a workspace's databases folder (their markers go with it)."""
    for marker in sorted(folder.glob(f"*/*{MARKER_SUFFIX}")):
        EngineDatabase(marker).drop()


def engine_database_lines(db: EngineDatabase) -> list[str]:
    """Where a metadata database on the engine is and how to look at it (FreeTDS's tsql)."""
    login = engine_login()
    query = (
        "SELECT TOP 20 f.FK_FNT_Id, f.File_Name, d.Routing_Result, d.Destination_Path FROM T_File_Info f "
        "JOIN T_File_Deltas d ON d.FK_File_Id = f.PK_File_Id ORDER BY f.PK_File_Id DESC"
    )
    return [
        f"metadata database: {db.name} on the local T-SQL engine (127.0.0.1:{login.port}, scripts/tsql-engine.sh)",
        f"  look at it:  tsql -H {login.host} -p {login.port} -U {login.user} -D {db.name}"
        " (password: scripts/tsql-engine.sh connection), then:",
        f"               {query}",
        "               GO",
    ]
