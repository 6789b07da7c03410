"""What the active workspace's activation hands to the stand-in services.

The stand-ins (dbutils, the JVM's DriverManager, the token client, the cost
model's `charge`) serve whichever workspace is active. They find its services
here, where `Activation` puts them, instead of importing the workspace module
that imports them. This module imports nothing of the package.
"""

from __future__ import annotations

from dataclasses import dataclass
from pathlib import Path
from typing import Any, Callable


@dataclass(frozen=True)
class ActiveServices:
    """The services of one active workspace."""

    folder: Path
    costs: Any  # its CostModel
    issuer: Any  # its TokenIssuer
    connect_jdbc: Callable[[str, Any], Any]  # its metadata database, reached by JDBC URL and properties
    fs: Callable[[], Any]  # a dbutils.fs of it
    secrets: Callable[[], Any]  # a dbutils.secrets of it


_STACK: list[ActiveServices] = []
# Activates the workspace the environment names when none is active, and raises
# when none can be; set by the workspace module.
_bind_or_raise: Callable[[], None] | None = None


def push(services: ActiveServices) -> None:
    _STACK.append(services)


def remove(services: ActiveServices) -> None:
    if services in _STACK:
        _STACK.remove(services)


def current() -> ActiveServices | None:
    """The services of the active workspace, or None (never binds one from the environment)."""
    return _STACK[-1] if _STACK else None


def required() -> ActiveServices:
    """The services of the active workspace, binding the one the environment names when none is active."""
    if not _STACK and _bind_or_raise is not None:
        _bind_or_raise()
    if not _STACK:
        raise RuntimeError("no local workspace is active")
    return _STACK[-1]


def set_binder(bind_or_raise: Callable[[], None]) -> None:
    global _bind_or_raise
    _bind_or_raise = bind_or_raise
