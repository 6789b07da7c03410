"""Fault injection for reliability tests: refused connections, failing statements and moves."""

from __future__ import annotations

from dataclasses import dataclass
from typing import Callable, Union

from .database.jdbc import SQLServerException

Predicate = Callable[..., bool]
Switch = Union[bool, Predicate, None]


def after(count: int, predicate: Predicate | None = None) -> Predicate:
    """A predicate that is false for the first `count` matching calls and true from then on.

    `predicate` narrows which calls count (it gets the same arguments); e.g.
    after(2, lambda text: "sp_alert_Handler" in text) lets two alerts through
    and fails every later one.
    """
    seen = 0

    def check(*args: object) -> bool:
        nonlocal seen
        if predicate is not None and not predicate(*args):
            return False
        seen += 1
        return seen > count

    return check


def _fires(switch: Switch, *args: object) -> bool:
    if switch is None or switch is False:
        return False
    if switch is True:
        return True
    return bool(switch(*args))


@dataclass
class Faults:
    """What the workspace is told to fail. Each switch is off (None/False), on (True), or a predicate."""

    refuse_connections: Switch = None  # predicate gets the JDBC URL
    fail_statement: Switch = None  # predicate gets the statement text
    fail_move: Switch = None  # predicate gets (from_path, to_path)

    def check_connection(self, url: str) -> None:
        if _fires(self.refuse_connections, url):
            raise SQLServerException(f"The database refused the connection to {url} (injected fault).")

    def check_statement(self, text: str) -> None:
        if _fires(self.fail_statement, text):
            raise SQLServerException(f"The statement failed (injected fault). Statement: {text}")

    def check_move(self, from_path: str, to_path: str) -> None:
        if _fires(self.fail_move, from_path, to_path):
            raise OSError(f"Cannot move {from_path} to {to_path}: the move failed (injected fault).")
