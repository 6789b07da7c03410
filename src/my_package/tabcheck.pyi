from collections.abc import Iterable
from typing import Any

class TabCheck:
    """CSV data by SAS URL through Spark, and checks of data frames.

    Reads and writes CSV data by shared-access-signature (SAS) URL with the
    caller's Spark session, and checks a data frame for required columns and
    for null or empty values in critical columns. Everything goes through the
    objects the caller hands in, so pyspark itself is never imported. A SAS
    URL is printed with the value of its "sig" parameter as REDACTED. It takes
    no arguments and keeps nothing.
    """

    def read_csv_from_sas_url(self, spark: Any, sas_url: str) -> Any:
        """Reads CSV data with a header row from a SAS URL.

        The URL (https://<account>.blob.core.windows.net/<container>/<path>?<SAS>,
        or the dfs endpoint) becomes the storage connector's path
        (wasbs://<container>@<account>.blob.core.windows.net/<path>, or abfss://
        for dfs), and the SAS is set in the session's configuration under the
        connector's keys; Spark then reads that path. Prints "✅ Successfully read
        data from source.".

        Args:
            spark: the Spark session.
            sas_url: the SAS URL of the data.

        Returns:
            The data frame (Spark reads it lazily).

        Raises:
            ValueError: sas_url is not a blob or dfs SAS URL (named with its
                signature redacted).
            Exception: Spark's error when the read fails.
        """
    def write_csv_to_sas_url(self, df: Any, sas_url: str) -> None:
        """Writes a data frame as one CSV file with a header row to a SAS URL.

        The URL becomes the storage connector's path as for reading, with the SAS
        set in the configuration of the data frame's session. Whatever is at the
        path is overwritten; a path at a container's root is refused before
        anything is touched. Prints "✅ File successfully written to: " and the URL
        with its signature redacted.

        Args:
            df: the data frame.
            sas_url: the SAS URL to write to.

        Returns:
            None.

        Raises:
            ValueError: sas_url is not a blob or dfs SAS URL, or names a
                container's root.
            Exception: Spark's error when the write fails.
        """
    def validate_columns(self, df: Any, required_columns: Iterable[str]) -> bool:
        """Whether a data frame has every required column.

        Prints "✅ Validation passed. All required columns are present." or "❌
        Validation failed. Missing columns: " and the missing names.

        Args:
            df: the data frame.
            required_columns: the column names that must be present.

        Returns:
            True when every required column is among df.columns.
        """
    def validate_no_nulls(self, df: Any, critical_columns: Iterable[str]) -> bool:
        """Whether critical columns hold no null or empty value.

        Counts, column by column, the rows whose value is null or "" and stops at
        the first column that has any (each count is a full scan), printing how
        many; prints "✅ Validation passed. No nulls in critical columns." when
        none has.

        Args:
            df: the data frame.
            critical_columns: the column names to check.

        Returns:
            True when no critical column holds a null or empty value.
        """
