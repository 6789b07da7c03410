"""Logging in to a local metadata database as DriverManager.getConnection does on a cluster.

The server must be known, the access token valid and the database there (none
is made on the fly, so a misspelt name fails as on a cluster); each connection
is a session counted against the database's session limit. Each failure is
Azure SQL's error, with its number, as the JDBC driver raises it.
"""

from __future__ import annotations

import threading
from typing import Any, Callable

from ..services.identity import TokenError, TokenIssuer
from ..services.javaerrors import Py4JJavaError
from ..setup.config import DatabaseSettings
from ..switches.faults import Faults
from .engine import MetadataDatabase
from .jdbc import CONNECT_FRAMES, GET_CONNECTION_CALL, LocalSqlConnection, SQLServerException, parse_jdbc_url


class SessionCount:
    """The open JDBC connections (database sessions) of one metadata database in this process, and their peak."""

    def __init__(self) -> None:
        self.open = 0
        self.peak = 0
        self._lock = threading.Lock()

    def __repr__(self) -> str:
        return f"SessionCount(open={self.open}, peak={self.peak})"

    def acquire(self, limit: int | None, database: str) -> None:
        """Counts a new session; beyond the limit the login fails as Azure SQL's does (error 10928)."""
        with self._lock:
            if limit is not None and self.open >= limit:
                raise SQLServerException(
                    f"Resource ID : 2. The session limit for the database is {limit} and has been reached. "
                    f"See 'https://docs.microsoft.com/azure/azure-sql/database/resource-limits-logical-server' for "
                    f"assistance. (local workspace database {database})",
                    10928,
                    frames=CONNECT_FRAMES,
                )
            self.open += 1
            self.peak = max(self.peak, self.open)

    def release(self) -> None:
        with self._lock:
            self.open -= 1

    def reset_peak(self) -> None:
        with self._lock:
            self.peak = self.open


class Login:
    """What a workspace's logins need: its databases and their sessions, its token issuer, the faults
    injected into it and the database settings in force."""

    def __init__(
        self,
        database: Callable[[str | None, str | None], MetadataDatabase],
        sessions: Callable[[str | None, str | None], SessionCount],
        issuer: TokenIssuer,
        faults: Faults,
        settings: Callable[[], DatabaseSettings],
    ):
        self.database = database
        self.sessions = sessions
        self.issuer = issuer
        self.faults = faults
        self.settings = settings

    def connect(self, url: str, properties: Any) -> LocalSqlConnection:
        """What DriverManager.getConnection does: checks the access token and opens the database (one session)."""
        try:
            return self._open_session(url, properties)
        except Py4JJavaError as err:
            err.set_call(GET_CONNECTION_CALL)
            raise

    def _open_session(self, url: str, properties: Any) -> LocalSqlConnection:
        target = parse_jdbc_url(url)
        self.faults.check_connection(url, target.database, target.server)
        database = self.database(target.server, target.database)
        if not database.path.parent.is_dir():
            raise _unknown_server(target.server, target.port, target.database)
        token = properties.getProperty("accessToken") if hasattr(properties, "getProperty") else None
        try:
            principal = self.issuer.verify(token)
        except TokenError as err:
            raise SQLServerException(
                f"Login failed for the database {target.database} on {target.server}: {err}.",
                18456,
                frames=CONNECT_FRAMES,
            ) from None
        if not database.path.is_file():  # no database is made on the fly: a misspelt name fails as on a cluster
            raise SQLServerException(
                f'Cannot open database "{target.database}" requested by the login. The login failed. '
                f"(server {target.server})",
                4060,
                frames=CONNECT_FRAMES,
            )
        settings = self.settings()
        sessions = self.sessions(target.server, target.database)
        sessions.acquire(settings.session_limit, target.database)
        try:
            return LocalSqlConnection(
                database,
                target,
                principal.client_id,
                lambda text: self.faults.check_statement(text, target.database, target.server),
                report_update_counts=settings.update_counts,
                on_close=sessions.release,
            )
        except BaseException:
            sessions.release()
            raise


def _unknown_server(server: str, port: int | None, database: str) -> SQLServerException:
    """What the driver says when the server's name resolves to no host (no server error number); the local
    workspace adds the database that was asked for."""
    return SQLServerException(
        f'The TCP/IP connection to the host {server}, port {port or 1433} has failed. Error: "{server}: Name or '
        "service not known. Verify the connection properties. Make sure that an instance of SQL Server is running "
        "on the host and accepting TCP/IP connections at the port. Make sure that TCP connections to the port are "
        f'not blocked by a firewall.". (database {database})',
        frames=CONNECT_FRAMES,
        sql_state="08S01",
    )
