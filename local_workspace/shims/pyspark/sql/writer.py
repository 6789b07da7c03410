"""df.write of the local workspace's Spark stand-in, for CSV (see pyspark.sql.readwriter).

A save writes a folder: one part file per partition
(part-00000-<uuid>-c000.csv, all of one write sharing the uuid) and an empty
_SUCCESS marker; mode "overwrite" first removes what was there, "append" adds,
"ignore" leaves an existing target alone, and "error" (the default) refuses an
existing target.
"""

from __future__ import annotations

import uuid
from typing import Any, List, Optional, Protocol, Tuple

from pyspark.errors import AnalysisException, IllegalArgumentException

from . import csvtext
from .csvoptions import (
    Options,
    check_boolean_options,
    is_true_option,
    refuse_unimplemented_options,
    require_csv,
    separator,
)
from .locations import PathArgument, open_location


class WrittenFrame(Protocol):
    """What a writer reads of its data frame (pyspark.sql.dataframe.DataFrame, which imports this module for
    df.write, so the writer names what it needs instead of importing it back)."""

    sparkSession: Any
    _partitions: List[List[tuple]]

    @property
    def columns(self) -> List[str]:
        ...


SAVE_MODES = {
    "overwrite": "overwrite",
    "append": "append",
    "ignore": "ignore",
    "error": "error",
    "errorifexists": "error",
    "default": "error",
}
SUCCESS_MARKER = "_SUCCESS"


# --- writing -------------------------------------------------------------------
class DataFrameWriter(Options):
    def __init__(self, df: WrittenFrame):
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
        require_csv(self._format, "Writing")
        if path is None:
            raise IllegalArgumentException("a path is needed to save CSV data in the local workspace")
        check_boolean_options(self._options, "save")
        refuse_unimplemented_options(self._options)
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
        sep = separator(self._options)
        header = csvtext.format_record(self._df.columns, sep) if is_true_option(self._options, "header") else ""
        partitions = list(enumerate(self._df._partitions))
        non_empty = [(index, rows) for index, rows in partitions if rows] or partitions[:1] or [(0, [])]
        return [
            (
                f"part-{index:05d}-{job}-c000.csv",
                (header + "".join(csvtext.format_record(row, sep) for row in rows)).encode("utf-8"),
            )
            for index, rows in non_empty
        ]


__all__ = ["DataFrameWriter", "SAVE_MODES", "SUCCESS_MARKER", "WrittenFrame"]
