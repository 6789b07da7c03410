"""A local workspace: folder, secrets, token issuer, metadata database and volumes; creating and opening one.

Its activation is local_workspace.activation's; who owns its catalog,
local_workspace.catalogs'; logging in to its database, local_workspace.database.logins'.
"""

from __future__ import annotations

import dataclasses
import json
import os
import shutil
import urllib.parse
from contextlib import contextmanager
from pathlib import Path
from typing import Any, ContextManager, Iterable, Iterator, Mapping


from .setup.config import (
    TSQL_ENGINE,
    ConfigError,
    DatabaseSettings,
    DbutilsSettings,
    TemplateConfig,
    WorkspaceConfig,
    check_mv_onto_existing,
    load_config,
)
from . import active
from .active import WorkspaceError
from .activation import Activation
from .catalogs import catalog_owner, claim_catalog, remove_catalog, whose
from .switches.costs import CostModel, latency
from .database import MetadataDatabase
from .database.jdbc import LocalSqlConnection
from .database.logins import Login, SessionCount
from .database.tds import MARKER_SUFFIX, EngineDatabase, drop_engine_databases
from .switches.faults import Faults, LostAnswerSwitch, Switch, TransientSwitch
from .switches.folder_state import folder_state
from .services.fs import VOLUMES_ROOT, FileSystemService
from .services.identity import LocalConfidentialClientApplication, TokenIssuer
from .services.jvm import Properties
from .setup.layout import WORKSPACE_FILE, landing_folder, layer_folders
from .switches.profiles import profile_named
from .services.secret_store import SecretsService, SecretStore
from .setup.seeding import seed_database, seed_templates


ENVIRONMENT_VARIABLE = "LOCAL_WORKSPACE"
SECRETS_FILE = "secrets.json"
IDENTITY_FOLDER = "identity"
DATABASES_FOLDER = "databases"
SECRET_SCOPE = "kelvo-prd-scope"
SERVER_KEY = "ZUMA-SQLDB-ServerName"
DATABASE_KEY = "ZUMA-SQLDB-DBName"
TENANT_KEY = "ZUMA-SPN-TenantId"
CLIENT_ID_KEY = "ZUMA-SPN-ClientId"
CLIENT_SECRET_KEY = "ZUMA-SPN-ClientSecret"


