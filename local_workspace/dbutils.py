"""DBUtils of the active workspace: `fs` (ls, mv) and `secrets` (get, list, listScopes)."""

from __future__ import annotations

from typing import Any

from .workspace import require_active_workspace


class DBUtils:
    """DBUtils(spark) as on Databricks; serves the workspace active when it is made."""

    def __init__(self, spark: Any = None):
        workspace = require_active_workspace()
        self.fs = workspace.fs()
        self.secrets = workspace.secrets()
        self._workspace_folder = workspace.folder

    def __repr__(self) -> str:
        return f"DBUtils(workspace={str(self._workspace_folder)!r})"
