"""The workspace config file: layers, templates and files to land, read from JSON.

A config describes one workspace. Stored layer paths may use the placeholder
"{catalog}" (replaced here by the workspace's catalog) and "{sourcesystem}"
(kept: the intake run replaces it with the source system of the run).
"""

from __future__ import annotations

import difflib
import json
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any, Callable, Mapping

from ..switches.profiles import DEFAULT_PROFILE, PROFILES

DEFAULT_LOGIN_ENDPOINT_BASE = "https://login.local-workspace.invalid/"
DEFAULT_SQL_SCOPE = "https://database.local-workspace.invalid/.default"
DEFAULT_SERVER = "kelvo-sql.local-workspace.invalid"
DEFAULT_DATABASE = "zuma_metadata"
DEFAULT_TOKEN_LIFETIME_SECONDS = 3600
# A small Azure SQL database's session cap is of this order; a run needs a handful of sessions.
DEFAULT_SESSION_LIMIT = 30
# Where the metadata database lives: SQLite in the workspace folder (embedded, the default), or a database of
# its own on the local T-SQL engine (scripts/tsql-engine.sh; local_workspace/database/tds.py).
SQLITE, TSQL_ENGINE = "sqlite", "tsql-engine"
DATABASE_ENGINES = (SQLITE, TSQL_ENGINE)
CATALOG_PLACEHOLDER = "{catalog}"
LAYER_PATH_KEYS = ("Landing_Path", "Success_File_Path", "Error_File_Path", "Suspense_File_Path")
# Layers of a config that names none: the Landing row gives the landing folder, the Bronze row the three others.
DEFAULT_LAYERS = (
    {"name": "Landing", "Landing_Path": "{catalog}/raw/landing/{sourcesystem}"},
    {
        "name": "Bronze",
        "Success_File_Path": "{catalog}/bronze/success/{sourcesystem}",
        "Error_File_Path": "{catalog}/bronze/error/{sourcesystem}",
        "Suspense_File_Path": "{catalog}/bronze/suspense/{sourcesystem}",
    },
)


class ConfigError(ValueError):
    """A workspace config that cannot be used; the message names the file and the entry."""


@dataclass(frozen=True)
class AttributeConfig:
    name: str
    datatype: str
    validation_type: str | None
    validation_needed: bool


@dataclass(frozen=True)
class IotConfig:
    partition_name: str
    folder_name: str


@dataclass(frozen=True)
class LandingFile:
    name: str
    content: bytes
    hours_ago: int = 0


@dataclass(frozen=True)
class TemplateConfig:
    fnt_id: int
    source_system: str
    file_template: str
    file_type: str
    batch_size: int
    frequency_value: int | None
    frequency_unit: str | None
    fv_needed: bool
    hierarchy: bool
    iot: IotConfig | None
    attributes: tuple[AttributeConfig, ...]
    files: tuple[LandingFile, ...]

    @property
    def hierarchy_flag(self) -> str:
        return "True" if self.hierarchy else "False"

    @property
    def iot_flag(self) -> str:
        return "True" if self.iot else "False"


@dataclass(frozen=True)
class LayerConfig:
    name: str
    paths: Mapping[str, str | None]  # keys of LAYER_PATH_KEYS


@dataclass(frozen=True)
class DatabaseSettings:
    """How the metadata database behaves: procedures report update counts first; sessions are capped."""

    update_counts: bool = True
    session_limit: int | None = DEFAULT_SESSION_LIMIT


MV_ONTO_EXISTING = ("refuse", "replace")


@dataclass(frozen=True)
class DbutilsSettings:
    """How dbutils.fs behaves where the platform's behaviour is not documented: `mv` onto an existing
    destination refuses ("refuse": FileAlreadyExistsException, the source stays) or replaces it silently
    ("replace", the worst case)."""

    mv_onto_existing: str = "refuse"