class Workspace:
    """A workspace folder and the services built on it. Create with create_workspace or open_workspace."""

    def __init__(self, folder: str | Path, config: WorkspaceConfig):
        self.folder = Path(folder).resolve()
        self.config = config
        self.catalog = config.catalog
        self._state = folder_state(self.folder, config)  # shared by every object of this folder
        self.faults = self._state.faults
        self.secret_store = SecretStore(self.folder / SECRETS_FILE)
        self.issuer = TokenIssuer(
            self.folder / IDENTITY_FOLDER, config.login_endpoint_base, config.sql_scope, config.token_lifetime_seconds
        )

    def __repr__(self) -> str:
        return f"Workspace(folder={str(self.folder)!r}, catalog={self.catalog!r})"

    # --- services

    @property
    def catalog_folder(self) -> Path:
        return VOLUMES_ROOT / self.catalog

    def database(self, server: str | None = None, name: str | None = None) -> MetadataDatabase:
        """The metadata database of a server and database name (default: the config's)."""
        server_key = urllib.parse.quote((server or self.config.server).lower(), safe="")
        name_key = urllib.parse.quote((name or self.config.database).lower(), safe="")
        if self.config.database_engine == TSQL_ENGINE:
            return EngineDatabase(self.folder / DATABASES_FOLDER / server_key / f"{name_key}{MARKER_SUFFIX}")
        return MetadataDatabase(self.folder / DATABASES_FOLDER / server_key / f"{name_key}.sqlite")

    @property
    def metadata(self) -> MetadataDatabase:
        return self.database()

    def fs(self) -> FileSystemService:
        return FileSystemService(
            [self.catalog],
            before_move=self.faults.check_move,
            mv_onto_existing=lambda: self.dbutils_settings_now.mv_onto_existing,
        )

    def secrets(self) -> SecretsService:
        return SecretsService(self.secret_store)

    @property
    def database_settings_now(self) -> DatabaseSettings:
        """The database settings in force: the config's, or those of an enclosing database_settings block."""
        return self._state.database_settings

    @property
    def dbutils_settings_now(self) -> DbutilsSettings:
        """The dbutils settings in force: the config's, or those of an enclosing dbutils_settings block."""
        return self._state.dbutils_settings

    def sessions(self, server: str | None = None, name: str | None = None) -> SessionCount:
        """The open sessions (JDBC connections) of a metadata database in this process, and their peak."""
        return self._state.sessions_of(self.database(server, name).path)

    def connect_jdbc(self, url: str, properties: Any) -> LocalSqlConnection:
        """What DriverManager.getConnection does: checks the access token and opens the database (one session)."""
        login = Login(self.database, self.sessions, self.issuer, self.faults, lambda: self.database_settings_now)
        return login.connect(url, properties)

    def connect(self) -> LocalSqlConnection:
        """A connection made the way the intake run makes one: secrets, token, JDBC URL."""

        def secret(key: str) -> str:
            return self.secret_store.get(SECRET_SCOPE, key)

        client = LocalConfidentialClientApplication(
            secret(CLIENT_ID_KEY),
            secret(CLIENT_SECRET_KEY),
            self.issuer.authority(secret(TENANT_KEY)),
            issuer=self.issuer,
        )
        token = client.acquire_token_for_client(scopes=[self.config.sql_scope])["access_token"]
        properties = Properties()
        properties.setProperty("accessToken", token)
        return self.connect_jdbc(
            f"jdbc:sqlserver://{secret(SERVER_KEY)};databaseName={secret(DATABASE_KEY)}", properties
        )

    # --- platform latency

    @property
    def costs(self) -> CostModel:
        """The latencies this workspace adds to platform operations (local_workspace.switches.costs), and their
        bookings."""
        return self._state.costs

    def platform_latency(self, **milliseconds: float) -> ContextManager[CostModel]:
        """Adds latencies (connection, statement, ls, mv; milliseconds) for a with-block, bookings from zero."""
        return latency(self._state.costs, **milliseconds)

    # --- templates and files

    def template(self, fnt_id: int | str) -> TemplateConfig:
        return self.config.template(fnt_id)

    def layer_folders(self, fnt_id: int | str) -> dict[str, Path]:
        return layer_folders(self.config, self.template(fnt_id))

    def land_file(self, fnt_id: int | str, name: str, content: bytes | str = b"", hours_ago: int = 0) -> Path:
        """Puts a file where the template's files land (the hour folder for hierarchy templates)."""
        if "/" in name or name in ("", ".", ".."):
            raise WorkspaceError(f"cannot land {name!r}: a landing file name has no folder part")
        folder = landing_folder(self.config, self.template(fnt_id), hours_ago)
        folder.mkdir(parents=True, exist_ok=True)
        path = folder / name
        path.write_bytes(content.encode("utf-8") if isinstance(content, str) else content)
        return path

    def land_configured_files(self) -> list[Path]:
        """Lands the files listed in the config's templates."""
        return [
            self.land_file(t.fnt_id, f.name, f.content, f.hours_ago) for t in self.config.templates for f in t.files
        ]

    def add_templates(self, templates: Iterable[Mapping[str, Any]]) -> list[TemplateConfig]:
        """Adds templates (config entries) to the database, the volumes and the saved config."""
        raw = dict(self.config.raw)
        raw["templates"] = [*raw.get("templates", []), *templates]
        config = load_config(raw, self.catalog)
        added = [t for t in config.templates if t.fnt_id not in {old.fnt_id for old in self.config.templates}]
        seed_templates(self.metadata, added)
        self.config = config
        _save_config(self.folder, config)
        _create_volume_folders(config, added)
        return added

    # --- activation and faults

    def activate(self, profile: str | None = None) -> Activation:
        """Makes this the workspace of the process's Spark session; use as a context manager or call deactivate().

        `profile` (default: the config's, else "job") is the kind of cluster
        it stands in for: "job", "dedicated" or "standard" (local_workspace.switches.profiles).
        """
        try:
            chosen = profile_named(profile or self.config.profile)
        except ValueError as err:
            raise WorkspaceError(str(err)) from None
        return Activation(self, chosen)

    @contextmanager
    def database_faults(
        self,
        *,
        refuse_connections: Switch = None,
        fail_statement: Switch = None,
        fail_move: Switch = None,
        transient_connect: TransientSwitch = None,
        transient_read: TransientSwitch = None,
        transient_write: TransientSwitch = None,
        lose_answer: LostAnswerSwitch = None,
    ) -> Iterator[Faults]:
        """Injects faults for the duration of a with-block (see local_workspace.switches.faults)."""
        saved = vars(self.faults).copy()
        injected = Faults(
            refuse_connections,
            fail_statement,
            fail_move,
            transient_connect,
            transient_read,
            transient_write,
            lose_answer,
        )
        vars(self.faults).update(vars(injected))
        try:
            yield self.faults
        finally:
            vars(self.faults).update(saved)

    @contextmanager
    def database_settings(self, **changes: Any) -> Iterator[DatabaseSettings]:
        """Changes database settings (update_counts, session_limit) for the duration of a with-block."""
        saved = self._state.database_settings
        try:
            self._state.database_settings = dataclasses.replace(saved, **changes)
        except TypeError as err:
            raise WorkspaceError(f"unknown database setting: {err}") from None
        try:
            yield self._state.database_settings
        finally:
            self._state.database_settings = saved

    @contextmanager
    def dbutils_settings(self, **changes: Any) -> Iterator[DbutilsSettings]:
        """Changes dbutils settings (mv_onto_existing: "refuse" or "replace") for the duration of a with-block;
        a DBUtils made before the block follows it too."""
        saved = self._state.dbutils_settings
        try:
            changed = dataclasses.replace(saved, **changes)
        except TypeError as err:
            raise WorkspaceError(f"unknown dbutils setting: {err}") from None
        check_mv_onto_existing(changed.mv_onto_existing, lambda message: WorkspaceError(f"mv_onto_existing {message}"))
        self._state.dbutils_settings = changed
        try:
            yield changed
        finally:
            self._state.dbutils_settings = saved

    # --- removal

    def remove_volumes(self) -> None:
        """Removes the workspace's catalog folder under /Volumes (and a /dbfs/Volumes link left to it),
        unless the catalog now belongs to another workspace."""
        owner = catalog_owner(self.catalog)
        if owner is not None and owner != self.folder:
            return
        remove_catalog(self.catalog)

    def destroy(self) -> None:
        """Removes the volumes, the workspace folder and its databases on the T-SQL engine."""
        self.remove_volumes()
        drop_engine_databases(self.folder / DATABASES_FOLDER)
        shutil.rmtree(self.folder, ignore_errors=True)


