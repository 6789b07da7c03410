"""The workspace's secret store: scopes of keys and values in one owner-only JSON file.

dbutils.secrets fails as on a cluster: a Py4J error whose Java exception is
java.lang.IllegalArgumentException "Secret does not exist with scope: S and
key: K" (a missing scope and a missing key alike), never a Python KeyError.
"""

from __future__ import annotations

import builtins
from dataclasses import dataclass
from pathlib import Path

from .javaerrors import GATEWAY_FRAMES, JavaException, Py4JJavaError, gateway_method, new_object_id
from ..setup.storage import read_private_json, write_private_json

_FRAMES = (
    "com.databricks.dbutils_v1.impl.SecretUtilsImpl.getBytesInternal(SecretUtilsImpl.scala)",
    "com.databricks.dbutils_v1.impl.SecretUtilsImpl.get(SecretUtilsImpl.scala)",
    *GATEWAY_FRAMES,
)


class SecretNotFoundError(Py4JJavaError):
    """A scope or key the store lacks (java.lang.IllegalArgumentException); the message names them and never a
    value."""

    def __init__(self, message: str):
        super().__init__(JavaException("java.lang.IllegalArgumentException", message, _FRAMES))


@dataclass(frozen=True)
class SecretMetadata:
    key: str


@dataclass(frozen=True)
class SecretScope:
    name: str


class SecretStore:
    def __init__(self, path: str | Path):
        self.path = Path(path)

    def __repr__(self) -> str:
        return f"SecretStore({str(self.path)!r})"

    def get(self, scope: str, key: str) -> str:
        scopes = self._read()
        if key not in scopes.get(scope, {}):
            raise SecretNotFoundError(f"Secret does not exist with scope: {scope} and key: {key}")
        return scopes[scope][key]

    def put(self, scope: str, key: str, value: str) -> None:
        self.update(scope, {key: value})

    def update(self, scope: str, values: dict[str, str]) -> None:
        scopes = self._read() if self.path.exists() else {}
        scopes.setdefault(scope, {}).update(values)
        write_private_json(self.path, scopes)

    def delete(self, scope: str, key: str) -> None:
        scopes = self._read()
        scopes.get(scope, {}).pop(key, None)
        write_private_json(self.path, scopes)

    def list(self, scope: str) -> list[SecretMetadata]:
        scopes = self._read()
        if scope not in scopes:
            raise SecretNotFoundError(f"Scope {scope} does not exist!")
        return [SecretMetadata(key) for key in sorted(scopes[scope])]

    def listScopes(self) -> builtins.list[SecretScope]:
        return [SecretScope(name) for name in sorted(self._read())]

    def _read(self) -> dict[str, dict[str, str]]:
        if not self.path.exists():
            return {}  # no scope at all
        return read_private_json(self.path)


class SecretsService:
    """dbutils.secrets of a workspace."""

    def __init__(self, store: SecretStore):
        self._store = store
        self._object_id = new_object_id()

    def __repr__(self) -> str:
        return "SecretsService()"

    @gateway_method
    def get(self, scope: str, key: str) -> str:
        return self._store.get(scope, key)

    @gateway_method
    def list(self, scope: str) -> list[SecretMetadata]:
        return self._store.list(scope)

    def listScopes(self) -> builtins.list[SecretScope]:
        return self._store.listScopes()
