from datetime import date
from typing import Any

from my_package.pathkit import Dtbaseconnect
from my_package.registry import databasereaders as databasereaders
from my_package.sqllink import DBconnection

class RetriveListofFiles:
    """The files that have landed for one file-name template.

    Flat templates: one listing of the landing folder, every entry whose name
    starts with the template's prefix. Hierarchy templates (HierarchyFlag
    "True"): the hour folders of the landing folder over the window from the
    template's last pickup time to the end date, through the metadata reader and
    the path object. A failed discovery gives an empty list like an empty
    landing folder; `discovery_error` tells them apart.

    Attributes:
        a: the path object (Dtbaseconnect).
        con: the connection provider.
        dbread: the metadata reader (databasereaders) that reads the last
            pickup time; its path_lister is the path object.
        discovery_error: None, or why the last fn_Retrieve_list_of_files must
            not advance the pickup time: the error that made it give an empty
            list, or (hierarchy mode) that entries or folders could not be taken.
        discovery_problems: the entries the last fn_Retrieve_list_of_files
            skipped or could not take, as {"step", "item", "message"} records
            (item readable, non-UTF-8 bytes escaped).
        spark, sourceName, source_dl_layer, dest_dl_layer, HierarchyFlag,
        FNT_ID, FileTemplate, job_run_id: as given to the constructor.
    """

    a: Dtbaseconnect
    con: DBconnection
    dbread: databasereaders
    discovery_error: str | None
    discovery_problems: list[dict[str, str]]
    spark: Any
    sourceName: str
    source_dl_layer: str
    dest_dl_layer: str
    HierarchyFlag: str
    FNT_ID: int | str
    FileTemplate: str
    job_run_id: str
    def __init__(
        self,
        dbcon: Dtbaseconnect,
        con: DBconnection,
        sourceName: str,
        source_dl_layer: str,
        dest_dl_layer: str,
        HierarchyFlag: str,
        FNT_ID: int | str,
        FileTemplate: str,
        job_run_id: str,
        spark1: Any,
    ) -> None:
        """Keeps the template's settings and makes its metadata reader.

        Prints the workspace services (get_dbutils).

        Args:
            dbcon: the path object (Dtbaseconnect); kept as `a`.
            con: the connection provider (DBconnection).
            sourceName: the source system's name.
            source_dl_layer: the layer whose folder is listed ("Landing").
            dest_dl_layer: the destination layer ("Bronze").
            HierarchyFlag: "True" (exactly) for an hour-partitioned template.
            FNT_ID: the template's number.
            FileTemplate: the prefix of the template's file names.
            job_run_id: the run's job identifier.
            spark1: the Spark session; kept as `spark`.

        Raises:
            Exception: no workspace services, or the reader's connection could not
                be opened, with its own error.
        """
    def get_dbutils(self) -> Any:
        """The workspace services (dbutils) the landing folder is listed with.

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
    def fn_Retrieve_list_of_files(self, end_date: str | date) -> list[dict[str, str]]:
        """The files that have landed for the template up to the end date.

        Takes the landing folder (source_dl_layer) from the path object's layer
        folders, keeps end_date as an attribute, and lists flat or by hierarchy. A
        failure is printed and kept in `discovery_error`, and gives an empty list.

        Args:
            end_date: the end of the window, "%Y-%m-%d %H:00:00" of the run (used
                by hierarchy templates).

        Returns:
            A list of file records: dicts with "CreatedTime", "FileName" and
            "FilePath"; empty when nothing landed or discovery failed.
        """
    def fn_Retrive_list_of_files_hierarchy0(self, endate: str | date, rootpath: str) -> list[dict[str, str]]:
        """The files of a hierarchy template: the hour folders since the last pickup.

        Keeps endate and rootpath as the attributes end_date and rootpath and asks
        the metadata reader (dbread.fn_get_hierarchypath). An hour without
        deliveries gives no files; what the listing could not take (a folder that
        cannot be listed, an entry that cannot be recorded) is kept in
        `discovery_problems` and summed up in `discovery_error`, while the rest of
        the window is returned.

        Args:
            endate: the end of the window.
            rootpath: the template's landing folder.

        Returns:
            The file records of the window.

        Raises:
            LookupError: the template has no last pickup time, or the landing folder
                does not exist.
            Exception: what the listing raises.
        """
    def fn_Retrieve_list_of_files_hierarchy1(self, rootpath: str) -> list[dict[str, str]]:
        """The files of a flat template: one listing of the landing folder.

        Keeps every entry whose name starts with FileTemplate. Prints the listing.

        Args:
            rootpath: the template's landing folder, as dbutils names it.

        Returns:
            A list of file records: "CreatedTime" (the status-change time, local
            "%Y-%m-%d %H:%M:%S"), "FileName" (the entry's name) and "FilePath" (the
            listed path without "dbfs:").

        Raises:
            OSError: a listed file's time cannot be read.
            Exception: the listing fails, with its own error.
        """