# ---------------------------------------------------------------- creating and opening


def create_workspace(
    folder: str | Path, catalog: str | None = None, config: str | Path | Mapping[str, Any] | None = None
) -> Workspace:
    """Creates a workspace in an empty or new folder and returns it (not yet active).

    Sets up: the config, the secret store with a generated service principal,
    the token issuer's key, the seeded metadata database, and the catalog's
    volume folders.
    """
    folder = Path(folder)
    parsed = load_config(config, catalog)
    if (folder / WORKSPACE_FILE).exists():
        raise WorkspaceError(f"{folder} already holds a workspace; open it with open_workspace")
    if folder.exists() and any(folder.iterdir()):
        raise WorkspaceError(f"cannot create a workspace in {folder}: the folder is not empty")
    catalog_folder = VOLUMES_ROOT / parsed.catalog
    if catalog_folder.exists():
        raise WorkspaceError(
            f"cannot create a workspace with catalog {parsed.catalog!r}: {catalog_folder} already exists and "
            f"{whose(parsed.catalog)}; remove it or choose another catalog"
        )
    folder.mkdir(parents=True, exist_ok=True)
    folder.chmod(0o700)
    workspace = Workspace(folder, parsed)
    workspace.issuer.create_signing_key()
    principal, client_secret = workspace.issuer.register_principal()
    workspace.secret_store.update(
        SECRET_SCOPE,
        {
            SERVER_KEY: parsed.server,
            DATABASE_KEY: parsed.database,
            TENANT_KEY: principal.tenant_id,
            CLIENT_ID_KEY: principal.client_id,
            CLIENT_SECRET_KEY: client_secret,
        },
    )
    seed_database(workspace.metadata, parsed.layers, parsed.templates)
    claim_catalog(parsed.catalog, workspace.folder)
    _create_volume_folders(parsed, parsed.templates)
    _save_config(folder, parsed)
    return workspace


def open_workspace(folder: str | Path) -> Workspace:
    folder = Path(folder)
    if not (folder / WORKSPACE_FILE).exists():
        raise WorkspaceError(
            f"{folder} does not hold a local workspace (no {WORKSPACE_FILE}); create one with "
            "`python -m local_workspace create --folder F --config C` or local_workspace.create_workspace"
        )
    return Workspace(folder, load_config(folder / WORKSPACE_FILE))


def _save_config(folder: Path, config: WorkspaceConfig) -> None:
    raw = dict(config.raw)
    raw["catalog"] = config.catalog
    (folder / WORKSPACE_FILE).write_text(json.dumps(raw, indent=2) + "\n", encoding="utf-8")


def _create_volume_folders(config: WorkspaceConfig, templates: Iterable[TemplateConfig]) -> None:
    """Makes each template's layer folders that lie in the workspace's catalog. A layer row that leads out
    of it (`{catalog}/../x`) gets no folder: a workspace owns no other catalog, and the run refuses it."""
    catalog_folder = VOLUMES_ROOT / config.catalog
    for template in templates:
        for folder in layer_folders(config, template).values():
            if Path(os.path.normpath(folder)).is_relative_to(catalog_folder):
                folder.mkdir(parents=True, exist_ok=True)


# ---------------------------------------------------------------- activation


def active_workspace() -> Workspace | None:
    services = active.current()
    return services.workspace if services is not None else None


def _activate_from_environment() -> None:
    """Activates the workspace named by LOCAL_WORKSPACE, if it names one (for the rest of the process)."""
    if not os.environ.get(ENVIRONMENT_VARIABLE):
        return
    try:
        workspace = open_workspace(os.environ[ENVIRONMENT_VARIABLE])
    except WorkspaceError as err:
        raise WorkspaceError(f"{ENVIRONMENT_VARIABLE}: {err}") from None
    workspace.activate()


active.set_binder(_activate_from_environment)
