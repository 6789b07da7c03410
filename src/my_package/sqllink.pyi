from collections.abc import Callable
from typing import Any, ClassVar

class DBconnection:
    """The connection provider of the metadata database.

    It holds no connection: every object that talks to the metadata database
    calls fn_get_connection once in its own constructor and keeps the JDBC
    connection it gets. Each call reads the service principal's secrets, asks
    the login endpoint for a fresh Azure AD token (client-credentials flow) and
    opens a fresh connection through the Spark session's JVM gateway.

    Settings (class attributes, read from the class at each connection, so a
    deployment in another cloud, or a local workspace with its own token issuer,
    sets them from Python without rebuilding; a value set on an instance is not
    read):
        login_endpoint_base: the start of the token authority; the tenant id is
            appended to it. Default "https://login.microsoftonline.com/".
        sql_scope: the scope the token is asked for. Default
            "https://database.windows.net/.default".
        client_factory: what makes the confidential client, called with the
            client id, the client secret and the authority; the client must
            offer acquire_token_for_client(scopes=[...]). Default None: MSAL's
            msal.ConfidentialClientApplication.
        retry_attempts: how many times opening a connection (token included)
            and a read are tried when the database answers with a transient
            error (failover, throttling). Default 5.
        retry_base_delay: the first pause between tries, in seconds; it doubles
            with each try, with jitter. Default 5.
        retry_max_delay: the longest pause, in seconds. Default 60.

    The secrets come from the scope "kelvo-prd-scope": "ZUMA-SPN-TenantId",
    "ZUMA-SPN-ClientId" and "ZUMA-SPN-ClientSecret". None of them is printed.

    Attributes:
        database: the database name.
        server: the SQL server name.
        spark: the Spark session.
    """

    login_endpoint_base: ClassVar[str] = "https://login.microsoftonline.com/"
    sql_scope: ClassVar[str] = "https://database.windows.net/.default"
    # Called with the client id, the client secret and the authority.
    client_factory: ClassVar[Callable[[str, str, str], Any] | None] = None
    retry_attempts: ClassVar[int] = 5
    retry_base_delay: ClassVar[float] = 5.0
    retry_max_delay: ClassVar[float] = 60.0
    database: str
    server: str
    spark: Any
    def __init__(self, database: str, server: str, spark1: Any) -> None:
        """Keeps where the metadata database is; opens nothing.

        Args:
            database: the database name (the secret "ZUMA-SQLDB-DBName").
            server: the SQL server's host name (the secret "ZUMA-SQLDB-ServerName").
            spark1: the Spark session whose JVM gateway opens the connections; kept
                as `spark`.
        """
    def get_dbutils(self) -> Any:
        """The workspace services (dbutils) the secrets are read with.

        Returns:
            A new pyspark.dbutils.DBUtils on the session; only when pyspark.dbutils
            cannot be imported, the "dbutils" of the running notebook shell.

        Raises:
            ValueError: pyspark.dbutils is missing and no notebook shell is running.
            ImportError: neither pyspark.dbutils nor IPython can be imported.
            KeyError: the notebook shell has no "dbutils".
            Any other error met while pyspark.dbutils is imported or its DBUtils
            looked up or made (a broken runtime) propagates as it is.
        """
    def fn_get_connection(self) -> Any:
        """Opens a new JDBC connection to the metadata database with a fresh token.

        Reads the tenant id, client id and client secret from the secret scope,
        makes the client with client_factory for the authority login_endpoint_base
        + tenant id, acquires a token for sql_scope, and opens
        "jdbc:sqlserver://<server>;databaseName=<database>" through
        java.sql.DriverManager with the token as the property "accessToken". Prints
        the connection. A transient database error is tried again (retry_attempts,
        with back-off); the caller closes the connection when it is done with it.

        Returns:
            The open JDBC connection (a java.sql.Connection through the gateway).

        Raises:
            RuntimeError: the Spark session has no JVM gateway (standard access
                mode); the run needs a dedicated (single user) access mode cluster.
            KeyError: no access token was issued; the message names the authority
                and the issuer's error and description.
            Exception: a secret that cannot be read, a client or driver failure,
                with its own error.
        """
