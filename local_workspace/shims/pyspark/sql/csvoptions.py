"""The CSV options of spark.read and df.write in the local workspace's Spark stand-in, read as Spark reads them.

The options header, sep (delimiter) and mode (PERMISSIVE, DROPMALFORMED,
FAILFAST; another value is PERMISSIVE with a warning, as in Spark); a boolean
option is read as Spark reads it (true or false in any case, anything else
refused); an option set to anything the stand-in does not implement is refused
rather than ignored.
"""

from __future__ import annotations

import warnings
from typing import Any, Dict, Optional

from pyspark.errors import IllegalArgumentException

from . import csvtext


# --- options -------------------------------------------------------------------
def _option_text(value: Any) -> str:
    if isinstance(value, bool):
        return "true" if value else "false"
    return str(value)


# The CSV options Spark reads as booleans: lower-cased key, the name Spark's errors give.
BOOLEAN_OPTIONS = {
    "header": "header",
    "inferschema": "inferSchema",
    "multiline": "multiLine",
    "quoteall": "quoteAll",
    "escapequotes": "escapeQuotes",
    "ignoreleadingwhitespace": "ignoreLeadingWhiteSpace",
    "ignoretrailingwhitespace": "ignoreTrailingWhiteSpace",
    "enforceschema": "enforceSchema",
    "preferdate": "preferDate",
}
PARSE_MODES = ("PERMISSIVE", "DROPMALFORMED", "FAILFAST")


def _spark_error(message: str, method: str, frames: tuple = ()) -> Exception:
    """An error of Spark's JVM side as PySpark passes it on: a Py4J error of org.apache.spark.SparkException
    raised by the reader's or writer's `method`."""
    from local_workspace.services.javaerrors import JavaException, Py4JJavaError, new_object_id

    return Py4JJavaError(
        JavaException("org.apache.spark.SparkException", message, frames), f"{new_object_id()}.{method}"
    )


def check_boolean_options(options: Dict[str, str], method: str) -> None:
    """As Spark's CSV options read a boolean: "true" or "false" in any case; anything else (blanks, "yes", "1")
    is refused."""
    for key, name in BOOLEAN_OPTIONS.items():
        if key in options and options[key].lower() not in ("true", "false"):
            raise _spark_error(f"{name} flag can be true or false.", method)


def is_true_option(options: Dict[str, str], key: str) -> bool:
    return options.get(key, "false").lower() == "true"


def parse_mode(options: Dict[str, str]) -> str:
    mode = options.get("mode", "PERMISSIVE").upper()
    if mode not in PARSE_MODES:
        warnings.warn(f"{options['mode']} is not a valid parse mode. Using PERMISSIVE.", stacklevel=3)
        return "PERMISSIVE"
    return mode


def malformed_record_error(record: csvtext.Record) -> Exception:
    shown = ",".join("null" if value is None else value for value in record)
    return _spark_error(
        "[MALFORMED_RECORD_IN_PARSING.WITHOUT_SUGGESTION] Malformed records are detected in record parsing: "
        f"[{shown}]. Parse Mode: FAILFAST. To process malformed records as null result, try setting the option "
        "'mode' as 'PERMISSIVE'.",
        "load",
        ("org.apache.spark.sql.catalyst.util.FailureSafeParser.parse(FailureSafeParser.scala)",),
    )


def separator(options: Dict[str, str]) -> str:
    sep = options.get("sep", options.get("delimiter", ","))
    if not sep:
        raise IllegalArgumentException("Delimiter cannot be empty string")
    return sep


# Options whose other values the stand-in does not implement, with Spark's defaults
# (a value equal to the default is accepted, as it changes nothing).
DEFAULT_ONLY_OPTIONS = {
    "quote": '"',
    "escape": "\\",
    "multiline": "false",
    "nullvalue": "",
    "quoteall": "false",
    "escapequotes": "true",
    "inferschema": "false",
    "encoding": "utf-8",
    "charset": "utf-8",
    "linesep": None,
    "comment": None,
    "emptyvalue": None,
    "chartoescapequoteescaping": None,
    "ignoreleadingwhitespace": None,
    "ignoretrailingwhitespace": None,
    "unescapedquotehandling": "stop_at_delimiter",
    "compression": "none",
    "codec": "none",
}


def refuse_unimplemented_options(options: Dict[str, str]) -> None:
    for key, value in options.items():
        if key in DEFAULT_ONLY_OPTIONS and value.lower() != (DEFAULT_ONLY_OPTIONS[key] or "").lower():
            raise NotImplementedError(
                f"the CSV option {key}={value!r} is not available in the local workspace's Spark stand-in, "
                "which reads and writes CSV at Spark's default options only"
            )


def require_csv(source: Optional[str], action: str) -> None:
    if (source or "").lower() != "csv":
        raise NotImplementedError(
            f"{action} of format {source!r} is not available in the local workspace's Spark stand-in (only 'csv')"
        )


class Options:
    def __init__(self) -> None:
        self._options: Dict[str, str] = {}

    def option(self, key: str, value: Any) -> Any:
        self._options[key.lower()] = _option_text(value)
        return self

    def options(self, **options: Any) -> Any:
        for key, value in options.items():
            if value is not None:
                self.option(key, value)
        return self


__all__ = [
    "Options",
    "check_boolean_options",
    "is_true_option",
    "malformed_record_error",
    "parse_mode",
    "refuse_unimplemented_options",
    "require_csv",
    "separator",
]