@dataclass(frozen=True)
class WorkspaceConfig:
    catalog: str
    server: str = DEFAULT_SERVER
    database: str = DEFAULT_DATABASE
    login_endpoint_base: str = DEFAULT_LOGIN_ENDPOINT_BASE
    sql_scope: str = DEFAULT_SQL_SCOPE
    token_lifetime_seconds: int = DEFAULT_TOKEN_LIFETIME_SECONDS
    profile: str = DEFAULT_PROFILE
    database_engine: str = SQLITE
    database_settings: DatabaseSettings = DatabaseSettings()
    dbutils_settings: DbutilsSettings = DbutilsSettings()
    layers: tuple[LayerConfig, ...] = ()
    templates: tuple[TemplateConfig, ...] = ()
    raw: Mapping[str, Any] = field(default_factory=dict, compare=False, repr=False)

    def template(self, fnt_id: int | str) -> TemplateConfig:
        for template in self.templates:
            if str(template.fnt_id) == str(fnt_id).strip():
                return template
        known = ", ".join(str(t.fnt_id) for t in self.templates) or "none"
        raise KeyError(f"no file-name template with FNT id {fnt_id} in this workspace (known: {known})")


class _Reader:
    """Typed access to one JSON object, with errors that say where the bad value is. It remembers the keys
    asked for, so that `refuse_unknown_keys` can name any other key, a misspelt one included, instead of
    the workspace silently doing without it."""

    def __init__(self, source: str, where: str, data: Any, readers: list["_Reader"] | None = None):
        if not isinstance(data, dict):
            raise ConfigError(f"workspace config {source}: {where or 'the top level'} must be a JSON object")
        self.source, self.where, self.data = source, where, data
        self.asked: set[str] = set()
        self.readers = readers if readers is not None else []
        self.readers.append(self)

    def _fail(self, key: str, problem: str) -> ConfigError:
        place = f"{self.where}.{key}" if self.where else key
        return ConfigError(f"workspace config {self.source}: {place} {problem}")

    def get(self, key: str, kind: type | tuple[type, ...], default: Any = ..., nullable: bool = False) -> Any:
        self.asked.add(key)
        if key not in self.data:
            if default is ...:
                raise self._fail(key, "is missing")
            return default
        value = self.data[key]
        if value is None and nullable:
            return None
        if isinstance(value, bool) and bool not in (kind if isinstance(kind, tuple) else (kind,)):
            raise self._fail(key, f"must be {_kind_name(kind)}, not {value!r}")
        if not isinstance(value, kind):
            raise self._fail(key, f"must be {_kind_name(kind)}, not {value!r}")
        return value

    def child(self, key: str, data: Any) -> "_Reader":
        place = f"{self.where}.{key}" if self.where else key
        return _Reader(self.source, place, data, self.readers)

    def items(self, key: str) -> list["_Reader"]:
        values = self.get(key, list, default=[])
        return [self.child(f"{key}[{i}]", value) for i, value in enumerate(values)]

    def refuse_unknown_keys(self) -> None:
        """Refuses a key that no reader of this config asked for, naming the nearest one that was."""
        for reader in self.readers:
            for key in reader.data:
                if key not in reader.asked:
                    nearest = difflib.get_close_matches(str(key), sorted(reader.asked), n=1)
                    hint = f"; did you mean {nearest[0]!r}?" if nearest else ""
                    place = f"{reader.where} has" if reader.where else "has"
                    raise ConfigError(f"workspace config {reader.source}: {place} the unknown key {key!r}{hint}")


def _kind_name(kind: type | tuple[type, ...]) -> str:
    names = {str: "a text", int: "a whole number", bool: "true or false", list: "a list", dict: "an object"}
    kinds = kind if isinstance(kind, tuple) else (kind,)
    return " or ".join(names.get(k, k.__name__) for k in kinds)


