"""spark.read and df.write of the local workspace's Spark stand-in, for CSV.

A location is a local path (plain or file:), a path of Azure storage's
connectors (wasbs://CONTAINER@ACCOUNT.blob.core.windows.net/PATH or
abfss://CONTAINER@ACCOUNT.dfs.core.windows.net/PATH, with the SAS taken from
the session's configuration, see local_workspace.blob_storage), or, for reading
only, an http(s) URL: Hadoop's http and https file systems are read-only, so a
write there is refused before anything is touched. As with Spark:
- a load takes one CSV file, or every file of a folder except those whose
  names start with "_" or "." (one partition per file);
- a save writes a folder: one part file per partition
  (part-00000-<uuid>-c000.csv, all of one write sharing the uuid) and an empty
  _SUCCESS marker; mode "overwrite" first removes what was there, "append"
  adds, "ignore" leaves an existing target alone, and "error" (the default)
  refuses an existing target.
CSV text follows Spark's default options (see csvtext), with the options
header, sep (delimiter) and mode (PERMISSIVE, DROPMALFORMED, FAILFAST; another
value is PERMISSIVE with a warning, as in Spark); a boolean option is read as
Spark reads it (true or false in any case, anything else refused); an option
set to anything the stand-in does not implement is refused rather than ignored.
Errors name the location; a SAS URL is shown with its signature redacted.
"""

from __future__ import annotations

import os
import shutil
import urllib.parse
import uuid
import warnings
from pathlib import Path
from typing import Any, Dict, List, Optional, Tuple, Union

from pyspark.errors import AnalysisException, IllegalArgumentException

from . import csvtext
from .dataframe import DataFrame, _case_sensitive

SAVE_MODES = {
    "overwrite": "overwrite",
    "append": "append",
    "ignore": "ignore",
    "error": "error",
    "errorifexists": "error",
    "default": "error",
}
SUCCESS_MARKER = "_SUCCESS"

PathArgument = Union[str, "os.PathLike[str]"]


# --- locations -----------------------------------------------------------------
class LocalLocation:
    """A file or folder of the local file system."""

    def __init__(self, text: str):
        parsed = urllib.parse.urlsplit(text)
        local = urllib.parse.unquote(parsed.path) if parsed.scheme == "file" else text
        self.path = Path(local).absolute()
        self.shown = f"file:{self.path}"

    def kind(self) -> Optional[str]:
        if self.path.is_dir():
            return "folder"
        return "file" if self.path.exists() else None

    def read(self) -> bytes:
        return self.path.read_bytes()

    def child_names(self) -> List[str]:
        return [entry.name for entry in self.path.iterdir() if entry.is_file()]

    def read_child(self, name: str) -> bytes:
        return (self.path / name).read_bytes()

    def write_child(self, name: str, data: bytes) -> None:
        self.path.mkdir(parents=True, exist_ok=True)
        (self.path / name).write_bytes(data)

    def remove(self) -> None:
        if self.path.is_dir():
            shutil.rmtree(self.path)
        elif self.path.exists():
            self.path.unlink()


CONNECTOR_SCHEMES = ("wasbs", "abfss")


def open_location(path: PathArgument, spark: Any = None, writing: bool = False) -> Any:
    """The location `path` names; storage connectors take their SAS from `spark`'s configuration."""
    text = os.fspath(path)
    if not isinstance(text, str):
        raise TypeError(f"path should be a str, not {type(text).__name__}")
    scheme = urllib.parse.urlsplit(text).scheme.lower()
    if scheme in CONNECTOR_SCHEMES:
        from local_workspace.blob_storage import connector_location

        return connector_location(text, getattr(spark, "conf", None))
    if scheme in ("http", "https"):
        from local_workspace.blob_storage import SasLocation, refuse_https_write

        if writing:
            raise refuse_https_write(text)
        return SasLocation(text)
    if scheme in ("", "file"):
        return LocalLocation(text)
    raise NotImplementedError(
        f"{scheme}: locations are not available in the local workspace's Spark stand-in (it reads and writes "
        "local paths and wasbs:// or abfss:// paths of Azure storage, and reads http(s) URLs)"
    )


