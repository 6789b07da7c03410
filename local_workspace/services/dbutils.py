"""DBUtils of the active workspace: `fs` (ls, mv) and `secrets` (get, list, listScopes)."""

from __future__ import annotations

from typing import Any

from .. import active


class DBUtils:
    """DBUtils(spark) as on Databricks; serves the workspace active when it is made."""

    def __init__(self, spark: Any = None):
        services = active.required()
        self.fs = services.fs()
        self.secrets = services.secrets()
        self._workspace_folder = services.folder

    def __repr__(self) -> str:
        return f"DBUtils(workspace={str(self._workspace_folder)!r})"
