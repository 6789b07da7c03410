"""SparkSession: one per process, with a runtime config and the JVM gateway of the local workspace.

Data frames are not part of this module: `spark.read` and `spark.createDataFrame`
hand over to pyspark.sql.readwriter and pyspark.sql.dataframe when those
modules exist, so they can be added without changing the session.
"""

from __future__ import annotations

import importlib
import importlib.util
import threading
from typing import Any

from local_workspace import active
from local_workspace.activation import active_profile
from local_workspace.services.jvm import SparkContext

# Settings not set explicitly come from here, then from the active workspace's cluster profile
# (spark.databricks.service.client.enabled: "true" for jobs, "false" in notebooks).
DEFAULT_CONF = {
    "spark.master": "local[*]",
}


class NoSuchElementException(KeyError):
    """A config key that is not set (Spark: java.util.NoSuchElementException)."""

    def __str__(self) -> str:
        return str(self.args[0])


_NO_DEFAULT = object()


def _conf_text(value: Any) -> str:
    if isinstance(value, bool):
        return "true" if value else "false"
    return str(value)


class RuntimeConfig:
    """spark.conf: texts by key; a key not set explicitly has the active cluster profile's value, if any."""

    def __init__(self, values: dict[str, str]):
        self._values = dict(values)

    def get(self, key: str, default: Any = _NO_DEFAULT) -> Any:
        if key in self._values:
            return self._values[key]
        profile_values = active_profile().spark_conf
        if key in profile_values:
            return profile_values[key]
        if default is _NO_DEFAULT:
            raise NoSuchElementException(f"java.util.NoSuchElementException: {key}")
        return default

    def set(self, key: str, value: Any) -> None:
        self._values[key] = _conf_text(value)

    def unset(self, key: str) -> None:
        self._values.pop(key, None)

    def getAll(self) -> dict[str, str]:
        return {**active_profile().spark_conf, **self._values}

    def isModifiable(self, key: str) -> bool:
        return True


class Builder:
    def __init__(self) -> None:
        self._options: dict[str, str] = {}

    def appName(self, name: str) -> "Builder":
        return self.config("spark.app.name", name)

    def master(self, master: str) -> "Builder":
        return self.config("spark.master", master)

    def config(self, key: str | None = None, value: Any = None, conf: Any = None, map: dict | None = None) -> "Builder":
        if key is not None:
            self._options[key] = _conf_text(value)
        for k, v in (map or {}).items():
            self._options[k] = _conf_text(v)
        return self

    def enableHiveSupport(self) -> "Builder":
        return self

    def getOrCreate(self) -> "SparkSession":
        """The process's session; made on first use. Binds LOCAL_WORKSPACE when no workspace is active."""
        active.bind_from_environment()
        with SparkSession._lock:
            if SparkSession._instance is None:
                SparkSession._instance = SparkSession(self._options)
            else:
                SparkSession._instance._apply_runtime_options(self._options)
            return SparkSession._instance


class _BuilderProperty:
    def __get__(self, instance: Any, owner: type) -> Builder:
        return Builder()


class SparkSession:
    builder = _BuilderProperty()
    _instance: "SparkSession | None" = None
    _lock = threading.Lock()

    def __init__(self, options: dict[str, str]):
        values = {**DEFAULT_CONF, "spark.app.name": "local-workspace", **options}
        self.conf = RuntimeConfig(values)
        self._context = SparkContext(values["spark.app.name"])

    def __repr__(self) -> str:
        services = active.current()
        where = f" workspace={str(services.folder)!r}" if services else ""
        return f"<SparkSession appName={self._context.appName}{where} (local workspace)>"

    # Standard (shared) access mode runs Python on Spark Connect: no SparkContext, no JVM gateway.
    @property
    def _sc(self) -> SparkContext:
        return self._jvm_side("_sc", self._context)

    @property
    def _jvm(self) -> Any:
        return self._jvm_side("_jvm", self._context._jvm)

    @property
    def sparkContext(self) -> SparkContext:
        return self._jvm_side("sparkContext", self._context)

    def _jvm_side(self, name: str, value: Any) -> Any:
        if not active_profile().jvm_gateway:
            raise AttributeError(
                f"[JVM_ATTRIBUTE_NOT_SUPPORTED] Attribute `{name}` is not supported in Spark Connect as it depends "
                "on the JVM. (local workspace: standard access mode profile)"
            )
        return value

    @property
    def version(self) -> str:
        return "local-workspace"

    @property
    def read(self) -> Any:
        return _extension("pyspark.sql.readwriter", "DataFrameReader", "spark.read")(self)

    def createDataFrame(self, *args: Any, **kwargs: Any) -> Any:
        return _extension("pyspark.sql.dataframe", "create_data_frame", "spark.createDataFrame")(self, *args, **kwargs)

    def _apply_runtime_options(self, options: dict[str, str]) -> None:
        for key, value in options.items():
            if key != "spark.app.name":  # the name of a running session does not change
                self.conf.set(key, value)

    def stop(self) -> None:
        with SparkSession._lock:
            if SparkSession._instance is self:
                SparkSession._instance = None

    @classmethod
    def getActiveSession(cls) -> "SparkSession | None":
        return cls._instance

    @classmethod
    def active(cls) -> "SparkSession":
        if cls._instance is None:
            raise RuntimeError("No active Spark session: create one with SparkSession.builder.getOrCreate()")
        return cls._instance


def _extension(module: str, attribute: str, feature: str) -> Any:
    if importlib.util.find_spec(module) is None:
        raise NotImplementedError(f"{feature} is not available in the local workspace's Spark stand-in ({module})")
    return getattr(importlib.import_module(module), attribute)
