"""Local workspace: stand-ins for what a Databricks cluster gives the intake run, on one machine.

- a Spark session, DBUtils (fs.ls, fs.mv, secrets.get) and the JVM gateway's
  java.util.Properties / java.sql.DriverManager (package `pyspark` in shims/);
- a token issuer in place of Azure AD's client-credentials flow;
- the metadata database (tables and stored procedures) in SQLite;
- real volume folders under /Volumes/<catalog>.

    ws = create_workspace("/tmp/ws", catalog="demo_cat", config="workspace.json")
    with ws.activate():
        IntakeRun("crm", "False", "False", "1", "orders_").validate()

Or set LOCAL_WORKSPACE=/tmp/ws and the first Spark session binds to it.
"""

from .setup.config import ConfigError, WorkspaceConfig, load_config
from .database import MetadataDatabase
from .database.jdbc import LocalSqlConnection, SQLServerException
from .switches.faults import Faults, after
from .services.identity import LocalConfidentialClientApplication, TokenIssuer
from .summary import RunSummary, run_summary
from .active import WorkspaceError
from .activation import Activation
from .workspace import (
    ENVIRONMENT_VARIABLE,
    SECRET_SCOPE,
    Workspace,
    active_workspace,
    create_workspace,
    open_workspace,
)

__all__ = [
    "Activation",
    "ConfigError",
    "ENVIRONMENT_VARIABLE",
    "Faults",
    "LocalConfidentialClientApplication",
    "LocalSqlConnection",
    "MetadataDatabase",
    "RunSummary",
    "SECRET_SCOPE",
    "SQLServerException",
    "TokenIssuer",
    "Workspace",
    "WorkspaceConfig",
    "WorkspaceError",
    "active_workspace",
    "after",
    "create_workspace",
    "load_config",
    "open_workspace",
    "run_summary",
]
