"""Helpers of the local-workspace tests: statements written the way the intake run writes them."""

from __future__ import annotations

import json
from typing import Any

from local_workspace.setup.config import DEFAULT_LAYERS

from fakes import unique_catalog  # noqa: F401  (one way to name a test catalog)

SMALL_CONFIG: dict[str, Any] = {
    "layers": [dict(row) for row in DEFAULT_LAYERS],
    "templates": [
        {
            "fnt_id": 7,
            "source_system": "crm",
            "file_template": "orders_",
            "file_type": "csv",
            "batch_size": 3,
            "frequency": {"value": 5, "unit": "min"},
            "fv_needed": True,
            "attributes": [
                {"name": "size", "datatype": "int", "validation_type": "gt_0"},
                {"name": "modifiedtime", "datatype": "datetime"},
            ],
        },
        {
            "fnt_id": 8,
            "source_system": "plant",
            "file_template": "iot_",
            "file_type": "json",
            "iot": {"partition_name": "p1", "folder_name": "f1"},
        },
        {"fnt_id": 9, "source_system": "telemetry", "file_template": "tel_", "file_type": "csv", "hierarchy": True},
    ],
}


def sql_quoted(value: str) -> str:
    """A value as the intake run quotes it: single quotes doubled."""
    return value.replace("'", "''")


def sql_literal(value: str) -> str:
    """A value as the intake run sends it: a quoted literal, N'...' when it holds text outside ASCII."""
    return ("'" if value.isascii() else "N'") + sql_quoted(value) + "'"


def json_text(value: Any) -> str:
    """JSON as the intake run sends it (standard encoder defaults), quoted for a statement."""
    return sql_quoted(json.dumps(value))


def first_result_set(statement):
    """The first result set of an executed statement, past the update counts before it (None without one)."""
    while statement.getResultSet() is None and statement.getUpdateCount() != -1:
        statement.getMoreResults()
    return statement.getResultSet()


def execute(connection, text: str) -> tuple[bool, list[dict[str, str | None]]]:
    """Runs a statement; returns the execute flag and the rows of its first result set, read with getString."""
    statement = connection.prepareCall(text)
    flag = statement.execute()
    rows = []
    result = first_result_set(statement)
    while result is not None and result.next():
        rows.append({column: result.getString(column) for column in result._table.columns})
    statement.close()
    return flag, rows


def register_files(connection, fnt_id: int, job: str, names: list[str], created: str = "2026-12-06 09:41:00"):
    """Registers files through sp_insert_T_file_info; returns the result rows."""
    files = [{"CreatedTime": created, "FileName": n, "FilePath": f"/Volumes/c/s/v/{n}"} for n in names]
    _, rows = execute(
        connection, f"EXEC dbo.sp_insert_T_file_info @json = '{json_text(files)}', @fntid='{fnt_id}' , @jobid='{job}'"
    )
    return rows
