"""The period in which a workspace serves the process: its services on the activation stack
(local_workspace.active), the sqllink module pointed at its token issuer, and what its cluster profile
changes in the process."""

from __future__ import annotations

from typing import Any

from . import active
from .active import ActiveServices
from .services.identity import LocalConfidentialClientApplication
from .switches.profiles import DEFAULT_PROFILE, ClusterProfile, ProfileEnvironment, profile_named

_SQLLINK_SETTINGS = ("login_endpoint_base", "sql_scope", "client_factory")


class Activation:
    """The period in which a workspace serves the process's Spark session, DBUtils and JDBC calls.

    Also points my_package.sqllink.DBconnection at the workspace's token issuer,
    when that module can be imported, and sets up what its cluster profile
    changes in the process (notebook shell, /dbfs/Volumes link); deactivate()
    puts all of it back.
    """

    def __init__(self, workspace: Any, profile: ClusterProfile | None = None):
        self.workspace = workspace
        self.profile = profile or profile_named(DEFAULT_PROFILE)
        self._saved_settings: dict[str, Any] | None = None
        self._dbconnection = _import_dbconnection()
        if self._dbconnection is not None:
            self._saved_settings = {name: getattr(self._dbconnection, name, None) for name in _SQLLINK_SETTINGS}
            self._dbconnection.login_endpoint_base = workspace.config.login_endpoint_base
            self._dbconnection.sql_scope = workspace.config.sql_scope
            self._dbconnection.client_factory = LocalConfidentialClientApplication
        self._services = ActiveServices(
            workspace=workspace,
            profile=self.profile,
            folder=workspace.folder,
            costs=workspace.costs,
            issuer=workspace.issuer,
            connect_jdbc=workspace.connect_jdbc,
            fs=workspace.fs,
            secrets=workspace.secrets,
        )
        active.push(self._services)
        self._environment = ProfileEnvironment(self.profile, workspace.catalog_folder)
        try:
            self._environment.enter()
        except BaseException:
            self.deactivate()
            raise

    def __enter__(self) -> Any:
        return self.workspace

    def __exit__(self, *exc_info: object) -> None:
        self.deactivate()

    def deactivate(self) -> None:
        if not active.remove(self._services):
            return
        self._environment.leave()
        if self._dbconnection is not None and self._saved_settings is not None:
            for name, value in self._saved_settings.items():
                setattr(self._dbconnection, name, value)


def _import_dbconnection() -> Any:
    try:
        from my_package.sqllink import DBconnection
    except ImportError:
        return None
    return DBconnection


def active_profile() -> ClusterProfile:
    """The cluster profile of the active workspace ("job" when none is active)."""
    services = active.current()
    return services.profile if services is not None else profile_named(DEFAULT_PROFILE)
