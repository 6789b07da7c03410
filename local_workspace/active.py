"""The one activation stack: what each active workspace hands to the stand-in services.

The stand-ins (dbutils, the JVM's DriverManager, the token client, the cost
model's `charge`, the Spark session) serve whichever workspace is active. They
find its services here, where an `Activation` (local_workspace.activation)
pushes them, instead of importing the workspace module, which imports them.
This module imports nothing of the package; the workspace module registers the
binder that activates the workspace LOCAL_WORKSPACE names.
"""

from __future__ import annotations

from dataclasses import dataclass
from pathlib import Path
from typing import Any, Callable


class WorkspaceError(RuntimeError):
    """A workspace that cannot be created, opened or used; the message names the folder."""


@dataclass(frozen=True, eq=False)  # one entry per activation, found by identity
class ActiveServices:
    """One active workspace: itself, its cluster profile and its services."""

    workspace: Any  # the Workspace
    profile: Any  # its ClusterProfile
    folder: Path
    costs: Any  # its CostModel
    issuer: Any  # its TokenIssuer
    connect_jdbc: Callable[[str, Any], Any]  # its metadata database, reached by JDBC URL and properties
    fs: Callable[[], Any]  # a dbutils.fs of it
    secrets: Callable[[], Any]  # a dbutils.secrets of it


_STACK: list[ActiveServices] = []
# Activates the workspace the environment names, if it names one; set by the workspace module.
_binder: Callable[[], None] | None = None


def push(services: ActiveServices) -> None:
    _STACK.append(services)


def remove(services: ActiveServices) -> bool:
    """Takes the services off the stack; False when they were not on it."""
    if services not in _STACK:
        return False
    _STACK.remove(services)
    return True


def current() -> ActiveServices | None:
    """The services of the active workspace, or None (never binds one from the environment)."""
    return _STACK[-1] if _STACK else None


def bind_from_environment() -> ActiveServices | None:
    """The services of the active workspace, activating the one LOCAL_WORKSPACE names when none is active."""
    if not _STACK and _binder is not None:
        _binder()
    return current()


def required() -> ActiveServices:
    """The services of the active workspace, binding the one the environment names when none is active."""
    services = bind_from_environment()
    if services is None:
        raise WorkspaceError(
            "no local workspace is active: set LOCAL_WORKSPACE=<folder> before the Spark session is created, "
            "or use `with local_workspace.open_workspace(folder).activate():`"
        )
    return services


def set_binder(binder: Callable[[], None]) -> None:
    global _binder
    _binder = binder
