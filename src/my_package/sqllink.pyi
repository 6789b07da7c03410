from collections.abc import Callable
from typing import Any, ClassVar

class DBconnection:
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
    def __init__(self, database: str, server: str, spark1: Any) -> None: ...
    def get_dbutils(self) -> Any: ...
    def fn_get_connection(self) -> Any: ...
