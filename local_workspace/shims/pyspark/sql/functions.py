"""The column functions of the local workspace's Spark stand-in that data checks use."""

from __future__ import annotations

from typing import Any

from .column import Column, literal, reference


def col(name: str) -> Column:
    """The column `name`, resolved against the frame that evaluates it."""
    return reference(name)


column = col


def lit(value: Any) -> Column:
    return literal(value)


def isnull(value: Any) -> Column:
    target = value if isinstance(value, Column) else reference(value)
    return target.isNull()


__all__ = ["col", "column", "isnull", "lit"]
