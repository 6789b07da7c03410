"""Errors of the local workspace's Spark stand-in, with PySpark's names and message style.

A message starts with its error class in brackets, as Spark's do, for example
"[UNRESOLVED_COLUMN.WITH_SUGGESTION] A column or function parameter with name `x` cannot be resolved. ...".
"""

from __future__ import annotations

from typing import Dict, Optional


class PySparkException(Exception):
    def __init__(
        self, message: str, error_class: Optional[str] = None, message_parameters: Optional[Dict[str, str]] = None
    ):
        text = f"[{error_class}] {message}" if error_class else message
        super().__init__(text)
        self.message = text
        self._error_class = error_class
        self._message_parameters = dict(message_parameters or {})

    def getErrorClass(self) -> Optional[str]:
        return self._error_class

    def getMessageParameters(self) -> Dict[str, str]:
        return dict(self._message_parameters)

    def __str__(self) -> str:
        return self.message


class AnalysisException(PySparkException):
    """A query that cannot be resolved: unknown column, missing path, path already there."""


class IllegalArgumentException(PySparkException):
    """An argument Spark does not accept (an unknown save mode, say)."""


__all__ = ["AnalysisException", "IllegalArgumentException", "PySparkException"]