def _is_data_file(name: str) -> bool:
    return not name.startswith(("_", "."))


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
    from local_workspace.javaerrors import JavaException, Py4JJavaError, new_object_id

    return Py4JJavaError(
        JavaException("org.apache.spark.SparkException", message, frames), f"{new_object_id()}.{method}"
    )


def _check_boolean_options(options: Dict[str, str], method: str) -> None:
    """As Spark's CSV options read a boolean: "true" or "false" in any case; anything else (blanks, "yes", "1")
    is refused."""
    for key, name in BOOLEAN_OPTIONS.items():
        if key in options and options[key].lower() not in ("true", "false"):
            raise _spark_error(f"{name} flag can be true or false.", method)


def _is_true_option(options: Dict[str, str], key: str) -> bool:
    return options.get(key, "false").lower() == "true"


def _parse_mode(options: Dict[str, str]) -> str:
    mode = options.get("mode", "PERMISSIVE").upper()
    if mode not in PARSE_MODES:
        warnings.warn(f"{options['mode']} is not a valid parse mode. Using PERMISSIVE.", stacklevel=3)
        return "PERMISSIVE"
    return mode


def _malformed_record_error(record: csvtext.Record) -> Exception:
    shown = ",".join("null" if value is None else value for value in record)
    return _spark_error(
        "[MALFORMED_RECORD_IN_PARSING.WITHOUT_SUGGESTION] Malformed records are detected in record parsing: "
        f"[{shown}]. Parse Mode: FAILFAST. To process malformed records as null result, try setting the option "
        "'mode' as 'PERMISSIVE'.",
        "load",
        ("org.apache.spark.sql.catalyst.util.FailureSafeParser.parse(FailureSafeParser.scala)",),
    )


def _separator(options: Dict[str, str]) -> str:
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


def _refuse_unimplemented_options(options: Dict[str, str]) -> None:
    for key, value in options.items():
        if key in DEFAULT_ONLY_OPTIONS and value.lower() != (DEFAULT_ONLY_OPTIONS[key] or "").lower():
            raise NotImplementedError(
                f"the CSV option {key}={value!r} is not available in the local workspace's Spark stand-in, "
                "which reads and writes CSV at Spark's default options only"
            )


def _require_csv(source: Optional[str], action: str) -> None:
    if (source or "").lower() != "csv":
        raise NotImplementedError(
            f"{action} of format {source!r} is not available in the local workspace's Spark stand-in (only 'csv')"
        )


class _Options:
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


# --- reading -------------------------------------------------------------------
class DataFrameReader(_Options):
    def __init__(self, spark: Any):
        super().__init__()
        self._spark = spark
        self._format: Optional[str] = None

    def format(self, source: str) -> "DataFrameReader":
        self._format = source
        return self

    def load(
        self, path: Union[PathArgument, List[PathArgument], None] = None, format: Optional[str] = None, **options: Any
    ) -> DataFrame:
        if format is not None:
            self.format(format)
        self.options(**options)
        _require_csv(self._format, "Reading")
        if path is None:
            raise IllegalArgumentException("a path is needed to load CSV data in the local workspace")
        _check_boolean_options(self._options, "load")
        _refuse_unimplemented_options(self._options)
        paths = path if isinstance(path, (list, tuple)) else [path]
        return self._read_csv([_file_contents(p, self._spark) for p in paths])

    def csv(self, path: Union[PathArgument, List[PathArgument]], **options: Any) -> DataFrame:
        return self.format("csv").load(path, **options)

    def _read_csv(self, contents: List[List[bytes]]) -> DataFrame:
        files = [data for per_path in contents for data in per_path]
        if not files:
            raise AnalysisException(
                "Unable to infer schema for CSV. It must be specified manually.", error_class="UNABLE_TO_INFER_SCHEMA"
            )
        sep = _separator(self._options)
        header = _is_true_option(self._options, "header")
        parsed = [csvtext.parse_records(data.decode("utf-8", errors="replace"), sep) for data in files]
        names = self._column_names(parsed, header)
        mode = _parse_mode(self._options)
        partitions = [self._rows(records[1:] if header else records, len(names), mode) for records in parsed]
        return DataFrame(self._spark, names, ["string"] * len(names), partitions)

    @staticmethod
    def _rows(records: List[csvtext.Record], width: int, mode: str) -> List[tuple]:
        rows = []
        for record in records:
            values = csvtext.data_values(record, width)
            if csvtext.is_malformed(record, width):
                if mode == "DROPMALFORMED":
                    continue
                if mode == "FAILFAST":
                    raise _malformed_record_error(values)
            rows.append(tuple(values))
        return rows

    def _column_names(self, parsed: List[List[csvtext.Record]], header: bool) -> List[str]:
        first = next((records[0] for records in parsed if records), None)
        if first is None:
            return []
        if header:
            return csvtext.header_names(first, _case_sensitive(self._spark))
        return [f"_c{index}" for index in range(len(first))]