def load_config(source: str | Path | Mapping[str, Any] | None, catalog: str | None = None) -> WorkspaceConfig:
    """Reads a config from a JSON file, a dictionary or nothing (an empty workspace).

    `catalog` overrides the config's "catalog" entry.
    """
    if source is None:
        data: Mapping[str, Any] = {}
        name = "(empty config)"
    elif isinstance(source, Mapping):
        data, name = source, "(given as a dictionary)"
    else:
        name = str(source)
        try:
            data = json.loads(Path(source).read_text(encoding="utf-8"))
        except FileNotFoundError:
            raise ConfigError(f"workspace config {name} does not exist") from None
        except json.JSONDecodeError as err:
            raise ConfigError(f"workspace config {name} is not valid JSON: {err}") from None
    if "layers" not in data:
        data = {**data, "layers": [dict(layer) for layer in DEFAULT_LAYERS]}
    top = _Reader(name, "", data)
    top.asked.add("catalog")  # read below unless the argument overrides it
    chosen_catalog = catalog if catalog is not None else top.get("catalog", str, default=None)
    if not chosen_catalog or not _is_plain_name(chosen_catalog):
        raise ConfigError(
            f"workspace config {name}: the catalog must be a plain folder name (letters, digits, '_' or '-'), "
            f'got {chosen_catalog!r}; give it in the config\'s "catalog" entry or as the catalog argument'
        )
    identity = top.child("identity", top.get("identity", dict, default={}))
    config = WorkspaceConfig(
        catalog=chosen_catalog,
        server=top.get("server", str, default=DEFAULT_SERVER),
        database=top.get("database", str, default=DEFAULT_DATABASE),
        login_endpoint_base=identity.get("login_endpoint_base", str, default=DEFAULT_LOGIN_ENDPOINT_BASE),
        sql_scope=identity.get("sql_scope", str, default=DEFAULT_SQL_SCOPE),
        token_lifetime_seconds=identity.get("token_lifetime_seconds", int, default=DEFAULT_TOKEN_LIFETIME_SECONDS),
        profile=_profile(top),
        database_engine=_database_engine(top),
        database_settings=_database_settings(
            top.child("database_settings", top.get("database_settings", dict, default={}))
        ),
        dbutils_settings=_dbutils_settings(
            top.child("dbutils_settings", top.get("dbutils_settings", dict, default={}))
        ),
        layers=tuple(_layer(r, chosen_catalog) for r in top.items("layers")),
        templates=tuple(_template(r) for r in top.items("templates")),
        raw=dict(data),
    )
    _check_latencies(top)
    top.refuse_unknown_keys()
    _check_unique_ids(name, config.templates)
    if not config.login_endpoint_base.endswith("/"):
        raise ConfigError(f"workspace config {name}: identity.login_endpoint_base must end with '/'")
    return config


def _is_plain_name(text: str) -> bool:
    return all(c.isalnum() or c in "_-" for c in text) and not text.startswith("-")


def _profile(reader: _Reader) -> str:
    profile = reader.get("profile", str, default=DEFAULT_PROFILE)
    if profile not in PROFILES:
        raise reader._fail("profile", f"is {profile!r}: choose one of {', '.join(PROFILES)}")
    return profile


def _database_engine(reader: _Reader) -> str:
    engine = reader.get("database_engine", str, default=SQLITE)
    if engine not in DATABASE_ENGINES:
        raise reader._fail("database_engine", f"is {engine!r}: choose one of {', '.join(DATABASE_ENGINES)}")
    return engine


def _database_settings(reader: _Reader) -> DatabaseSettings:
    limit = reader.get("session_limit", int, default=DEFAULT_SESSION_LIMIT, nullable=True)
    if limit is not None and limit < 1:
        raise reader._fail("session_limit", f"is {limit}: allow at least one session, or null for no limit")
    return DatabaseSettings(update_counts=reader.get("update_counts", bool, default=True), session_limit=limit)


def _dbutils_settings(reader: _Reader) -> DbutilsSettings:
    mv = reader.get("mv_onto_existing", str, default="refuse")
    check_mv_onto_existing(mv, lambda message: reader._fail("mv_onto_existing", message))
    return DbutilsSettings(mv_onto_existing=mv)


def check_mv_onto_existing(value: object, fail: Callable[[str], Exception]) -> None:
    if value not in MV_ONTO_EXISTING:
        raise fail(f"is {value!r}: choose one of {', '.join(MV_ONTO_EXISTING)}")


