"""A local workspace: folder, secrets, token issuer, metadata database and volumes, and its activation."""

from __future__ import annotations

import dataclasses
import json
import os
import shutil
import threading
import urllib.parse
from contextlib import contextmanager
from pathlib import Path
from typing import Any, ContextManager, Iterable, Iterator, Mapping


from .config import (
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
from .active import ActiveServices
from .costs import CostModel, latency, model_of
from .database import MetadataDatabase
from .dbutils import DBUtils
from .database.tds import MARKER_SUFFIX, EngineDatabase, drop_engine_databases
from .database.jdbc import CONNECT_FRAMES, GET_CONNECTION_CALL, LocalSqlConnection, SQLServerException, parse_jdbc_url
from .faults import Faults, Switch, TransientSwitch
from .fs import VOLUMES_ROOT, FileSystemService
from .identity import LocalConfidentialClientApplication, TokenError, TokenIssuer
from .javaerrors import Py4JJavaError
from .jvm import Properties
from .layout import landing_folder, layer_folders
from .profiles import DEFAULT_PROFILE, ClusterProfile, ProfileEnvironment, profile_named, remove_dbfs_volumes_link
from .secret_store import SecretsService, SecretStore
from .seeding import seed_database, seed_templates


ENVIRONMENT_VARIABLE = "LOCAL_WORKSPACE"
WORKSPACE_FILE = "workspace.json"
SECRETS_FILE = "secrets.json"
IDENTITY_FOLDER = "identity"
DATABASES_FOLDER = "databases"
# Written into a catalog folder when a workspace creates it: the folder of
# that workspace. It tells the catalog's owner, and whether the catalog is
# stale (its workspace folder is gone), without guessing from names.
OWNER_FILE = ".local_workspace_owner"

SECRET_SCOPE = "kelvo-prd-scope"
SERVER_KEY = "ZUMA-SQLDB-ServerName"
DATABASE_KEY = "ZUMA-SQLDB-DBName"
TENANT_KEY = "ZUMA-SPN-TenantId"
CLIENT_ID_KEY = "ZUMA-SPN-ClientId"
CLIENT_SECRET_KEY = "ZUMA-SPN-ClientSecret"


_FAULTS: dict[Path, Faults] = {}
_SETTINGS: dict[Path, DatabaseSettings] = {}
_DBUTILS_SETTINGS: dict[Path, DbutilsSettings] = {}


class SessionCount:
    """The open JDBC connections (database sessions) of one metadata database in this process, and their peak."""

    def __init__(self) -> None:
        self.open = 0
        self.peak = 0
        self._lock = threading.Lock()

    def __repr__(self) -> str:
        return f"SessionCount(open={self.open}, peak={self.peak})"

    def acquire(self, limit: int | None, database: str) -> None:
        """Counts a new session; beyond the limit the login fails as Azure SQL's does (error 10928)."""
        with self._lock:
            if limit is not None and self.open >= limit:
                raise SQLServerException(
                    f"Resource ID : 2. The session limit for the database is {limit} and has been reached. "
                    f"See 'https://docs.microsoft.com/azure/azure-sql/database/resource-limits-logical-server' for "
                    f"assistance. (local workspace database {database})",
                    10928,
                    frames=CONNECT_FRAMES,
                )
            self.open += 1
            self.peak = max(self.peak, self.open)

    def release(self) -> None:
        with self._lock:
            self.open -= 1

    def reset_peak(self) -> None:
        with self._lock:
            self.peak = self.open


_SESSIONS: dict[Path, SessionCount] = {}


class WorkspaceError(RuntimeError):
    """A workspace that cannot be created, opened or used; the message names the folder."""


class Workspace:
    """A workspace folder and the services built on it. Create with create_workspace or open_workspace."""

    def __init__(self, folder: str | Path, config: WorkspaceConfig):
        self.folder = Path(folder).resolve()
        self.config = config
        self.catalog = config.catalog
        self.faults = _FAULTS.setdefault(self.folder, Faults())  # shared by every object of this folder
        _SETTINGS.setdefault(self.folder, config.database_settings)
        _DBUTILS_SETTINGS.setdefault(self.folder, config.dbutils_settings)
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
        return _SETTINGS[self.folder]

    @property
    def dbutils_settings_now(self) -> DbutilsSettings:
        """The dbutils settings in force: the config's, or those of an enclosing dbutils_settings block."""
        return _DBUTILS_SETTINGS[self.folder]

    def sessions(self, server: str | None = None, name: str | None = None) -> SessionCount:
        """The open sessions (JDBC connections) of a metadata database in this process, and their peak."""
        return _SESSIONS.setdefault(self.database(server, name).path, SessionCount())

    def connect_jdbc(self, url: str, properties: Any) -> LocalSqlConnection:
        """What DriverManager.getConnection does: checks the access token and opens the database (one session)."""
        try:
            return self._open_session(url, properties)
        except Py4JJavaError as err:
            err.set_call(GET_CONNECTION_CALL)
            raise

    def _open_session(self, url: str, properties: Any) -> LocalSqlConnection:
        target = parse_jdbc_url(url)
        self.faults.check_connection(url, target.database, target.server)
        database = self.database(target.server, target.database)
        if not database.path.parent.is_dir():
            raise _unknown_server(target.server, target.port, target.database)
        token = properties.getProperty("accessToken") if hasattr(properties, "getProperty") else None
        try:
            principal = self.issuer.verify(token)
        except TokenError as err:
            raise SQLServerException(
                f"Login failed for the database {target.database} on {target.server}: {err}.",
                18456,
                frames=CONNECT_FRAMES,
            ) from None
        if not database.path.is_file():  # no database is made on the fly: a misspelt name fails as on a cluster
            raise SQLServerException(
                f'Cannot open database "{target.database}" requested by the login. The login failed. '
                f"(server {target.server})",
                4060,
                frames=CONNECT_FRAMES,
            )
        settings = self.database_settings_now
        sessions = self.sessions(target.server, target.database)
        sessions.acquire(settings.session_limit, target.database)
        try:
            return LocalSqlConnection(
                database,
                target,
                principal.client_id,
                lambda text: self.faults.check_statement(text, target.database, target.server),
                report_update_counts=settings.update_counts,
                on_close=sessions.release,
            )
        except BaseException:
            sessions.release()
            raise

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
        """The latencies this workspace adds to platform operations (see local_workspace.costs), and their bookings."""
        return model_of(self)

    def platform_latency(self, **milliseconds: float) -> ContextManager[CostModel]:
        """Adds latencies (connection, statement, ls, mv; milliseconds) for a with-block, bookings from zero."""
        return latency(self, **milliseconds)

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

    def activate(self, profile: str | None = None) -> "Activation":
        """Makes this the workspace of the process's Spark session; use as a context manager or call deactivate().

        `profile` (default: the config's, else "job") is the kind of cluster
        it stands in for: "job", "dedicated" or "standard" (local_workspace.profiles).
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
    ) -> Iterator[Faults]:
        """Injects faults for the duration of a with-block (see local_workspace.faults)."""
        saved = vars(self.faults).copy()
        injected = Faults(
            refuse_connections, fail_statement, fail_move, transient_connect, transient_read, transient_write
        )
        vars(self.faults).update(vars(injected))
        try:
            yield self.faults
        finally:
            vars(self.faults).update(saved)

    @contextmanager
    def database_settings(self, **changes: Any) -> Iterator[DatabaseSettings]:
        """Changes database settings (update_counts, session_limit) for the duration of a with-block."""
        saved = _SETTINGS[self.folder]
        try:
            _SETTINGS[self.folder] = dataclasses.replace(saved, **changes)
        except TypeError as err:
            raise WorkspaceError(f"unknown database setting: {err}") from None
        try:
            yield _SETTINGS[self.folder]
        finally:
            _SETTINGS[self.folder] = saved

    @contextmanager
    def dbutils_settings(self, **changes: Any) -> Iterator[DbutilsSettings]:
        """Changes dbutils settings (mv_onto_existing: "refuse" or "replace") for the duration of a with-block;
        a DBUtils made before the block follows it too."""
        saved = _DBUTILS_SETTINGS[self.folder]
        try:
            changed = dataclasses.replace(saved, **changes)
        except TypeError as err:
            raise WorkspaceError(f"unknown dbutils setting: {err}") from None
        check_mv_onto_existing(changed.mv_onto_existing, lambda message: WorkspaceError(f"mv_onto_existing {message}"))
        _DBUTILS_SETTINGS[self.folder] = changed
        try:
            yield changed
        finally:
            _DBUTILS_SETTINGS[self.folder] = saved

    # --- removal

    def remove_volumes(self) -> None:
        """Removes the workspace's catalog folder under /Volumes (and a /dbfs/Volumes link left to it),
        unless the catalog now belongs to another workspace."""
        owner = catalog_owner(self.catalog)
        if owner is not None and owner != self.folder:
            return
        _remove_catalog(self.catalog)

    def destroy(self) -> None:
        """Removes the volumes, the workspace folder and its databases on the T-SQL engine."""
        self.remove_volumes()
        drop_engine_databases(self.folder / DATABASES_FOLDER)
        shutil.rmtree(self.folder, ignore_errors=True)


# ---------------------------------------------------------------- creating and opening


def _unknown_server(server: str, port: int | None, database: str) -> SQLServerException:
    """What the driver says when the server's name resolves to no host (no server error number); the local
    workspace adds the database that was asked for."""
    return SQLServerException(
        f'The TCP/IP connection to the host {server}, port {port or 1433} has failed. Error: "{server}: Name or '
        "service not known. Verify the connection properties. Make sure that an instance of SQL Server is running "
        "on the host and accepting TCP/IP connections at the port. Make sure that TCP connections to the port are "
        f'not blocked by a firewall.". (database {database})',
        frames=CONNECT_FRAMES,
        sql_state="08S01",
    )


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
            f"{_whose(parsed.catalog)}; remove it or choose another catalog"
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
    catalog_folder.mkdir(parents=True)
    (catalog_folder / OWNER_FILE).write_text(str(workspace.folder) + "\n", encoding="utf-8")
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


def catalog_owner(catalog: str) -> Path | None:
    """The workspace folder that created the catalog, or None when the catalog
    is missing or was not made by a workspace that recorded itself."""
    try:
        return Path((VOLUMES_ROOT / catalog / OWNER_FILE).read_text(encoding="utf-8").strip())
    except (FileNotFoundError, NotADirectoryError):
        return None


def catalog_is_stale(catalog: str) -> bool:
    """True when the catalog's recorded workspace folder no longer holds a workspace of that catalog."""
    owner = catalog_owner(catalog)
    if owner is None:
        return False
    if not (owner / WORKSPACE_FILE).exists():
        return True
    try:
        return load_config(owner / WORKSPACE_FILE).catalog != catalog
    except ConfigError:
        return False  # something is there that may still count on the catalog


def take_over_stale_catalog(catalog: str) -> Path:
    """Removes a stale catalog (see catalog_is_stale) so that a new workspace can
    use its name; returns the gone workspace folder it belonged to. Any other
    catalog is left alone: WorkspaceError."""
    if not catalog_is_stale(catalog):
        raise WorkspaceError(f"catalog {catalog!r} is not stale: it is missing or belongs to a workspace")
    owner = catalog_owner(catalog)
    assert owner is not None  # a stale catalog names its gone workspace
    _remove_catalog(catalog)
    return owner


def _whose(catalog: str) -> str:
    owner = catalog_owner(catalog)
    if owner is None:
        return "was not made by a local workspace that recorded itself (it may belong to another one)"
    if catalog_is_stale(catalog):
        return f"belonged to the workspace in {owner}, which is gone"
    return f"belongs to the workspace in {owner}"


def _remove_catalog(catalog: str) -> None:
    catalog_folder = VOLUMES_ROOT / catalog
    remove_dbfs_volumes_link(catalog_folder)
    shutil.rmtree(catalog_folder, ignore_errors=True)


def _save_config(folder: Path, config: WorkspaceConfig) -> None:
    raw = dict(config.raw)
    raw["catalog"] = config.catalog
    (folder / WORKSPACE_FILE).write_text(json.dumps(raw, indent=2) + "\n", encoding="utf-8")


def _create_volume_folders(config: WorkspaceConfig, templates: Iterable[TemplateConfig]) -> None:
    for template in templates:
        for folder in layer_folders(config, template).values():
            folder.mkdir(parents=True, exist_ok=True)


# ---------------------------------------------------------------- activation


_ACTIVE: list["Activation"] = []
_SQLLINK_SETTINGS = ("login_endpoint_base", "sql_scope", "client_factory")


class Activation:
    """The period in which a workspace serves the process's Spark session, DBUtils and JDBC calls.

    Also points my_package.sqllink.DBconnection at the workspace's token issuer,
    when that module can be imported, and sets up what its cluster profile
    changes in the process (notebook shell, /dbfs/Volumes link); deactivate()
    puts all of it back.
    """

    def __init__(self, workspace: Workspace, profile: ClusterProfile | None = None):
        self.workspace = workspace
        self.profile = profile or profile_named(DEFAULT_PROFILE)
        self._saved_settings: dict[str, Any] | None = None
        self._dbconnection = _import_dbconnection()
        if self._dbconnection is not None:
            self._saved_settings = {name: getattr(self._dbconnection, name, None) for name in _SQLLINK_SETTINGS}
            self._dbconnection.login_endpoint_base = workspace.config.login_endpoint_base
            self._dbconnection.sql_scope = workspace.config.sql_scope
            self._dbconnection.client_factory = LocalConfidentialClientApplication
        _ACTIVE.append(self)
        self._services = ActiveServices(
            folder=workspace.folder,
            costs=workspace.costs,
            issuer=workspace.issuer,
            connect_jdbc=workspace.connect_jdbc,
            fs=workspace.fs,
            secrets=workspace.secrets,
        )
        active.push(self._services)
        self._environment = ProfileEnvironment(self.profile, workspace.catalog_folder, _workspace_dbutils)
        try:
            self._environment.enter()
        except BaseException:
            self.deactivate()
            raise

    def __enter__(self) -> Workspace:
        return self.workspace

    def __exit__(self, *exc_info: object) -> None:
        self.deactivate()

    def deactivate(self) -> None:
        if self not in _ACTIVE:
            return
        _ACTIVE.remove(self)
        active.remove(self._services)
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


def _workspace_dbutils() -> Any:
    return DBUtils(None)


def active_workspace() -> Workspace | None:
    return _ACTIVE[-1].workspace if _ACTIVE else None


def active_profile() -> ClusterProfile:
    """The cluster profile of the active workspace ("job" when none is active)."""
    return _ACTIVE[-1].profile if _ACTIVE else profile_named(DEFAULT_PROFILE)


def bind_from_environment() -> Workspace | None:
    """Activates the workspace named by LOCAL_WORKSPACE when none is active (for the rest of the process)."""
    if _ACTIVE or not os.environ.get(ENVIRONMENT_VARIABLE):
        return active_workspace()
    try:
        workspace = open_workspace(os.environ[ENVIRONMENT_VARIABLE])
    except WorkspaceError as err:
        raise WorkspaceError(f"{ENVIRONMENT_VARIABLE}: {err}") from None
    workspace.activate()
    return workspace


def _bind_or_raise() -> None:
    require_active_workspace()


active.set_binder(_bind_or_raise)


def require_active_workspace() -> Workspace:
    workspace = bind_from_environment()
    if workspace is None:
        raise WorkspaceError(
            "no local workspace is active: set LOCAL_WORKSPACE=<folder> before the Spark session is created, "
            "or use `with local_workspace.open_workspace(folder).activate():`"
        )
    return workspace