def _file_contents(path: PathArgument, spark: Any) -> List[bytes]:
    """The bytes of the CSV file at `path`, or of each data file of the folder at `path`."""
    location = open_location(path, spark)
    kind = location.kind()
    if kind is None:
        raise AnalysisException(
            f"Path does not exist: {location.shown}.",
            error_class="PATH_NOT_FOUND",
            message_parameters={"path": location.shown},
        )
    if kind == "file":
        return [location.read()]
    return [location.read_child(name) for name in sorted(location.child_names()) if _is_data_file(name)]


# --- writing -------------------------------------------------------------------
class DataFrameWriter(_Options):
    def __init__(self, df: DataFrame):
        super().__init__()
        self._df = df
        self._format: Optional[str] = None
        self._mode = "error"

    def format(self, source: str) -> "DataFrameWriter":
        self._format = source
        return self

    def mode(self, saveMode: Optional[str]) -> "DataFrameWriter":
        if saveMode is None:
            return self
        mode = SAVE_MODES.get(saveMode.lower())
        if mode is None:
            raise IllegalArgumentException(
                f"Unknown save mode: {saveMode}. Accepted save modes are 'overwrite', 'append', 'ignore', "
                "'error', 'errorifexists', 'default'."
            )
        self._mode = mode
        return self

    def save(
        self,
        path: Optional[PathArgument] = None,
        format: Optional[str] = None,
        mode: Optional[str] = None,
        **options: Any,
    ) -> None:
        if format is not None:
            self.format(format)
        self.mode(mode)
        self.options(**options)
        _require_csv(self._format, "Writing")
        if path is None:
            raise IllegalArgumentException("a path is needed to save CSV data in the local workspace")
        _check_boolean_options(self._options, "save")
        _refuse_unimplemented_options(self._options)
        location = open_location(path, self._df.sparkSession, writing=True)
        files = self._part_files()  # made first: a failure here leaves the target as it was
        if location.kind() is not None:
            if self._mode == "error":
                raise AnalysisException(
                    f'Path {location.shown} already exists. Set mode as "overwrite" to overwrite the existing path.',
                    error_class="PATH_ALREADY_EXISTS",
                    message_parameters={"outputPath": location.shown},
                )
            if self._mode == "ignore":
                return
            if self._mode == "overwrite":
                location.remove()
        for name, data in files:
            location.write_child(name, data)
        location.write_child(SUCCESS_MARKER, b"")

    def csv(self, path: PathArgument, mode: Optional[str] = None, **options: Any) -> None:
        self.format("csv").save(path, mode=mode, **options)

    def _part_files(self) -> List[Tuple[str, bytes]]:
        """One file per partition that holds rows (one file in all when none does), as Spark's tasks write them."""
        job = uuid.uuid4()
        sep = _separator(self._options)
        header = csvtext.format_record(self._df.columns, sep) if _is_true_option(self._options, "header") else ""
        partitions = list(enumerate(self._df._partitions))
        non_empty = [(index, rows) for index, rows in partitions if rows] or partitions[:1] or [(0, [])]
        return [
            (
                f"part-{index:05d}-{job}-c000.csv",
                (header + "".join(csvtext.format_record(row, sep) for row in rows)).encode("utf-8"),
            )
            for index, rows in non_empty
        ]


__all__ = ["DataFrameReader", "DataFrameWriter", "LocalLocation", "open_location"]