def _layer(reader: _Reader, catalog: str) -> LayerConfig:
    paths = {}
    for key in LAYER_PATH_KEYS:
        stored = reader.get(key, str, default=None, nullable=True)
        if stored is not None:
            stored = stored.replace(CATALOG_PLACEHOLDER, catalog)
            if not stored.startswith(catalog + "/"):
                raise reader._fail(
                    key,
                    f"is {stored!r}: layer folders must lie inside the workspace's catalog, "
                    f"so the stored path must start with '{CATALOG_PLACEHOLDER}/' or '{catalog}/'",
                )
        paths[key] = stored
    return LayerConfig(name=reader.get("name", str), paths=paths)


def _template(reader: _Reader) -> TemplateConfig:
    file_type = reader.get("file_type", str)
    if file_type.startswith("."):
        raise reader._fail("file_type", f"is {file_type!r}: write the file type without its leading dot")
    iot = reader.get("iot", dict, default=None, nullable=True)
    iot_reader = reader.child("iot", iot) if iot is not None else None
    frequency = reader.get("frequency", dict, default=None, nullable=True)
    freq_reader = reader.child("frequency", frequency) if frequency is not None else None
    hierarchy = reader.get("hierarchy", bool, default=False)
    return TemplateConfig(
        fnt_id=reader.get("fnt_id", int),
        source_system=reader.get("source_system", str),
        file_template=reader.get("file_template", str),
        file_type=file_type,
        batch_size=reader.get("batch_size", int, default=10),
        frequency_value=freq_reader.get("value", int) if freq_reader else None,
        frequency_unit=freq_reader.get("unit", str) if freq_reader else None,
        fv_needed=reader.get("fv_needed", bool, default=False),
        hierarchy=hierarchy,
        iot=IotConfig(iot_reader.get("partition_name", str), iot_reader.get("folder_name", str))
        if iot_reader
        else None,
        attributes=tuple(_attribute(r) for r in reader.items("attributes")),
        files=tuple(_landing_file(r, hierarchy) for r in reader.items("files")),
    )


def _attribute(reader: _Reader) -> AttributeConfig:
    validation_type = reader.get("validation_type", str, default=None, nullable=True)
    return AttributeConfig(
        name=reader.get("name", str),
        datatype=reader.get("datatype", str, default="string"),
        validation_type=validation_type,
        validation_needed=reader.get("validation_needed", bool, default=validation_type is not None),
    )


def _landing_file(reader: _Reader, hierarchy: bool) -> LandingFile:
    name = reader.get("name", str)
    if "/" in name or name in ("", ".", ".."):
        raise reader._fail("name", f"is {name!r}: a landing file name has no folder part")
    text = reader.get("text", str, default=None)
    hours_ago = reader.get("hours_ago", int, default=0)
    if hours_ago and not hierarchy:
        raise reader._fail("hours_ago", 'only applies to templates with "hierarchy": true')
    return LandingFile(name=name, content=(text or "").encode("utf-8"), hours_ago=hours_ago)


def _check_unique_ids(source: str, templates: tuple[TemplateConfig, ...]) -> None:
    seen: set[int] = set()
    for template in templates:
        if template.fnt_id in seen:
            raise ConfigError(f"workspace config {source}: FNT id {template.fnt_id} is used by two templates")
        seen.add(template.fnt_id)


def _check_latencies(top: _Reader) -> None:
    """Refuses a bad "latency_ms" entry when the config is read, not at a run's first platform call."""
    from ..switches.costs import CONFIG_KEY, LatencyError, Latencies

    top.asked.add(CONFIG_KEY)
    try:
        Latencies.from_config(top.data, f"workspace config {top.source}")
    except LatencyError as err:
        raise ConfigError(str(err)) from None


# Attribute names the intake run can extract, with fixed ids so that logs read the same in every workspace.
KNOWN_ATTRIBUTES = (
    "size",
    "createdtime",
    "modifiedtime",
    "filetype",
    "imgresolution",
    "imgclrmode",
    "videoduration",
    "videobitrate",
    "videodimension",
)
