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

from typing import Any, List, Optional, Union

from pyspark.errors import AnalysisException, IllegalArgumentException

from . import csvtext
from .csvoptions import (
    Options,
    check_boolean_options,
    is_true_option,
    malformed_record_error,
    parse_mode,
    refuse_unimplemented_options,
    require_csv,
    separator,
)
from .dataframe import DataFrame, _case_sensitive
from .locations import LocalLocation, PathArgument, file_contents, open_location
from .writer import DataFrameWriter


# --- reading -------------------------------------------------------------------
class DataFrameReader(Options):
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
        require_csv(self._format, "Reading")
        if path is None:
            raise IllegalArgumentException("a path is needed to load CSV data in the local workspace")
        check_boolean_options(self._options, "load")
        refuse_unimplemented_options(self._options)
        paths = path if isinstance(path, (list, tuple)) else [path]
        return self._read_csv([file_contents(p, self._spark) for p in paths])

    def csv(self, path: Union[PathArgument, List[PathArgument]], **options: Any) -> DataFrame:
        return self.format("csv").load(path, **options)

    def _read_csv(self, contents: List[List[bytes]]) -> DataFrame:
        files = [data for per_path in contents for data in per_path]
        if not files:
            raise AnalysisException(
                "Unable to infer schema for CSV. It must be specified manually.", error_class="UNABLE_TO_INFER_SCHEMA"
            )
        sep = separator(self._options)
        header = is_true_option(self._options, "header")
        parsed = [csvtext.parse_records(data.decode("utf-8", errors="replace"), sep) for data in files]
        names = self._column_names(parsed, header)
        mode = parse_mode(self._options)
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
                    raise malformed_record_error(values)
            rows.append(tuple(values))
        return rows

    def _column_names(self, parsed: List[List[csvtext.Record]], header: bool) -> List[str]:
        first = next((records[0] for records in parsed if records), None)
        if first is None:
            return []
        if header:
            return csvtext.header_names(first, _case_sensitive(self._spark))
        return [f"_c{index}" for index in range(len(first))]


__all__ = ["DataFrameReader", "DataFrameWriter", "LocalLocation", "open_location"]
