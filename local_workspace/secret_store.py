"""The workspace's secret store: scopes of keys and values in one owner-only JSON file."""

from __future__ import annotations

import builtins
from dataclasses import dataclass
from pathlib import Path

from .storage import read_private_json, write_private_json


class SecretNotFoundError(KeyError):
    """A scope or key the store lacks; the message names them and never a value."""

    def __str__(self) -> str:
        return str(self.args[0])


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
        if scope not in scopes:
            raise SecretNotFoundError(
                f"Secret does not exist with scope: {scope} and key: {key} (the secret store {self.path} has no "
                f"scope {scope!r})"
            )
        if key not in scopes[scope]:
            raise SecretNotFoundError(
                f"Secret does not exist with scope: {scope} and key: {key} (scope {scope!r} of the secret store "
                f"{self.path} has no key {key!r})"
            )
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
            raise SecretNotFoundError(f"Scope {scope} does not exist in the secret store {self.path}")
        return [SecretMetadata(key) for key in sorted(scopes[scope])]

    def listScopes(self) -> builtins.list[SecretScope]:
        return [SecretScope(name) for name in sorted(self._read())]

    def _read(self) -> dict[str, dict[str, str]]:
        if not self.path.exists():
            raise SecretNotFoundError(f"The secret store {self.path} does not exist")
        return read_private_json(self.path)


class SecretsService:
    """dbutils.secrets of a workspace."""

    def __init__(self, store: SecretStore):
        self._store = store

    def __repr__(self) -> str:
        return "SecretsService()"

    def get(self, scope: str, key: str) -> str:
        return self._store.get(scope, key)

    def list(self, scope: str) -> list[SecretMetadata]:
        return self._store.list(scope)

    def listScopes(self) -> builtins.list[SecretScope]:
        return self._store.listScopes()
