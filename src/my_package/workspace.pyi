from typing import Any

class getworkspace:
    spark: Any
    dbutils: Any
    def __init__(self, spark: Any) -> None: ...
    def get_db_utils(self) -> Any: ...
