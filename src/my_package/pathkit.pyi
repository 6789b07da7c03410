from collections.abc import Mapping
from datetime import date
from typing import Any, Final, TypeVar

from my_package.sqllink import DBconnection

_K = TypeVar("_K")
_V = TypeVar("_V")

class Dtbaseconnect:
    """The path utilities of one file-name template.

    Resolves the template's layer folders (Landing, Success, Error, Suspense)
    from the metadata database, reads its file type and batch size, computes
    where a processed file goes (layer folder, hourly date partition
    "/YYYY/MM/DD/HH/", name) and lists date-partitioned landing folders over a
    time window. It opens its own connection when it is made.

    Class attributes (for reading; the folder rules use these fixed values,
    and changing them changes no path):
        VOLUMES_PATH: "/Volumes/", put before every stored layer folder.
        SOURCE_SYSTEM_PLACEHOLDER: "{sourcesystem}", the part of a stored layer
            folder that the source system's name replaces.

    Attributes:
        dbcon: the connection provider.
        con: the JDBC connection the object's statements use.
        spark: the Spark session.
        sourceName, source_dl_layer, dest_dl_layer, FNT_ID, FileTemplate,
        job_run_id, HierarchyFlag, IOTFlag: as given to the constructor.
        layer_rows: the rows the last func_get_paths read, as pairs of the
            row's layer name and its non-NULL folders (for fn_check_layer_folders).
    """

    VOLUMES_PATH: Final = "/Volumes/"
    SOURCE_SYSTEM_PLACEHOLDER: Final = "{sourcesystem}"
    dbcon: DBconnection
    con: Any
    spark: Any
    sourceName: str
    source_dl_layer: str
    dest_dl_layer: str
    FNT_ID: int | str
    FileTemplate: str
    job_run_id: str
    HierarchyFlag: str
    IOTFlag: str
    layer_rows: list[tuple[str | None, dict[str, str]]]
    def __init__(
        self,
        dbasecon: DBconnection,
        sourceName: str,
        source_dl_layer: str,
        dest_dl_layer: str,
        FNT_ID: int | str,
        FileTemplate: str,
        job_run_id: str,
        HierarchyFlag: str,
        spark: Any,
        IOTFlag: str,
    ) -> None:
        """Keeps the template's settings and opens the object's connection.

        Prints "Pathkit File".

        Args:
            dbasecon: the connection provider (DBconnection); kept as `dbcon`.
            sourceName: the source system's name, put in place of "{sourcesystem}".
            source_dl_layer: the layer the files come from ("Landing").
            dest_dl_layer: the layer they go to ("Bronze").
            FNT_ID: the template's number.
            FileTemplate: the template's file-name prefix; the last folder of its
                Success, Error and Suspense folders.
            job_run_id: the run's job identifier.
            HierarchyFlag: "True" (exactly) for an hour-partitioned template.
            spark: the Spark session.
            IOTFlag: "True" (exactly) when the landing folder has an IoT folder and
                partition below it.

        Raises:
            Exception: the connection could not be opened, with its own error.
        """
    def get_dbutils(self) -> Any:
        """The workspace services (dbutils) the folders are listed with.

        Returns:
            A new pyspark.dbutils.DBUtils on the session; only when pyspark.dbutils
            cannot be imported, the "dbutils" of the running notebook shell.

        Raises:
            ValueError: pyspark.dbutils is missing and no notebook shell is running.
            ImportError: neither pyspark.dbutils nor IPython can be imported.
            KeyError: the notebook shell has no "dbutils".
            Any other error met while pyspark.dbutils is imported or its DBUtils
            looked up or made (a broken runtime) propagates as it is.
        """
    def cleanNullTerms(self, d: Mapping[_K, _V | None]) -> dict[_K, _V]:
        """The entries of a mapping whose value is not None.

        Args:
            d: a mapping (anything with items()).

        Returns:
            A new dict of the entries of d, in their order, without those whose
            value is None.
        """
    def func_get_paths(self) -> dict[str, str] | None:
        """The layer-path mapping of the template.

        Reads the folders of the source and destination layers from
        T_MST_file_path (row by row: a later row's non-NULL columns overwrite,
        its NULL columns keep what earlier rows gave) and resolves each: "/Volumes/"
        + the stored folder with "{sourcesystem}" replaced by sourceName; the
        Landing folder, when IOTFlag is "True", + "/<IoT folder>/<IoT partition>"
        (fn_iotfolder); every other folder + "/" + FileTemplate. Prints the merged
        folders after each row.

        Returns:
            A dict from "Landing", "Success", "Error" and "Suspense" (those that
            are configured) to full folder paths, or None when the folders could
            not be read or resolved (the error is printed).
        """
    def fn_check_layer_folders(self, path: Mapping[str, str]) -> None:
        """Checks the resolved layer folders before any file is registered.

        Uses the rows the last func_get_paths read (`layer_rows`: one pair of layer
        name and non-NULL folders per row) and the mapping it returned.

        Args:
            path: the layer-path mapping from func_get_paths.

        Returns:
            None when every folder is fine.

        Raises:
            ValueError: naming the template and the row: a layer with more than one
                row in T_MST_file_path; a Landing folder that does not resolve (its
                "." and ".." taken by their text) into a catalog under /Volumes/; a
                Success, Error or Suspense folder that resolves into the landing
                folder, or outside the landing folder's catalog.
        """
    def fn_iotfolder(self) -> tuple[str | None, str | None]:
        """The IoT partition and folder names of the template.

        Reads T_mst_file_standard_Schema for the template's FNT_ID and its IOTFlag
        as IS_IOT; of several rows the last counts. Prints the statement and the
        result set. The read is sent again after a transient database error (as
        DBconnection's retry settings say), and its statement is closed.

        Returns:
            (partition name, folder name), in that order; the Landing folder puts
            the folder name first.

        Raises:
            LookupError: no IoT folder is configured for the template.
        """
    def fn_get_list_of_paths(self, path: str, start: str | date | None, end: str | date | None) -> list[dict[str, str]]:
        """The file records of the files below a folder, all or over a time window.

        Without a start, every file below `path`, depth first (a folder's own files,
        then those of its sub-folders, in listing order). With a start, the hour
        folders "<path>/YYYY/MM/DD/HH" from start to end, one hour apart (start
        first; end when it falls on an hour), and the files below each: an hour
        folder that does not exist (an hour without deliveries) has its error
        printed and is skipped, and a file removed after its folder was listed is
        left out. Any other folder that cannot be listed, and any entry that cannot
        be recorded, is reported in the object's `listing_problems` (a list of
        {"step", "item", "message"} dicts, reset at each call) while the rest is listed; a
        window in which every hour folder is absent gives [].

        Args:
            path: the folder to list, as dbutils names it.
            start: None, or the start of the window: a text "%Y-%m-%d %H:%M:%S"
                (a fraction of the second, a "T" separator or the date alone are
                also read) or a datetime or date, in local wall-clock time.
            end: the end of the window, read as start is; unused without a start.

        Returns:
            A list of file records: dicts with "CreatedTime" (the file's
            status-change time, local "%Y-%m-%d %H:%M:%S"), "FileName" and
            "FilePath" (the local path: "dbfs:" paths under "/dbfs", volume paths
            under "/Volumes").

        Raises:
            LookupError: over a window, the folder `path` itself does not exist
                (then no hour of the window can be seen).
            ValueError: a start or end text that is not a date-time, or a start
                later than the end.
            TypeError: a start or end that is neither text nor a datetime or date.
            OSError: a listed file's time cannot be read (over a window: for a
                reason other than the file being gone).
            Exception: without a start, a listing that fails, with its own error.
        """
    def fn_put_datepartition(self) -> str:
        """The hourly date partition of the current local time.

        Returns:
            "/YYYY/MM/DD/HH/", the year at least four digits, the others two.
        """
    def fn_get_file_params(self, FNT_ID: int | str) -> dict[str, object]:
        """The file type and batch size of a template.

        Reads t_META_file_standard_Schema joined with T_mst_file_type; of several
        rows the last counts.

        Args:
            FNT_ID: the template's number.

        Returns:
            {"File_Type": the file type text (such as "csv"), "Batch_Size": int}.

        Raises:
            LookupError: no file type and batch size are configured for it.
        """
    def fn_calculate_file_path(
        self,
        fnt_id: int | str,
        filename: str,
        validation_status: object,
        file_id: int,
        reqpath: Mapping[str, str],
        srcpath: str,
    ) -> tuple[str, str, str]:
        """The source path, destination path and routing result of one file.

        The result is "Suspense" for template 0 (the number zero in any numeric
        form; the text "0" is not a number), otherwise "Success" when
        validation_status is true and "Error" when not. The destination is that
        folder of reqpath + the current hourly partition + the file name
        (fn_get_src_dest_path). Keeps filename and srcpath as attributes.

        Args:
            fnt_id: the file's template number ("FK_FNT_Id").
            filename: the file's name.
            validation_status: the file's overall validation result (its truth
                counts).
            file_id: the file's log identifier ("PK_file_id").
            reqpath: the layer-path mapping.
            srcpath: the file's stored path ("FilePath").

        Returns:
            (source path without its first character, destination path, result).

        Raises:
            KeyError: reqpath has no folder for the result.
            ValueError: fn_get_src_dest_path did not give exactly two values.
        """
    def fn_get_src_dest_path(self, srcpath: str, destPath: str, file_id: object, filename: str) -> tuple[str, str]:
        """The source and destination path of a file in a layer folder.

        The destination is destPath + fn_put_datepartition() + filename. Prints
        the parts.

        Args:
            srcpath: the file's path now; returned unchanged.
            destPath: the layer folder the file goes to.
            file_id: the file's log identifier (not used in the path).
            filename: the file's name.

        Returns:
            (srcpath, destination path).
        """
