"""The kinds of cluster a local workspace stands in for: its profile, chosen when it is activated.

- "job" (default): a job or script on a cluster whose Spark runtime gives
  `pyspark.dbutils.DBUtils` and the JVM gateway (`spark._sc`); no notebook
  shell; `spark.databricks.service.client.enabled` is "true".
- "dedicated": a notebook on a cluster in dedicated (single user) access mode.
  The notebook shell holds `dbutils` (`get_ipython().user_ns["dbutils"]`),
  `pyspark.dbutils` cannot be imported, so every `get_dbutils` takes its
  notebook branch; the session keeps its JVM gateway; the configuration key is
  "false"; and the host shows the catalog's volumes under /dbfs/Volumes too.
- "standard": a notebook on a cluster in standard (shared) access mode. Its
  Spark session has no JVM gateway: `spark._sc` does not exist, as with Spark
  Connect. The notebook shell holds `dbutils`.
"""

from __future__ import annotations

import os
import sys
import types
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any, Mapping

from ..services.dbutils import DBUtils

CLIENT_MODE_KEY = "spark.databricks.service.client.enabled"
DBFS_VOLUMES = Path("/dbfs/Volumes")
DEFAULT_PROFILE = "job"
_MISSING = object()


@dataclass(frozen=True)
class ClusterProfile:
    name: str
    jvm_gateway: bool  # spark._sc and its gateway's JVM
    notebook_shell: bool  # IPython's get_ipython().user_ns["dbutils"]
    runtime_dbutils: bool  # from pyspark.dbutils import DBUtils
    dbfs_volumes_link: bool  # /dbfs/Volumes/<catalog> on the host
    spark_conf: Mapping[str, str] = field(default_factory=dict)  # session settings not set explicitly


PROFILES = {
    "job": ClusterProfile(
        "job",
        jvm_gateway=True,
        notebook_shell=False,
        runtime_dbutils=True,
        dbfs_volumes_link=False,
        spark_conf={CLIENT_MODE_KEY: "true"},
    ),
    "dedicated": ClusterProfile(
        "dedicated",
        jvm_gateway=True,
        notebook_shell=True,
        runtime_dbutils=False,
        dbfs_volumes_link=True,
        spark_conf={CLIENT_MODE_KEY: "false"},
    ),
    "standard": ClusterProfile(
        "standard",
        jvm_gateway=False,
        notebook_shell=True,
        runtime_dbutils=True,
        dbfs_volumes_link=False,
        spark_conf={CLIENT_MODE_KEY: "false"},
    ),
}


def profile_named(name: str) -> ClusterProfile:
    if name not in PROFILES:
        raise ValueError(f"unknown cluster profile {name!r}: choose one of {', '.join(PROFILES)}")
    return PROFILES[name]


class NotebookShell:
    """What get_ipython() gives in a notebook: `user_ns` holds the notebook's names, `dbutils` among them."""

    def __init__(self, user_ns: dict[str, Any]):
        self.user_ns = user_ns

    def __repr__(self) -> str:
        return f"NotebookShell(user_ns={sorted(self.user_ns)})"


def ipython_module(shell: NotebookShell) -> types.ModuleType:
    """A module `IPython` whose get_ipython() returns the shell."""
    module = types.ModuleType("IPython", "The notebook shell of the local workspace's notebook profiles.")
    setattr(module, "get_ipython", lambda: shell)
    setattr(module, "LOCAL_WORKSPACE_STANDIN", True)
    return module


class ProfileEnvironment:
    """What a profile changes in the process while its workspace is active, put back by leave()."""

    def __init__(self, profile: ClusterProfile, catalog_folder: Path):
        self.profile = profile
        self._catalog_folder = catalog_folder
        self._saved_modules: dict[str, Any] = {}
        self._link: Path | None = None

    def enter(self) -> None:
        if self.profile.notebook_shell:
            # the notebook's dbutils serves the workspace being activated, already on the activation stack
            self._replace_module("IPython", ipython_module(NotebookShell({"dbutils": DBUtils(None)})))
        if not self.profile.runtime_dbutils:
            self._replace_module("pyspark.dbutils", None)  # importing it then fails with ImportError
        if self.profile.dbfs_volumes_link:
            self._link = _link_dbfs_volumes(self._catalog_folder)

    def leave(self) -> None:
        for name, module in reversed(self._saved_modules.items()):
            if module is _MISSING:
                sys.modules.pop(name, None)
            else:
                sys.modules[name] = module
        self._saved_modules.clear()
        if self._link is not None:
            remove_dbfs_volumes_link(self._catalog_folder)
            self._link = None

    def _replace_module(self, name: str, module: Any) -> None:
        self._saved_modules[name] = sys.modules.get(name, _MISSING)
        sys.modules[name] = module


def _link_dbfs_volumes(catalog_folder: Path) -> Path | None:
    """/dbfs/Volumes/<catalog> -> /Volumes/<catalog>; None when a link to it is there already."""
    link = DBFS_VOLUMES / catalog_folder.name
    if link.is_symlink() and Path(os.readlink(link)) == catalog_folder:
        return None
    DBFS_VOLUMES.mkdir(parents=True, exist_ok=True)
    if link.is_symlink():
        link.unlink()
    link.symlink_to(catalog_folder, target_is_directory=True)
    return link


def remove_dbfs_volumes_link(catalog_folder: Path) -> None:
    link = DBFS_VOLUMES / catalog_folder.name
    if link.is_symlink() and Path(os.readlink(link)) == catalog_folder:
        link.unlink()
