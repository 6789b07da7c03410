from collections.abc import Callable
from typing import Any, ClassVar

class DBconnection:
    login_endpoint_base: ClassVar[str] = "https://login.microsoftonline.com/"
    sql_scope: ClassVar[str] = "https://database.windows.net/.default"
    # Called with the client id, the client secret and the authority.
    client_factory: ClassVar[Callable[[str, str, str], Any] | None] = None
    database: str
    server: str
    spark: Any
    def __init__(self, database: str, server: str, spark1: Any) -> None: ...
    def get_dbutils(self) -> Any: ...
    def fn_get_connection(self) -> Any: ...
